# Shared by the tunnel benchmarks: set-up, a release build, background processes that are
# always stopped, and port waits. Source it from the repository root.
scripts/setup
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DFERNWAY_TESTS=OFF >/dev/null
cmake --build build/bench --target fernway-server fernway-cli >/dev/null

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

start() {  # start NAME COMMAND...: runs in the background, records its PID in pid_NAME
  local name=$1; shift
  "$@" >"$work/$name.log" 2>&1 &
  pids+=($!)
  printf -v "pid_$name" '%s' "$!"
}
wait_port() {
  for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.1; done
  echo "port $1 never opened" >&2
  return 1
}

# start_fernway SERVER_PORT SOCKS_PORT MODE: the reference server and the headless client.
start_fernway() {
  local user
  user=$(cat /proc/sys/kernel/random/uuid)
  start fw_server build/bench/tools/fernway-server/fernway-server --listen "127.0.0.1:$1" --latency-port 0 --user "$user"
  sed -e "s/^server: .*/server: 127.0.0.1:$1/" -e "s/^userId: .*/userId: $user/" \
    -e "s/^localSocks5: .*/localSocks5: 127.0.0.1:$2/" examples/client.yaml >"$work/client.yaml"
  start fw_client build/bench/tools/fernway-cli/fernway-cli run "$work/client.yaml" --mode "$3"
  wait_port "$1"
  wait_port "$2"
}
