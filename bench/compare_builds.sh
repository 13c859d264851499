#!/usr/bin/env bash
# Backs up the same trees with two builds and shows whether they wrote the same: the set's
# volumes byte for byte, the log (lines that tell the time masked) and every event with what it
# carries. For a change meant to leave what the program does as it was.
#   bench/compare_builds.sh OLD_BIN NEW_BIN
# OLD_BIN and NEW_BIN are release builds' bin folders. COMPARE_TREES picks some of "large real
# small onefolder" (bench/trees.sh's trees; BENCH_MB, BENCH_SMALL_FILES, BENCH_ONEFOLDER_FILES
# size them); COMPARE_THREADS the coding threads (default "1 2 8"); COMPARE_LEVELS the
# compression levels (default "1"; 0 stores, 9 is max); COMPARE_KEY, when set, encrypts
# (a password long enough for the backup to take it).
set -euo pipefail
old=${1:?usage: $0 OLD_BIN NEW_BIN}
new=${2:?usage: $0 OLD_BIN NEW_BIN}
trees=${COMPARE_TREES:-large real small onefolder}
threads=${COMPARE_THREADS:-1 2 8}
levels=${COMPARE_LEVELS:-1}
key=${COMPARE_KEY:-}
export BENCH_MB=${BENCH_MB:-100}
work=$(mktemp -d "${BENCH_TMP:-/tmp}/vc-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tmp"
export TMP="$work/tmp"

# shellcheck source=make_tree.sh
. "$(dirname "$0")/make_tree.sh"

# run BIN OUT THREADS LEVEL: one backup into $work/set, its set, log and events moved to OUT.
run() {
  rm -rf "$work/set" "$2" && mkdir -p "$work/set" "$2"
  VINTREL_BENCH_THREADS=$3 BENCH_LOG="$work/log" BENCH_EVENTS="$2/events" \
    "$1/restore_verify_driver" backup "$work/tree" "$work/set" "$4" ${key:+"$key"} >/dev/null || true
  sed -E 's/\r$//; s/ at [0-9].*$/ at TIME/; s/^Backed up at .* per Minute$/Backed up at SPEED per Minute/' "$work/log" >"$2/log"
  mv "$work/set" "$2/set"
}

differences=0
for tree in $trees; do
  make_tree "$tree" "$work/tree" "$new" || { echo "$tree: not available here, left out"; continue; }
  for t in $threads; do
    for level in $levels; do
      run "$old" "$work/old" "$t" "$level"
      run "$new" "$work/new" "$t" "$level"
      what=""
      diff -r -q "$work/old/set" "$work/new/set" >/dev/null || what+=" set"
      cmp -s "$work/old/log" "$work/new/log" || what+=" log"
      cmp -s "$work/old/events" "$work/new/events" || what+=" events"
      volumes=$(find "$work/new/set" -type f | wc -l)
      events=$(wc -l <"$work/new/events")
      if [ "$volumes" -eq 0 ]; then
        echo "$tree, $t threads, level $level: NOTHING WRITTEN: $(head -1 "$work/new/log")"
        differences=$((differences + 1))
      elif [ -z "$what" ]; then
        echo "$tree, $t threads, level $level: the same ($volumes volumes, $(wc -l <"$work/new/log") log lines, $events events)"
      else
        echo "$tree, $t threads, level $level: DIFFERENT:$what"
        diff "$work/old/log" "$work/new/log" | head -5 || true
        diff "$work/old/events" "$work/new/events" | head -5 || true
        differences=$((differences + 1))
      fi
    done
  done
done
exit $((differences > 0))
