#!/usr/bin/env bash
# The real window under Xvfb: the host program checks the page, the bridge, closing and quitting;
# this script then checks that the page's storage persists and that the screenshot is not blank.
#   window_shell_test.sh <shell_host binary>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Twice with one data directory: the page's storage must survive the first run.
for run in 1 2; do
  status=0
  "$here/run_in_xvfb.sh" "$1" --screenshot "$work/screen.png" --data-dir "$work/data" >"$work/out" 2>&1 || status=$?
  cat "$work/out"
  [ "$status" -eq 0 ] || { echo "shell host failed with status $status"; exit 1; }
  grep -q "^\[host\] page runs with this data directory: $run\$" "$work/out" ||
    { echo "the page's storage did not persist (run $run)"; exit 1; }
done
colours=$(convert "$work/screen.png" -format %k info:)
echo "screenshot colours: $colours"
[ "$colours" -gt 1 ] || { echo "the screenshot is blank"; exit 1; }
