#!/usr/bin/env bash
# Single-stream bulk download through each proxy path, side by side in one run:
#   direct (no proxy), Fernway (SOCKS5 -> tunnel client -> reference server, and the same
#   through the client's HTTP bridge on 127.0.0.1:8888), a stunnel TLS
#   pair, trojan, and v2ray's VLESS/TLS client and server.
# Then the same total as STREAMS parallel downloads of SIZE_MIB/STREAMS each.
# Reports MB/s (10^6 bytes) and the proxies' CPU-seconds per GiB for each, and Fernway's ratios.
# All traffic stays on 127.0.0.1.   SIZE_MIB=1024 RUNS=3 STREAMS=100 bench/tunnel/bulk.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
size_mib=${SIZE_MIB:-1024}
runs=${RUNS:-3}
streams=${STREAMS:-100}

source bench/tunnel/common.sh
# The peers compared against, from Debian's archive.
missing=()
for p in stunnel4 trojan; do dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p"); done
if [ "${#missing[@]}" -gt 0 ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
cpu_ticks() { local t=0 pid; for pid in "$@"; do t=$((t + $(awk '{print $14 + $15}' "/proc/$pid/stat"))); done; echo "$t"; }

blob=/dev/shm/fernway-bench-$size_mib
[ -f "$blob" ] || head -c "${size_mib}M" /dev/urandom >"$blob"
user=$(cat /proc/sys/kernel/random/uuid)  # for v2ray
openssl req -x509 -nodes -days 2 -subj /CN=www.example.com -addext subjectAltName=DNS:www.example.com \
  -newkey ec -pkeyopt ec_paramgen_curve:P-256 -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null

start source python3 bench/tunnel/sendfile_server.py 18090 "$blob"; wait_port 18090
part_mib=$((size_mib / streams))
part=/dev/shm/fernway-bench-$part_mib
[ -f "$part" ] || head -c "${part_mib}M" /dev/urandom >"$part"
start part_source python3 bench/tunnel/sendfile_server.py 18089 "$part"; wait_port 18089

start_fernway 10453 11090 global

# stunnel: client 18091 -> TLS -> server 10454 -> source, and 18088 -> 10458 -> the parts' source
cat >"$work/stunnel-server.conf" <<CONF
foreground = yes
pid =
[bulk]
accept = 127.0.0.1:10454
connect = 127.0.0.1:18090
cert = $work/cert.pem
key = $work/key.pem
[part]
accept = 127.0.0.1:10458
connect = 127.0.0.1:18089
cert = $work/cert.pem
key = $work/key.pem
CONF
cat >"$work/stunnel-client.conf" <<CONF
foreground = yes
pid =
[bulk]
client = yes
accept = 127.0.0.1:18091
connect = 127.0.0.1:10454
[part]
client = yes
accept = 127.0.0.1:18088
connect = 127.0.0.1:10458
CONF
start st_server stunnel4 "$work/stunnel-server.conf"; start st_client stunnel4 "$work/stunnel-client.conf"
wait_port 10454; wait_port 18091; wait_port 18088

# trojan: client SOCKS5 11091 -> TLS -> server 10455
cat >"$work/trojan-server.json" <<CONF
{"run_type": "server", "local_addr": "127.0.0.1", "local_port": 10455, "remote_addr": "127.0.0.1",
 "remote_port": 18090, "password": ["bench"], "log_level": 3,
 "ssl": {"cert": "$work/cert.pem", "key": "$work/key.pem"}}
CONF
cat >"$work/trojan-client.json" <<CONF
{"run_type": "client", "local_addr": "127.0.0.1", "local_port": 11091, "remote_addr": "127.0.0.1",
 "remote_port": 10455, "password": ["bench"], "log_level": 3, "ssl": {"verify": false, "verify_hostname": false}}
CONF
start tj_server trojan -c "$work/trojan-server.json"; start tj_client trojan -c "$work/trojan-client.json"
wait_port 10455; wait_port 11091

# v2ray: client SOCKS5 11092 -> VLESS/TLS -> server 10456 -> freedom
cat >"$work/v2ray-server.json" <<CONF
{"log": {"loglevel": "warning"},
 "inbounds": [{"listen": "127.0.0.1", "port": 10456, "protocol": "vless",
   "settings": {"clients": [{"id": "$user"}], "decryption": "none"},
   "streamSettings": {"network": "tcp", "security": "tls",
     "tlsSettings": {"certificates": [{"certificateFile": "$work/cert.pem", "keyFile": "$work/key.pem"}]}}}],
 "outbounds": [{"protocol": "freedom"}]}
CONF
cat >"$work/v2ray-client.json" <<CONF
{"log": {"loglevel": "warning"},
 "inbounds": [{"listen": "127.0.0.1", "port": 11092, "protocol": "socks", "settings": {"udp": false}}],
 "outbounds": [{"protocol": "vless",
   "settings": {"vnext": [{"address": "127.0.0.1", "port": 10456, "users": [{"id": "$user", "encryption": "none"}]}]},
   "streamSettings": {"network": "tcp", "security": "tls", "tlsSettings": {"serverName": "www.example.com", "allowInsecure": true}}}]}
CONF
start v2_server v2ray -config "$work/v2ray-server.json"; start v2_client v2ray -config "$work/v2ray-client.json"
wait_port 10456; wait_port 11092

hz=$(getconf CLK_TCK)
declare -A mbps cpu
declare -A label=([direct]="direct (no proxy)" [fernway]="Fernway (tunnel client + server)"
  [bridge]="Fernway through its HTTP bridge" [stunnel]="stunnel TLS pair (no proxy)" [trojan]="trojan client + server" [v2ray]="v2ray VLESS/TLS client + server")
# fetch COUNT PART_BYTES "CURL ARGS": COUNT downloads at once; fails unless each one got PART_BYTES.
fetch() {
  local count=$1 part_bytes=$2 args=$3 i failed=0 downloads=()
  for i in $(seq "$count"); do
    # shellcheck disable=SC2086
    curl -s -o /dev/null -w '%{size_download}\n' --max-time 600 $args >"$work/fetch.$i" &
    downloads+=($!)
  done
  wait "${downloads[@]}"  # only the downloads: the proxies run in the background too
  for i in $(seq "$count"); do [ "$(cat "$work/fetch.$i")" -eq "$part_bytes" ] || failed=1; done
  return "$failed"
}
measure() {  # measure NAME COUNT "CURL ARGS" PIDS...: COUNT parallel downloads of the blob they name
  local name=$1 count=$2 args=$3; shift 3
  local part_bytes=$((bytes / count))
  local results=()
  for _ in $(seq "$runs"); do
    local before after start_ns end_ns
    before=$(cpu_ticks "$@"); start_ns=$(date +%s%N)
    fetch "$count" "$part_bytes" "$args" || { echo "$name: a download came back short" >&2; return 1; }
    end_ns=$(date +%s%N); after=$(cpu_ticks "$@")
    results+=("$(awk -v b="$bytes" -v ns=$((end_ns - start_ns)) -v t=$((after - before)) -v hz="$hz" \
      'BEGIN { printf "%.1f %.2f", b / (ns / 1e9) / 1e6, (t / hz) / (b / 1073741824) }')")
  done
  # The median run by throughput.
  local median
  median=$(printf '%s\n' "${results[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p")
  mbps[$name]=${median% *}; cpu[$name]=${median#* }
  printf '%-34s %9s MB/s %8s CPU-s/GiB   (runs: %s)\n' "${label[$name]}" "${mbps[$name]}" "${cpu[$name]}" \
    "$(printf '%s ' "${results[@]%% *}")"
}
ratios() {
  awk -v b="${mbps[bridge]}" -v f="${mbps[fernway]}" -v bc="${cpu[bridge]}" -v fc="${cpu[fernway]}" \
    'BEGIN { printf "== the HTTP bridge path against SOCKS5 (same run): %.2fx the throughput, %.2fx the CPU per GiB\n", b / f, bc / fc }'
  echo "== Fernway against each peer (same run): throughput ratio, and CPU-seconds per GiB ratio"
  for peer in stunnel trojan v2ray; do
    awk -v f="${mbps[fernway]}" -v p="${mbps[$peer]}" -v fc="${cpu[fernway]}" -v pc="${cpu[$peer]}" -v n="${label[$peer]}" \
      'BEGIN { printf "  %-34s %.2fx the throughput, %.2fx the CPU per GiB\n", n, f / p, fc / pc }'
  done
}
# run_all COUNT PORT: every path, COUNT parallel downloads from the source on PORT.
run_all() {
  local count=$1 port=$2
  measure direct "$count" "http://127.0.0.1:$port/"
  measure fernway "$count" "--socks5-hostname 127.0.0.1:11090 http://127.0.0.1:$port/" "$pid_fw_client" "$pid_fw_server"
  measure bridge "$count" "-x http://127.0.0.1:8888 http://127.0.0.1:$port/" "$pid_fw_client" "$pid_fw_server"
  measure stunnel "$count" "http://127.0.0.1:$((port == 18090 ? 18091 : 18088))/" "$pid_st_client" "$pid_st_server"
  measure trojan "$count" "--socks5-hostname 127.0.0.1:11091 http://127.0.0.1:$port/" "$pid_tj_client" "$pid_tj_server"
  measure v2ray "$count" "--socks5-hostname 127.0.0.1:11092 http://127.0.0.1:$port/" "$pid_v2_client" "$pid_v2_server"
  echo
  ratios
}

bytes=$((size_mib * 1048576))
echo "== ${size_mib} MiB download, one stream, $runs runs each, median shown"
run_all 1 18090
echo
echo "== the same ${size_mib} MiB as $streams parallel downloads of ${part_mib} MiB, $runs runs each, median shown"
bytes=$((part_mib * streams * 1048576))
run_all "$streams" 18089
