# Sourced by the whole-program benchmarks: a private 1920x1080 Xvfb desktop
# and a copy of the agent on it, logging to $work/out.txt.
#   start_agent_on_xvfb BUILD_DIR PORT PASSWORD FIRST_DISPLAY
# Needs $work (a folder of the caller's); sets n (the display number), xvfb
# and agent (their pids). The agent's HOME and PUBLIC folders are under $work.
start_agent_on_xvfb() {
  local build=$1 port=$2 password=$3
  n=$4
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  xvfb=$!
  cp "$build/agent/orvane-agent" "$build/agent/orvane-prompt" "$work/"
  echo "$password" > "$work/agent_password.txt"
  mkdir -p "$work/home/Desktop" "$work/public"
  sleep 1
  DISPLAY=":$n" HOME="$work/home" PUBLIC="$work/public" "$work/orvane-agent" --port "$port" >"$work/out.txt" 2>&1 &
  agent=$!
  for _ in $(seq 100); do
    grep -q "agent listening (TLS) on port $port" "$work/out.txt" && return 0
    sleep 0.2
  done
  cat "$work/out.txt"
  return 1
}
