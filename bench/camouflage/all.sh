#!/usr/bin/env bash
# What the stream camouflage costs, each against the plain tunnel in the same run, through one
# reference server and the headless client started with each setting in turn:
#   vision framing in the "download" profile without its pauses (framing alone), both ways;
#   traffic obfuscation ("all": padding sized by the models, the opening pause) on uploads, with
#   1 and with PARALLEL connections at once (the models run under one lock for all of them);
#   compression (gzip) on uploads of text and of random bytes.
# Reports MB/s (10^6 bytes) and the client's and server's CPU-seconds per GiB.
#   SIZE_MIB=512 RUNS=3 PARALLEL=100 bench/camouflage/all.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
size_mib=${SIZE_MIB:-512}
runs=${RUNS:-3}
parallel=${PARALLEL:-100}
source bench/tunnel/common.sh
cpu_ticks() { local t=0 pid; for pid in "$@"; do t=$((t + $(awk '{print $14 + $15}' "/proc/$pid/stat"))); done; echo "$t"; }
hz=$(getconf CLK_TCK)

random_blob=/dev/shm/fernway-bench-$size_mib
[ -f "$random_blob" ] || head -c "${size_mib}M" /dev/urandom >"$random_blob"
text_blob=/dev/shm/fernway-bench-text-$size_mib
[ -f "$text_blob" ] || python3 -c "
import sys
line = 0
with open(sys.argv[1], 'w') as out:
    while out.tell() < $size_mib << 20:
        out.write(f'line {line} of a log that compresses well, with some words repeated\n'); line += 1
" "$text_blob"
part_mib=$((size_mib / parallel > 0 ? size_mib / parallel : 1))
part_blob=/dev/shm/fernway-bench-$part_mib
[ -f "$part_blob" ] || head -c "${part_mib}M" /dev/urandom >"$part_blob"

start source python3 bench/tunnel/sendfile_server.py 18090 "$random_blob"; wait_port 18090
start sink python3 bench/camouflage/sink_server.py 18092; wait_port 18092
user=$(cat /proc/sys/kernel/random/uuid)
start fw_server build/bench/tools/fernway-server/fernway-server --listen 127.0.0.1:10453 --latency-port 0 --user "$user"
wait_port 10453
sed -e "s/^server: .*/server: 127.0.0.1:10453/" -e "s/^userId: .*/userId: $user/" \
  -e "s/^localSocks5: .*/localSocks5: 127.0.0.1:11090/" examples/client.yaml >"$work/client.yaml"

declare -A mbps cpu
# measure NAME BYTES COMMAND...: the median of RUNS runs of COMMAND, which moves BYTES.
measure() {
  local name=$1 bytes=$2; shift 2
  local results=() before after start_ns end_ns median
  for _ in $(seq "$runs"); do
    before=$(cpu_ticks "$pid_client" "$pid_fw_server"); start_ns=$(date +%s%N)
    "$@" >/dev/null || { echo "$name: the transfer failed" >&2; return 1; }
    end_ns=$(date +%s%N); after=$(cpu_ticks "$pid_client" "$pid_fw_server")
    results+=("$(awk -v b="$bytes" -v ns=$((end_ns - start_ns)) -v t=$((after - before)) -v hz="$hz" \
      'BEGIN { printf "%.1f %.2f", b / (ns / 1e9) / 1e6, (t / hz) / (b / 1073741824) }')")
  done
  median=$(printf '%s\n' "${results[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p")
  mbps[$name]=${median% *}; cpu[$name]=${median#* }
  printf '  %-44s %9s MB/s %8s CPU-s/GiB   (runs: %s)\n' "$name" "${mbps[$name]}" "${cpu[$name]}" \
    "$(printf '%s ' "${results[@]%% *}")"
}
# with_client NAME FLAGS... -- the client started with FLAGS for the measurements that follow.
with_client() {
  [ -n "${pid_client:-}" ] && { kill "$pid_client"; wait "$pid_client" 2>/dev/null || true; }
  start client build/bench/tools/fernway-cli/fernway-cli run "$work/client.yaml" --mode global "$@"
  wait_port 11090
}
download() { curl -s -o /dev/null --max-time 600 --socks5-hostname 127.0.0.1:11090 http://127.0.0.1:18090/; }
upload() { python3 bench/camouflage/upload.py 11090 18092 "$1" "$2"; }
ratio() {  # ratio NAME BASE: NAME's throughput and CPU per GiB against BASE's
  awk -v a="${mbps[$1]}" -v b="${mbps[$2]}" -v ac="${cpu[$1]}" -v bc="${cpu[$2]}" -v n="$1" -v m="$2" \
    'BEGIN { printf "  %s against %s: %.2fx the throughput, %.2fx the CPU per GiB\n", n, m, a / b, ac / bc }'
}

bytes=$((size_mib * 1048576))
echo "== ${size_mib} MiB per transfer, $runs runs each, median shown"
with_client
measure "plain download" "$bytes" download
measure "plain upload" "$bytes" upload "$random_blob" 1
measure "plain upload, text" "$bytes" upload "$text_blob" 1
measure "plain upload, $parallel parallel" $((part_mib * parallel * 1048576)) upload "$part_blob" "$parallel"
with_client --profile download --no-pacing
measure "vision download profile, download" "$bytes" download
measure "vision download profile, upload" "$bytes" upload "$random_blob" 1
with_client --obfuscation all
measure "obfuscation, upload" "$bytes" upload "$random_blob" 1
measure "obfuscation, upload, $parallel parallel" $((part_mib * parallel * 1048576)) upload "$part_blob" "$parallel"
with_client --compression gzip
# The session's first connection hears that the server decodes chunks; the rest are compressed.
upload "$part_blob" 1
measure "compression, upload, text" "$bytes" upload "$text_blob" 1
measure "compression, upload, random" "$bytes" upload "$random_blob" 1

echo
echo "== against the plain tunnel (same run)"
ratio "vision download profile, download" "plain download"
ratio "vision download profile, upload" "plain upload"
ratio "obfuscation, upload" "plain upload"
ratio "obfuscation, upload, $parallel parallel" "plain upload, $parallel parallel"
ratio "compression, upload, text" "plain upload, text"
ratio "compression, upload, random" "plain upload"
