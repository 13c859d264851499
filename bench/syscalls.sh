#!/usr/bin/env bash
# System calls per file of a quick backup, a redirected restore and a verify, counted with
# strace -c (every thread followed), beside those of tar -c | gzip -1, tar -xzf and diff -r.
# Trees (bench/make_tree.sh): small (BENCH_SMALL_FILES files of 0.2 to 3 KB in 100 folders,
# 50,000 by default) and, where /usr/include and /usr/share/doc are there, a copy of them (real).
# Each tree's verify is counted twice: on a set whose files still carry their archive marks, and
# on one written by a second full backup, after the first had cleared them, so that every entry
# is stored without the archive attribute.
# BENCH_BIN is the release build's bin folder (scripts/bench sets it).
set -euo pipefail
bin=${BENCH_BIN:?set BENCH_BIN to the release bin folder}
if ! command -v strace >/dev/null; then
  echo "syscalls: strace is not installed, left out"
  exit 0
fi
. "$(dirname "$0")/make_tree.sh"
work=$(mktemp -d "${BENCH_TMP:-/tmp}/vintrel-syscalls-XXXXXX")
trap 'rm -rf "$work"' EXIT

# count NAME FILES COMMAND... -> strace's table for COMMAND as calls per file, most frequent first
count() {
  local name=$1 files=$2
  shift 2
  strace -f -c -o "$work/strace.out" "$@" >/dev/null
  # strace's columns: % time, seconds, usecs/call, calls, [errors,] syscall
  awk '$1 ~ /^[0-9.]+$/ && $NF != "total" { print $4, $NF }' "$work/strace.out" | sort -k1,1nr |
    awk -v n="$files" -v job="$name" '
      { total += $1; if ($1 / n >= 0.05) list = list sprintf(" %s %.1f", $2, $1 / n) }
      END { printf "%-30s %5.1f per file:%s\n", job, total / n, list }'
}

for tree in small real; do
  dir="$work/$tree"
  if ! make_tree "$tree" "$dir/tree" "$bin"; then
    echo "$tree: the tree cannot be made here, left out"
    continue
  fi
  files=$(find "$dir/tree" -type f | wc -l)
  mkdir -p "$dir/set" "$dir/cleared" "$dir/out" "$dir/untar"
  tar -C "$dir" -cf - tree | gzip -1 >"$dir/tree.tar.gz"
  echo "$tree: $files files"
  count "backup (quick)" "$files" "$bin/restore_verify_driver" backup "$dir/tree" "$dir/set" 1
  count "restore" "$files" "$bin/restore_verify_driver" restore "$dir/set" "$dir/out"
  count "tar -c | gzip -1" "$files" sh -c "tar -C '$dir' -cf - tree | gzip -1 >'$dir/out.tar.gz'"
  count "tar -xzf" "$files" tar -C "$dir/untar" -xzf "$dir/tree.tar.gz"
  # The verify's scratch file in the work folder, apart from other runs'.
  count "verify" "$files" env TMP="$work" "$bin/restore_verify_driver" verify "$dir/set"
  VINTREL_BENCH_RESET_ARCHIVE=1 "$bin/restore_verify_driver" backup "$dir/tree" "$dir/cleared" 1 >/dev/null
  rm -f "$dir/cleared/"*
  VINTREL_BENCH_RESET_ARCHIVE=1 "$bin/restore_verify_driver" backup "$dir/tree" "$dir/cleared" 1 >/dev/null
  count "verify (marks cleared before)" "$files" env TMP="$work" "$bin/restore_verify_driver" verify "$dir/cleared"
  count "diff -r" "$files" diff -r "$dir/tree" "$dir/untar/tree"
  rm -rf "$dir"
done
