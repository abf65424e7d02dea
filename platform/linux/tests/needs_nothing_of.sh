#!/bin/bash
# needs_nothing_of.sh USER PROVIDER: fails when USER (a static library or a
# program) asks for, or holds, a symbol that the static library PROVIDER
# defines, that is when USER cannot be linked without PROVIDER or carries a
# part of it. Weak symbols (inline functions, templates) are everyone's and
# do not count.
set -euo pipefail
user=$1 provider=$2

strong_definitions() { nm -g --defined-only "$1" | awk 'NF == 3 && $2 ~ /^[TDBR]$/ { print $3 }' | sort -u; }
wanted() { { nm -u "$1" | awk '$1 == "U" { print $2 }'; strong_definitions "$1"; } | sort -u; }

shared=$(comm -12 <(wanted "$user") <(strong_definitions "$provider"))
if [ -n "$shared" ]; then
  echo "$(basename "$user") needs what $(basename "$provider") defines:"
  c++filt <<<"$shared" | sed 's/^/  /'
  exit 1
fi
echo "$(basename "$user") needs nothing of $(basename "$provider")"
