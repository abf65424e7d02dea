# Sourced by the whole-program benchmarks: a private 1920x1080 Xvfb desktop
# and a copy of the agent on it, logging to $work/out.txt.
#   start_agent_on_xvfb BUILD_DIR PORT PASSWORD FIRST_DISPLAY
# Needs $work (a folder of the caller's); sets n (the display number), xvfb
# and agent (their pids). The agent's HOME and PUBLIC folders are under $work.
start_agent_on_xvfb() {
  local build=$1 port=$2 password=$3
  start_xvfb "$4"
  cp "$build/agent/orvane-agent" "$build/agent/orvane-prompt" "$work/"
  echo "$password" > "$work/agent_password.txt"
  mkdir -p "$work/home/Desktop" "$work/public"
  DISPLAY=":$n" HOME="$work/home" PUBLIC="$work/public" "$work/orvane-agent" --port "$port" >"$work/out.txt" 2>&1 &
  agent=$!
  wait_for_listening "$work/out.txt" "$port" 100
}

# A 1920x1080 Xvfb on the first free display from FIRST_DISPLAY on; sets n
# and xvfb.
start_xvfb() {
  n=$1
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  xvfb=$!
  sleep 1
}

# Waits for an agent's listening line in its output, checking TRIES times
# five times a second; prints the output when it does not come.
wait_for_listening() {  # OUTPUT_FILE PORT TRIES
  for _ in $(seq "$3"); do
    grep -q "agent listening (TLS) on port $2" "$1" && return 0
    sleep 0.2
  done
  cat "$1"
  return 1
}
