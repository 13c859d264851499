#!/usr/bin/env bash
# Backup, restore and verify on four trees, each job beside its peer in the same run:
#   backup quick  vs  tar -c | gzip -1        backup max  vs  tar -c | gzip -9 (large tree)
#   restore       vs  tar -xzf                verify      vs  diff -r against the unpacked copy
# Trees: the generated large-file tree (BENCH_MB megabytes), a copy of /usr/include and
# /usr/share/doc when present, BENCH_SMALL_FILES files of 0.2 to 3 KB in 100 folders, and
# BENCH_ONEFOLDER_FILES such files in one folder, and twice as many in one folder (to see that
# a folder's cost grows linearly). BENCH_TREES picks some of "large real small onefolder
# onefolder2x"; BENCH_MAX_TREES the trees that also run the max backup.
# Each command runs BENCH_RUNS times, ours and the peer's in turn; the medians count.
# BENCH_THREADS sets the engine's coding threads (default: one per core).
# BENCH_BIN is the release build's bin folder (scripts/bench sets it). A benchmark, never a test.
set -euo pipefail
bin=${BENCH_BIN:?set BENCH_BIN to the release bin folder}
runs=${BENCH_RUNS:-3}
trees=${BENCH_TREES:-large real small onefolder onefolder2x}
max_trees=${BENCH_MAX_TREES:-large}
export VINTREL_BENCH_THREADS=${BENCH_THREADS:-}
# A short work folder: a stored path keeps 128 characters, and the real tree runs deep.
work=$(mktemp -d "${BENCH_TMP:-/tmp}/vb-XXXXXX")
trap 'rm -rf "$work"' EXIT
# Verify's scratch file lives in TMP; a test suite running beside the bench must not share it.
mkdir -p "$work/tmp"
export TMP="$work/tmp"

now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# timed PREPARE COMMAND... -> seconds of COMMAND alone; PREPARE runs untimed before it.
timed() {
  local prep=$1 t0 t1 rc=0
  shift
  $prep
  t0=$(now)
  "$@" >/dev/null 2>"$work/stderr" || rc=$?
  t1=$(now)
  if [ "$rc" != 0 ]; then
    echo "  ($* ended with $rc: $(head -c 200 "$work/stderr"))" >&2
    echo "$*" >>"$work/failures"
  fi
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f\n", b - a }'
}

# compare LABEL PREP_OURS OURS_FN PREP_PEER PEER_FN PEER_LABEL: alternating runs, medians, ratio.
results=()
compare() {
  local label=$1 prep_o=$2 ours=$3 prep_p=$4 peer=$5 peer_label=$6 o=() p=() mo mp
  for _ in $(seq "$runs"); do
    o+=("$(timed "$prep_o" "$ours")")
    p+=("$(timed "$prep_p" "$peer")")
  done
  mo=$(printf '%s\n' "${o[@]}" | median)
  mp=$(printf '%s\n' "${p[@]}" | median)
  local line
  line=$(awk -v t="$tree" -v l="$label" -v o="$mo" -v pl="$peer_label" -v p="$mp" 'BEGIN {
    printf "%-12s %-14s %8.2f s   %-18s %8.2f s   %6.2fx", t, l, o, pl, p, (p > 0 ? o / p : 0) }')
  echo "$line"
  results+=("$line")
  seconds["$tree $label"]=$mo
}
declare -A seconds

nothing() { :; }
clear_set() { rm -rf "$work/set" && mkdir -p "$work/set"; }
clear_tar() { rm -f "$work/out.tar.gz"; }
clear_out() { rm -rf "$work/out" && mkdir -p "$work/out"; }
clear_untar() { rm -rf "$work/untar" && mkdir -p "$work/untar"; }

backup_quick() { "$bin/restore_verify_driver" backup "$work/tree" "$work/set" 1; }
backup_max() { "$bin/restore_verify_driver" backup "$work/tree" "$work/set" 9; }
# Our volume is made durable when it is closed; tar's output file is made so too.
tar_gzip1() { tar -C "$work" -cf - tree | gzip -1 >"$work/out.tar.gz" && sync "$work/out.tar.gz"; }
tar_gzip9() { tar -C "$work" -cf - tree | gzip -9 >"$work/out.tar.gz" && sync "$work/out.tar.gz"; }
restore_ours() { "$bin/restore_verify_driver" restore "$work/set" "$work/out"; }
restore_tar() { tar -C "$work/untar" -xzf "$work/tree.tar.gz"; }
verify_ours() { "$bin/restore_verify_driver" verify "$work/set"; }
verify_diff() { diff -r "$work/tree" "$work/untar/tree"; }

# shellcheck source=make_tree.sh
. "$(dirname "$0")/make_tree.sh"

echo "runs: $runs (medians of alternating runs); coding threads: ${BENCH_THREADS:-one per core}"
printf "%-12s %-14s %10s   %-18s %10s   %7s\n" tree job ours peer "" ours/peer
for tree in $trees; do
  if ! make_tree "$tree" "$work/tree" "$bin"; then
    echo "$tree: not available here, left out"
    continue
  fi
  files=$(find "$work/tree" -type f | wc -l)
  size=$(du -sm "$work/tree" | cut -f1)
  echo "-- $tree: $files files, $size MB"
  # A stored path keeps 128 characters; a longer one is cut, and verify finds the cut name
  # missing (result 98). Deep trees below a long work folder meet this.
  long=$(find "$work/tree" -type f | awk 'length($0) + 2 > 128 { n++ } END { print n + 0 }')
  [ "$long" = 0 ] || echo "   ($long paths are longer than 128 characters: cut in the set, so verify ends with 98)"
  tar -C "$work" -cf - tree | gzip -1 >"$work/tree.tar.gz"
  sync  # the new tree's dirty pages would otherwise be written during someone's timed run
  find "$work/tree" -type f -exec cat {} + >/dev/null  # warm the page cache for everyone

  compare "backup quick" clear_set backup_quick clear_tar tar_gzip1 "tar -c | gzip -1"
  case " $max_trees " in
    *" $tree "*)
      compare "backup max" clear_set backup_max clear_tar tar_gzip9 "tar -c | gzip -9"
      clear_set
      backup_quick >/dev/null || true ;;  # the restore and verify read a quick set
  esac
  compare "restore" clear_out restore_ours clear_untar restore_tar "tar -xzf"
  restored=$(find "$work/out" -type d -name tree -print -quit)
  if [ -z "$restored" ] || ! diff -r "$work/tree" "$restored" >/dev/null 2>&1; then
    echo "  (the restored tree differs from the source)"
  fi
  compare "verify" nothing verify_ours nothing verify_diff "diff -r"
done

echo
echo "== summary (ours / peer, wall time, medians of $runs)"
printf '%s\n' "${results[@]}"
if [ -n "${seconds[onefolder restore]:-}" ] && [ -n "${seconds[onefolder2x restore]:-}" ]; then
  awk -v a="${seconds[onefolder restore]}" -v b="${seconds[onefolder2x restore]}" 'BEGIN {
    printf "one folder, twice the files: restore takes %.2fx the time (linear: 2x)\n", (a > 0 ? b / a : 0) }'
fi
[ ! -s "$work/failures" ] || echo "($(wc -l <"$work/failures") runs ended with a non-zero status; see above)"
