#!/usr/bin/env bash
# The real window under Xvfb: the host program checks the page, the bridge, closing and quitting;
# this script then checks that the screenshot it took is not blank.
#   window_shell_test.sh <shell_host binary>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

status=0
"$here/run_in_xvfb.sh" "$1" --screenshot "$work/screen.png" --data-dir "$work/data" || status=$?
[ "$status" -eq 0 ] || { echo "shell host failed with status $status"; exit 1; }
colours=$(convert "$work/screen.png" -format %k info:)
echo "screenshot colours: $colours"
[ "$colours" -gt 1 ] || { echo "the screenshot is blank"; exit 1; }
