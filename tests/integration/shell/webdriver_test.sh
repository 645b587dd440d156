#!/usr/bin/env bash
# WebKit's own WebDriver drives the real window: the shell started with --automation accepts the
# session, the page loads from the embedded files, and its bridge checks pass.
#   webdriver_test.sh <shell_host binary>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${FERNWAY_UNDER_XVFB:-}" ]; then
  exec env FERNWAY_UNDER_XVFB=1 "$here/run_in_xvfb.sh" "$0" "$@"
fi
host=$1
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
log=$(mktemp)
WebKitWebDriver --host=127.0.0.1 --port="$port" >"$log" 2>&1 &
driver=$!
trap 'kill "$driver" 2>/dev/null; rm -f "$log"' EXIT
base=http://127.0.0.1:$port
for _ in $(seq 100); do curl -sf "$base/status" >/dev/null && break; sleep 0.1; done

field() { python3 -c "import json, sys; print(json.load(sys.stdin)['value']$1)"; }
post() { curl -sf --max-time 60 -H 'Content-Type: application/json' -d "$2" "$base$1"; }

capabilities=$(python3 -c 'import json, sys; print(json.dumps({"capabilities": {"alwaysMatch": {
  "webkitgtk:browserOptions": {"binary": sys.argv[1], "args": ["--wait", "--automation"]}}}}))' "$host")
session=$(post /session "$capabilities" | field "['sessionId']")
post "/session/$session/url" '{"url": "app://fernway/index.html"}' >/dev/null
element=$(post "/session/$session/element" '{"using": "css selector", "value": "#status"}' | field ".popitem()[1]")
text=""
for _ in $(seq 300); do
  text=$(curl -sf "$base/session/$session/element/$element/text" | field "")
  [ "$text" = "running" ] || break
  sleep 0.1
done
# Ending the session ends the shell; its answer does not matter.
curl -s --max-time 30 -X DELETE "$base/session/$session" >/dev/null || true
echo "page status: $text"
[ "$text" = "ALL BRIDGE CHECKS PASSED" ]
