#!/usr/bin/env bash
# Restore and verify of the benchmark tree, measured beside tar and diff in the same run:
#   restore of a quick-compression set  vs  tar -xzf of a gzip'd tar of the same tree
#   verify of that set                  vs  diff -r of the tree and an unpacked copy
# BENCH_BIN is the release build's bin folder (scripts/bench sets it). BENCH_MB sets the tree size,
# BENCH_RUNS how often each command runs (the fastest run counts).
set -euo pipefail
bin=${BENCH_BIN:?set BENCH_BIN to the release bin folder}
mb=${BENCH_MB:-300}
runs=${BENCH_RUNS:-3}
work=$(mktemp -d /tmp/vintrel-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree" "$work/set"

# The backup benchmark's tree, its set made by a backup with quick compression, and a tarball.
bytes=$("$bin/backup_bench" generate "$work/tree" "$mb")
files=$(find "$work/tree" -type f | wc -l)
"$bin/restore_verify_driver" backup "$work/tree" "$work/set" 1 >/dev/null
tar -C "$work" -czf "$work/tree.tar.gz" tree
find "$work/tree" -type f -exec cat {} + >/dev/null  # warm the page cache for everyone

now() { date +%s.%N; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
best() {  # command... -> the fastest of $runs runs, in seconds
  local best_s="" s t0 t1
  for _ in $(seq "$runs"); do
    t0=$(now)
    "$@" >/dev/null
    t1=$(now)
    s=$(secs "$t0" "$t1")
    if [ -z "$best_s" ] || awk -v a="$s" -v b="$best_s" 'BEGIN { exit !(a < b) }'; then best_s=$s; fi
  done
  echo "$best_s"
}

restore_ours() { rm -rf "$work/out" && mkdir "$work/out" && "$bin/restore_verify_driver" restore "$work/set" "$work/out"; }
restore_tar() { rm -rf "$work/untar" && mkdir "$work/untar" && tar -C "$work/untar" -xzf "$work/tree.tar.gz"; }
verify_ours() { "$bin/restore_verify_driver" verify "$work/set"; }
verify_diff() { diff -r "$work/tree" "$work/untar/tree"; }

r_ours=$(best restore_ours)
r_tar=$(best restore_tar)
# Both restored copies are the tree itself.
restored=$(dirname "$(find "$work/out" -type d -name tree -print -quit)")/tree
diff -r "$work/tree" "$restored" >/dev/null || { echo "the restored tree differs"; exit 1; }
diff -r "$work/tree" "$work/untar/tree" >/dev/null || { echo "the unpacked tree differs"; exit 1; }
v_ours=$(best verify_ours)
v_diff=$(best verify_diff)

printf 'tree: %d MB in %d files; set %s MB, tar.gz %s MB; best of %d runs\n' "$((bytes / 1048576))" "$files" \
  "$(du -sm "$work/set" | cut -f1)" "$(du -sm "$work/tree.tar.gz" | cut -f1)" "$runs"
report() {  # label ours peer_label peer
  awk -v l="$1" -v o="$2" -v pl="$3" -v p="$4" -v mb="$((bytes / 1048576))" 'BEGIN {
    printf "%-22s %7.2f s %8.1f MB/s\n", l, o, mb / o
    printf "%-22s %7.2f s %8.1f MB/s\n", pl, p, mb / p
    printf "%-22s %.2fx the peer'"'"'s time\n", "  ours/peer", o / p }'
}
report "restore (quick set)" "$r_ours" "tar -xzf" "$r_tar"
report "verify (quick set)" "$v_ours" "diff -r" "$v_diff"
