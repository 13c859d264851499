#!/usr/bin/env bash
# Restore and verify of the benchmark tree, measured beside tar and diff in the same run:
#   restore (quick compression set)  vs  tar -xzf of a gzip'd tar of the same tree
#   verify                           vs  diff -r of the tree and a restored copy
# BENCH_BIN: folder of the built programs (scripts/bench sets it); BENCH_MB: tree size in MB
# (default 200); BENCH_DIR: working folder (default a fresh one in /tmp, removed afterwards).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin=${BENCH_BIN:-$here/../build-release/bin}
driver="$bin/restore_verify_driver"
[ -x "$driver" ] || { echo "missing $driver (build first)"; exit 1; }
megabytes=${BENCH_MB:-200}
work=${BENCH_DIR:-$(mktemp -d /tmp/vintrel-bench-XXXXXX)}
[ -n "${BENCH_DIR:-}" ] || trap 'rm -rf "$work"' EXIT
mkdir -p "$work"

"$here/make_tree.sh" "$work/tree" "$megabytes"
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# Inputs, untimed: the set and the tarball.
rm -rf "$work/set" && mkdir -p "$work/set"
"$driver" backup "$work/tree" "$work/set" 1 >/dev/null
tar -C "$work" -czf "$work/tree.tar.gz" tree
sync

rm -rf "$work/out" "$work/tar-out" && mkdir -p "$work/out" "$work/tar-out"
t0=$(now); "$driver" restore "$work/set" "$work/out" >/dev/null; t1=$(now)
tar -C "$work/tar-out" -xzf "$work/tree.tar.gz"; t2=$(now)
restore=$(elapsed "$t0" "$t1"); untar=$(elapsed "$t1" "$t2")

t0=$(now); "$driver" verify "$work/set" >/dev/null; t1=$(now)
diff -r "$work/tree" "$work/tar-out/tree" >/dev/null; t2=$(now)
verify=$(elapsed "$t0" "$t1"); differ=$(elapsed "$t1" "$t2")

# The restored copy must be the tree itself.
restored=$(find "$work/out" -type f | head -1)
[ -n "$restored" ] || { echo "restore wrote nothing"; exit 1; }
diff -r "$work/tree" "$(dirname "$(find "$work/out" -type d -name tree | head -1)")/tree" >/dev/null \
  || { echo "restored tree differs"; exit 1; }

size=$(du -sm "$work/tree" | cut -f1)
printf 'tree %s MB, set %s MB, tar.gz %s MB\n' "$size" "$(du -sm "$work/set" | cut -f1)" \
  "$(du -sm "$work/tree.tar.gz" | cut -f1)"
printf '%-28s %8.2f s   %-16s %8.2f s   ratio %s\n' "restore (quick set)" "$restore" "tar -xzf" "$untar" \
  "$(ratio "$restore" "$untar")"
printf '%-28s %8.2f s   %-16s %8.2f s   ratio %s\n' "verify" "$verify" "diff -r" "$differ" \
  "$(ratio "$verify" "$differ")"
