#!/usr/bin/env bash
# SIGTERM and SIGINT end the window cleanly: RunShell returns success.
#   signal_test.sh <shell_host binary>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${FERNWAY_UNDER_XVFB:-}" ]; then
  exec env FERNWAY_UNDER_XVFB=1 "$here/run_in_xvfb.sh" "$0" "$@"
fi
host=$1
out=$(mktemp)
trap 'rm -f "$out"' EXIT

for signal in TERM INT; do
  "$host" --wait >"$out" 2>&1 &
  pid=$!
  for _ in $(seq 600); do
    grep -q '^\[host\] page loaded' "$out" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q '^\[host\] page loaded' "$out" || { kill -KILL "$pid" 2>/dev/null; cat "$out"; echo "page never loaded"; exit 1; }
  kill "-$signal" "$pid"
  status=0
  wait "$pid" || status=$?
  if [ "$status" -ne 0 ] || ! grep -q 'RunShell returned success: ok' "$out"; then
    cat "$out"
    echo "SIG$signal: the shell ended with status $status"
    exit 1
  fi
  echo "SIG$signal: the shell ended cleanly"
done
