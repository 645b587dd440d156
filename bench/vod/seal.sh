#!/usr/bin/env bash
# Seal and open per core at 1420-byte packets: our engine's transport path, and the vOD sealing on
# top, against OpenSSL's own ChaCha20-Poly1305 measured in the same run. OpenSSL's figure is
# sealing only; sealing and opening cost the same, so half of it is the ceiling for a seal+open.
#   SECONDS_EACH=3 bench/vod/seal.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${SECONDS_EACH:-3}
source bench/vod/common.sh

# "+F:<n>:ChaCha20-Poly1305:<bytes per second>" in OpenSSL's machine-readable form.
openssl_rate=$(openssl speed -evp chacha20-poly1305 -bytes 1420 -seconds "$seconds" -mr 2>/dev/null |
  awk -F: '/^\+F:/ {print $4 / 1e9}')
ceiling=$(awk -v r="$openssl_rate" 'BEGIN {print r / 2}')
ours=$("$bin/vod_seal_bench" "$seconds")

echo "== seal+open per core, 1420-byte packets (GB/s = 10^9 packet bytes/s) =="
printf '%-34s %8.3f GB/s\n' "openssl chacha20-poly1305 seal" "$openssl_rate"
printf '%-34s %8.3f GB/s\n' "ceiling for seal+open (half)" "$ceiling"
while read -r name rate; do
  printf '%-34s %8.3f GB/s   %.2f of the ceiling\n' "$name" "$rate" "$(awk -v a="$rate" -v c="$ceiling" 'BEGIN {print a / c}')"
done <<<"$ours"
