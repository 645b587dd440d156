#!/usr/bin/env bash
# TCP throughput through the tunnel between two network namespaces over a veth pair: our device
# on both ends (plain bind, then the vOD sealing bind) against wireguard-go on both ends, in the
# same run. Tunnel MTU 1420, except for the sealing bind: its 40 bytes more would make every full
# datagram 1520 bytes on the 1500-byte veth, fragmented, so it runs at SEALED_MTU (1380). Each direction sends SIZE_MIB once per run and keeps the best of RUNS. Reports MB/s
# (10^6 bytes/s), the two tunnel processes' CPU-seconds per GiB, and ours/wireguard-go.
# Needs root; the namespaces carry this script's process id and are removed on exit.
#   SIZE_MIB=512 RUNS=3 bench/vod/throughput.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
size_mib=${SIZE_MIB:-512}
sealed_mtu=${SEALED_MTU:-1380}
runs=${RUNS:-3}
[ "$(id -u)" -eq 0 ] || { echo "needs root for network namespaces" >&2; exit 1; }
for tool in wireguard-go wg; do
  command -v "$tool" >/dev/null || { echo "needs $tool: run scripts/setup" >&2; exit 1; }
done
source bench/vod/common.sh

ns_a=fvb-a-$$
ns_b=fvb-b-$$
work=$(mktemp -d)
pids=()
stop_ends() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
}
cleanup() {
  stop_ends
  ip netns delete "$ns_a" 2>/dev/null || true
  ip netns delete "$ns_b" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

ip netns add "$ns_a"
ip netns add "$ns_b"
ip -n "$ns_a" link add va type veth peer name vb netns "$ns_b"
ip -n "$ns_a" addr add 10.98.0.1/24 dev va
ip -n "$ns_b" addr add 10.98.0.2/24 dev vb
for ns in "$ns_a" "$ns_b"; do ip -n "$ns" link set lo up; done
ip -n "$ns_a" link set va up
ip -n "$ns_b" link set vb up

blob=/dev/shm/fernway-vod-bench-$size_mib
[ -f "$blob" ] || head -c "${size_mib}M" /dev/urandom >"$blob"
key_a=$(wg genkey); key_b=$(wg genkey)
sealing_key=$(head -c 32 /dev/urandom | base64)
head -c 1M /dev/urandom >"$work/warm-up"
hex() { base64 -d <<<"$1" | od -An -tx1 | tr -d ' \n'; }

# start_ours NS NAME OWN_KEY PEER_KEY TUNNEL_ADDRESS PEER_TUNNEL_IP PEER_VETH_IP MTU [SEALING_KEY]
start_ours() {
  cat >"$work/$2.conf" <<CONF
private_key=$(hex "$3")
listen_port=51820
public_key=$(hex "$(wg pubkey <<<"$4")")
endpoint=$7:51820
allowed_ip=$6/32
CONF
  ip netns exec "$1" "$bin/vod_tunnel_node" "$work/$2.conf" "$2" "$5" "$8" ${9:+"$9"} 2>"$work/$2.log" &
  pids+=($!)
}
# start_wireguard_go NS NAME OWN_KEY PEER_KEY TUNNEL_ADDRESS PEER_TUNNEL_IP PEER_VETH_IP
start_wireguard_go() {
  WG_I_PREFER_BUGGY_USERSPACE_TO_POLISHED_KMOD=1 ip netns exec "$1" wireguard-go -f "$2" >"$work/$2.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -S "/var/run/wireguard/$2.sock" ] && break; sleep 0.05; done
  echo "$3" >"$work/$2.key"
  ip netns exec "$1" wg set "$2" listen-port 51820 private-key "$work/$2.key" \
    peer "$(wg pubkey <<<"$4")" allowed-ips "$6/32" endpoint "$7:51820"
  ip -n "$1" addr add "$5" dev "$2"
  ip -n "$1" link set "$2" mtu 1420 up
}
# A first small transfer carries the handshake, so the timed runs do not.
wait_tunnel() {
  ip netns exec "$ns_b" python3 bench/vod/tcp_transfer.py sink 5201 &
  local sink=$!
  ip netns exec "$ns_a" python3 bench/vod/tcp_transfer.py source 10.97.0.2 5201 "$work/warm-up" >/dev/null
  wait "$sink"
}
cpu_ticks() { local t=0 pid; for pid in "${pids[@]}"; do t=$((t + $(awk '{print $14 + $15}' "/proc/$pid/stat"))); done; echo "$t"; }

# transfer FROM_NS TO_NS TO_IP: one timed transfer of the blob; prints "MB/s CPU_TICKS".
transfer() {
  ip netns exec "$2" python3 bench/vod/tcp_transfer.py sink 5201 &
  local sink=$! before after result
  before=$(cpu_ticks)
  result=$(ip netns exec "$1" python3 bench/vod/tcp_transfer.py source "$3" 5201 "$blob")
  after=$(cpu_ticks)
  wait "$sink"
  awk -v r="$result" -v t=$((after - before)) 'BEGIN {split(r, f, " "); print f[1] / f[2] / 1e6, t}'
}
# measure LABEL: best MB/s of the runs each way, and CPU-seconds per GiB at that run.
declare -A rate cpu
measure() {
  local direction from to ip best ticks line
  for direction in "a->b" "b->a"; do
    if [ "$direction" = "a->b" ]; then from=$ns_a; to=$ns_b; ip=10.97.0.2; else from=$ns_b; to=$ns_a; ip=10.97.0.1; fi
    best=0; ticks=0
    for _ in $(seq "$runs"); do
      line=$(transfer "$from" "$to" "$ip")
      if awk -v a="${line% *}" -v b="$best" 'BEGIN {exit !(a > b)}'; then best=${line% *}; ticks=${line#* }; fi
    done
    rate[$1,$direction]=$best
    cpu[$1,$direction]=$(awk -v t="$ticks" -v hz="$(getconf CLK_TCK)" -v mib="$size_mib" 'BEGIN {print t / hz / (mib / 1024)}')
  done
}

start_wireguard_go "$ns_a" "fvwa$$" "$key_a" "$key_b" 10.97.0.1/24 10.97.0.2 10.98.0.2
start_wireguard_go "$ns_b" "fvwb$$" "$key_b" "$key_a" 10.97.0.2/24 10.97.0.1 10.98.0.1
wait_tunnel
measure wireguard-go
stop_ends

start_ours "$ns_a" fvo-a "$key_a" "$key_b" 10.97.0.1/24 10.97.0.2 10.98.0.2 1420
start_ours "$ns_b" fvo-b "$key_b" "$key_a" 10.97.0.2/24 10.97.0.1 10.98.0.1 1420
wait_tunnel
measure ours
stop_ends

start_ours "$ns_a" fvs-a "$key_a" "$key_b" 10.97.0.1/24 10.97.0.2 10.98.0.2 "$sealed_mtu" "$sealing_key"
start_ours "$ns_b" fvs-b "$key_b" "$key_a" 10.97.0.2/24 10.97.0.1 10.98.0.1 "$sealed_mtu" "$sealing_key"
wait_tunnel
measure "ours-sealed"
stop_ends

echo "== TCP through the tunnel, namespaces over veth, ${size_mib} MiB, best of $runs (MB/s = 10^6 bytes/s) =="
echo "   (ours-sealed at MTU $sealed_mtu, the others at 1420)"
printf '%-14s %-6s %10s %16s %18s\n' "ends" "dir" "MB/s" "CPU-s per GiB" "vs wireguard-go"
for label in wireguard-go ours ours-sealed; do
  for direction in "a->b" "b->a"; do
    printf '%-14s %-6s %10.1f %16.2f %18.2f\n' "$label" "$direction" "${rate[$label,$direction]}" \
      "${cpu[$label,$direction]}" "$(awk -v a="${rate[$label,$direction]}" -v b="${rate[wireguard-go,$direction]}" 'BEGIN {print a / b}')"
  done
done
