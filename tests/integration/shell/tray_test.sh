#!/usr/bin/env bash
# The tray with a StatusNotifier host on the session bus: the icon registers, no "no tray host"
# line is logged, and a click on a menu entry runs its action on a worker thread.
#   tray_test.sh <shell_host binary>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${FERNWAY_UNDER_XVFB:-}" ]; then
  exec env FERNWAY_UNDER_XVFB=1 "$here/run_in_xvfb.sh" "$0" "$@"
fi
host=$1
work=$(mktemp -d)
/usr/bin/python3 "$here/status_notifier_watcher.py" "Показать окно" >"$work/watcher" 2>&1 &
watcher=$!
trap 'kill "$watcher" "${pid:-}" 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do grep -q 'watcher: ready' "$work/watcher" && break; sleep 0.1; done

"$host" --wait >"$work/host" 2>&1 &
pid=$!
clicked='^\[host\] tray item clicked: Показать окно, on the UI thread: no$'
for _ in $(seq 300); do
  grep -q "$clicked" "$work/host" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
# The shell decides ten seconds after start whether a tray host took the icon.
sleep 11
kill -TERM "$pid" 2>/dev/null || true
wait "$pid" || true
cat "$work/watcher"
grep '^\[host\] tray\|\[Tray\]' "$work/host" || true
grep -q "$clicked" "$work/host" || { echo "the menu click did not run on a worker thread"; exit 1; }
if grep -q 'No system tray host found' "$work/host"; then echo "the tray host was not seen"; exit 1; fi
echo "tray: registered with the host, click handled on a worker"
