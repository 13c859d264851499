#!/usr/bin/env bash
# Backup throughput against tar on one generated tree, measured in the same run:
#   quick compression  vs  tar -c | gzip -1
#   no compression     vs  tar -c
# BENCH_BIN is the release build's bin folder (scripts/bench sets it). BENCH_MB sets the tree size,
# BENCH_RUNS how often each command runs (the fastest run counts; other load on the machine only
# ever slows a run down).
set -euo pipefail
bin=${BENCH_BIN:?set BENCH_BIN to the release bin folder}
mb=${BENCH_MB:-300}
runs=${BENCH_RUNS:-3}
work=$(mktemp -d /tmp/vintrel-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree" "$work/out"

bytes=$("$bin/backup_bench" generate "$work/tree" "$mb")
echo "tree: $((bytes / 1048576)) MB in $(find "$work/tree" -type f | wc -l) files"
find "$work/tree" -type f -exec cat {} + >/dev/null  # warm the page cache for everyone

now() { date +%s.%N; }
secs() { echo "$2 - $1" | bc -l; }
mbps() { printf "%.1f" "$(echo "$bytes / 1048576 / $1" | bc -l)"; }

run_ours() {  # mode -> "seconds archive_bytes"
  rm -f "$work/out/"*
  local line
  line=$("$bin/backup_bench" backup "$work/tree" "$work/out" "$1")
  echo "$line" | awk '{print $1, $3}'
}
run_tar() {  # "gzip" or "plain" -> "seconds archive_bytes"
  rm -f "$work/out/"*
  local t0 t1
  t0=$(now)
  if [ "$1" = gzip ]; then
    tar -C "$work" -cf - tree | gzip -1 >"$work/out/tree.tar.gz"
  else
    tar -C "$work" -cf "$work/out/tree.tar" tree
  fi
  sync -f "$work/out"  # our stream makes its volume durable at close; make tar's so too
  t1=$(now)
  echo "$(secs "$t0" "$t1") $(stat -c %s "$work/out/"*)"
}

report() {  # label ours_secs ours_size peer_label peer_secs peer_size
  printf "%-22s %7.2f s %8s MB/s  ratio %5.2f\n" "$1" "$2" "$(mbps "$2")" "$(echo "$bytes / $3" | bc -l)"
  printf "%-22s %7.2f s %8s MB/s  ratio %5.2f\n" "$4" "$5" "$(mbps "$5")" "$(echo "$bytes / $6" | bc -l)"
  printf "%-22s %.2fx the peer's time\n" "  ours/peer" "$(echo "$2 / $5" | bc -l)"
}

best() {  # command... -> the fastest "seconds bytes" of $runs runs, ours and the peer's in turn
  local s b best_s="" best_b=""
  for _ in $(seq "$runs"); do
    read -r s b < <("$@")
    if [ -z "$best_s" ] || [ "$(echo "$s < $best_s" | bc -l)" = 1 ]; then best_s=$s best_b=$b; fi
  done
  echo "$best_s $best_b"
}

read -r q_s q_b < <(best run_ours quick)
read -r g_s g_b < <(best run_tar gzip)
report "backup quick" "$q_s" "$q_b" "tar -c | gzip -1" "$g_s" "$g_b"
read -r n_s n_b < <(best run_ours none)
read -r t_s t_b < <(best run_tar plain)
report "backup none" "$n_s" "$n_b" "tar -c" "$t_s" "$t_b"
