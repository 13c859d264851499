#!/usr/bin/env bash
# Blowfish ECB throughput on 4096-byte calls (key set-up asked for on every call, as the engine
# does) beside OpenSSL's bf-ecb on 4096-byte blocks, measured in the same run on this machine.
set -euo pipefail
bin=${BENCH_BIN:-build-release/bin}
seconds=${CIPHER_BENCH_SECONDS:-3}

ours_bps=$("$bin/cipher_bench" --benchmark_filter='BM_BlowfishEcbEncrypt4096$' \
  --benchmark_format=csv --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>/dev/null |
  awk -F, 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == "bytes_per_second") col = i; next }
           $1 ~ /_median"?$/ { print $col }')

openssl_kbps=$(openssl speed -provider legacy -provider default -evp bf-ecb -bytes 4096 \
  -seconds "$seconds" 2>/dev/null | awk '/^BF-ECB/ { v = $NF; sub(/k$/, "", v); print v }')

if [ -z "$ours_bps" ] || [ -z "$openssl_kbps" ]; then
  echo "cipher: could not read a figure (ours: '${ours_bps}', openssl: '${openssl_kbps}')" >&2
  exit 1
fi

awk -v ours="$ours_bps" -v ossl="$openssl_kbps" 'BEGIN {
  o = ours / 1e6; s = ossl * 1000 / 1e6;
  printf "Blowfish ECB, 4096-byte calls, skip 0: %.1f MB/s\n", o;
  printf "openssl speed bf-ecb, 4096 bytes:      %.1f MB/s\n", s;
  printf "ratio (ours / openssl):                %.2f\n", o / s;
}'
