#!/usr/bin/env bash
# Retakes the documentation's screenshots (docs/screenshots/*.png): runs the
# viewer's end-to-end tests, which work the real viewer against the real
# agent on private Xvfb desktops, and keeps the pictures they take.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake --build "$build" --target viewer_e2e_tests >/dev/null
mkdir -p docs/screenshots
ORVANE_E2E_SHOTS="$PWD/docs/screenshots" "$build/tests/e2e/viewer_e2e_tests" \
  --gtest_filter='*ConnectsShowsTheDesktop*:*FilesGoBothWays*'
ls -l docs/screenshots
