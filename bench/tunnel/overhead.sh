#!/usr/bin/env bash
# What the tunnel client costs per connection: the time of 1000 sequential SOCKS5 CONNECTs
# through the tunnel (each one a TCP connect, a browser-shaped TLS handshake and the VLESS
# headers to the reference server) and, for comparison, routed directly; then the client's
# resident memory idle and with 1000 open relays.   CONNECTS=1000 RELAYS=1000 bench/tunnel/overhead.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
connects=${CONNECTS:-1000}
relays=${RELAYS:-1000}
source bench/tunnel/common.sh
ulimit -n 20000 2>/dev/null || true

# Another loopback address than the server's, so that routing decides for it.
start echo python3 bench/tunnel/echo_server.py 127.0.0.2 18095
for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.2/18095) 2>/dev/null && break; sleep 0.1; done
start_fernway 10457 11093 global
echo "== through the tunnel (routing mode global)"
python3 bench/tunnel/overhead.py 11093 127.0.0.2 18095 "$pid_fw_client" "$connects" "$relays"

kill "$pid_fw_client"; wait "$pid_fw_client" 2>/dev/null || true
sed -i "s/^localSocks5: .*/localSocks5: 127.0.0.1:11094/" "$work/client.yaml"
start fw_direct build/bench/tools/fernway-cli/fernway-cli run "$work/client.yaml" --mode direct
wait_port 11094
echo "== routed directly (routing mode direct): the client's own share"
python3 bench/tunnel/overhead.py 11094 127.0.0.2 18095 "$pid_fw_direct" "$connects" "$relays"
