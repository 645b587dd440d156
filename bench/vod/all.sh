#!/usr/bin/env bash
# Every vOD data-path figure in one run: seal+open per core against OpenSSL (seal.sh), then TCP
# through the tunnel between namespaces against wireguard-go (throughput.sh, needs root).
#   SECONDS_EACH=3 SIZE_MIB=512 RUNS=3 bench/vod/all.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
bench/vod/seal.sh
echo
bench/vod/throughput.sh
