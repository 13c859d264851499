#!/usr/bin/env bash
# A restore handed one include line per file, as the wizard hands over a fully ticked tree,
# against a restore of "*.*" over the same set of small files.
# BENCH_BIN is the release build's bin folder (scripts/bench sets it). BENCH_FILES sets the number
# of files (50000), BENCH_FOLDERS the folders they are spread over (100), BENCH_RUNS how often
# each restore runs (the fastest run counts).
set -euo pipefail
bin=${BENCH_BIN:?set BENCH_BIN to the release bin folder}
work=$(mktemp -d /tmp/vintrel-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
"$bin/include_lines_bench" "$work" "${BENCH_FILES:-50000}" "${BENCH_FOLDERS:-100}" "${BENCH_RUNS:-3}"
