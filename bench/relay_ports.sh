# Sourced by the relay benchmarks: waits for the relay whose output is in
# FILE to name both of its ports, and sets tcp_port and web_port.
#   wait_for_relay_ports FILE
wait_for_relay_ports() {
  local file
  listening_port() {  # the port of the relay's line "NAME relay listening on port N"
    sed -n "s/.*$1 relay listening on port \([0-9][0-9]*\).*/\1/p" "$file" | head -1
  }
  file=$1
  for _ in $(seq 50); do
    tcp_port=$(listening_port TCP) web_port=$(listening_port WebSocket)
    [ -n "$tcp_port" ] && [ -n "$web_port" ] && return 0
    sleep 0.1
  done
  cat "$file"
  return 1
}
