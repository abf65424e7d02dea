# Sourced by the whole-program benchmarks: a private 1920x1080 Xvfb desktop
# and a copy of the agent on it, logging to $work/out.txt. Run as root, the
# X server runs as "nobody", so that the desktop has a user who is not root:
# the agent reads and writes files for viewers only then.
#   start_agent_on_xvfb BUILD_DIR PASSWORD FIRST_DISPLAY
# Needs $work (a folder of the caller's); sets n (the display number), xvfb
# and agent (their pids), and port (the one the agent picked with --port 0,
# so that no other program's port is taken). The agent's HOME and PUBLIC
# folders are under $work.
start_agent_on_xvfb() {
  local build=$1 password=$2
  start_xvfb "$3"
  cp "$build/agent/orvane-agent" "$build/agent/orvane-prompt" "$work/"
  echo "$password" > "$work/agent_password.txt"
  mkdir -p "$work/home/Desktop" "$work/public"
  if [ "$(id -u)" = 0 ]; then
    chmod 755 "$work" "$work/home"
    chmod 777 "$work/home/Desktop"  # where the desktop's user gets the files
  fi
  DISPLAY=":$n" HOME="$work/home" PUBLIC="$work/public" "$work/orvane-agent" --port 0 >"$work/out.txt" 2>&1 &
  agent=$!
  wait_for_listening "$work/out.txt" 100
}

# A 1920x1080 Xvfb on the first free display from FIRST_DISPLAY on; sets n
# and xvfb.
start_xvfb() {
  n=$1
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  local as_user=()
  [ "$(id -u)" = 0 ] && as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  "${as_user[@]}" Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp -ac -noreset >/dev/null 2>&1 &
  xvfb=$!
  sleep 1
}

# Waits for an agent's listening line in its output, checking TRIES times
# five times a second, and sets port to the port it names (an agent started
# with --port 0 picks its own); prints the output when it does not come.
wait_for_listening() {  # OUTPUT_FILE TRIES
  for _ in $(seq "$2"); do
    port=$(sed -n 's/.*agent listening (TLS) on port \([0-9][0-9]*\).*/\1/p' "$1" | head -1)
    [ -n "$port" ] && return 0
    sleep 0.2
  done
  cat "$1"
  return 1
}

# The real viewer on a private 1920x1080 Xvfb desktop of its own, logged in
# to the agent at 127.0.0.1:PORT (whose files are in $work) with PASSWORD,
# its first-use question answered beforehand by a pin. Sets viewer,
# viewer_xvfb and viewer_display.
start_viewer_on_xvfb() {  # BUILD_DIR PORT PASSWORD FIRST_DISPLAY
  local build=$1 port=$2 password=$3 agent_display=$n agent_xvfb=$xvfb
  start_xvfb "$4"
  viewer_display=$n viewer_xvfb=$xvfb n=$agent_display xvfb=$agent_xvfb
  mkdir -p "$work/viewer-home"
  local fp
  fp=$(openssl x509 -in "$work/agent_cert.pem" -outform DER | sha256sum | cut -c1-64 | tr a-f A-F |
    sed 's/../&:/g; s/:$//')
  printf '{\n  "127.0.0.1:%s": "%s"\n}' "$port" "$fp" > "$work/viewer-home/.orvane_remote_pins.json"
  HOME="$work/viewer-home" XDG_RUNTIME_DIR="$work/viewer-home" DISPLAY=":$viewer_display" \
    "$build/viewer/orvane-viewer" "127.0.0.1:$port" >"$work/viewer.txt" 2>&1 &
  viewer=$!
  local main
  main=$(DISPLAY=":$viewer_display" xdotool search --sync --onlyvisible --name '^Orvane Remote Desktop$' | head -1)
  DISPLAY=":$viewer_display" xdotool windowfocus --sync "$main" key Tab type "$password"
  DISPLAY=":$viewer_display" xdotool key Return
  DISPLAY=":$viewer_display" xdotool search --sync --onlyvisible --name '^Orvane Remote Desktop - ' >/dev/null
}
