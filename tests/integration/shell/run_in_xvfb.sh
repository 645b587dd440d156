#!/usr/bin/env bash
# Runs a command under a private X server and D-Bus session, with HOME and the XDG directories in
# a fresh temporary directory (WebKit and Mesa write caches there), all removed afterwards.
#   run_in_xvfb.sh [-t seconds] <command...>      (default limit: 120 s)
set -euo pipefail
limit=120
if [ "${1:-}" = "-t" ]; then
  limit=$2
  shift 2
fi
[ $# -gt 0 ] || { echo "usage: $0 [-t seconds] <command...>" >&2; exit 2; }

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/config" "$home/cache" "$home/data" "$home/state" "$home/runtime"
chmod 700 "$home/runtime"
# xvfb-run -a picks the first free display, and two runs starting together can pick the same
# one: each run starts its search at a random number instead.
display=$((100 + RANDOM % 800))
# xvfb-run and dbus-run-session end every child they started; timeout bounds the whole run.
HOME=$home XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache XDG_DATA_HOME=$home/data \
XDG_STATE_HOME=$home/state XDG_RUNTIME_DIR=$home/runtime \
  timeout --kill-after=10 "$limit" \
  xvfb-run -a -n "$display" -s "-screen 0 1280x900x24 -nolisten tcp" dbus-run-session -- "$@"
