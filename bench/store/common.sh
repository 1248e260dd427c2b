# Shared by the store benchmarks: a free loopback port, server start and stop.
BIN=${BIN:-build/bin/lorewell-server}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

# start_server DATA_DIR: sets PORT and SERVER_PID, waits until it answers.
start_server() {
  PORT=$(free_port)
  "$BIN" -port "$PORT" -dir "$1" >"$1.out" 2>&1 &
  SERVER_PID=$!
  for _ in $(seq 1 100); do
    curl -s -o /dev/null "http://127.0.0.1:$PORT/api/logs" && return 0
    sleep 0.1
  done
  echo "server did not start:" >&2
  cat "$1.out" >&2
  return 1
}

stop_server() {
  if [[ -n "${SERVER_PID:-}" ]]; then
    kill "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
    SERVER_PID=
  fi
}

now_ns() { date +%s%N; }

# median of the numbers given
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
