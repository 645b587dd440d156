#!/usr/bin/env bash
# Every tunnel figure in one run: single-stream and parallel throughput with CPU per GiB against
# stunnel, trojan and v2ray (bulk.sh), then connection set-up time and memory (overhead.sh).
#   SIZE_MIB=1024 RUNS=3 STREAMS=100 CONNECTS=1000 RELAYS=1000 bench/tunnel/all.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
bench/tunnel/bulk.sh
echo
bench/tunnel/overhead.sh
