#!/usr/bin/env bash
# System calls per file of a quick backup, a redirected restore and a verify of many small files,
# counted with strace -c (every thread followed), beside those of tar -c | gzip -1, tar -xzf and
# diff -r.
# BENCH_SMALL_FILES files of 0.2 to 3 KB in 100 folders (50,000 by default).
# BENCH_BIN is the release build's bin folder (scripts/bench sets it).
set -euo pipefail
bin=${BENCH_BIN:?set BENCH_BIN to the release bin folder}
files=${BENCH_SMALL_FILES:-50000}
if ! command -v strace >/dev/null; then
  echo "syscalls: strace is not installed, left out"
  exit 0
fi
work=$(mktemp -d "${BENCH_TMP:-/tmp}/vintrel-syscalls-XXXXXX")
trap 'rm -rf "$work"' EXIT
"$bin/backup_bench" small "$work/tree" "$files" 100 >/dev/null
mkdir -p "$work/set" "$work/out" "$work/untar"
tar -C "$work" -cf - tree | gzip -1 >"$work/tree.tar.gz"

# count NAME COMMAND... -> strace's table for COMMAND as calls per file, most frequent first
count() {
  local name=$1
  shift
  strace -f -c -o "$work/$name.strace" "$@" >/dev/null
  # strace's columns: % time, seconds, usecs/call, calls, [errors,] syscall
  awk '$1 ~ /^[0-9.]+$/ && $NF != "total" { print $4, $NF }' "$work/$name.strace" | sort -k1,1nr |
    awk -v n="$files" -v job="$name" '
      { total += $1; if ($1 / n >= 0.05) list = list sprintf(" %s %.1f", $2, $1 / n) }
      END { printf "%-18s %5.1f per file:%s\n", job, total / n, list }'
}

echo "$files files of 0.2 to 3 KB in 100 folders"
count "backup (quick)" "$bin/restore_verify_driver" backup "$work/tree" "$work/set" 1
count "restore" "$bin/restore_verify_driver" restore "$work/set" "$work/out"
count "tar -c | gzip -1" sh -c "tar -C '$work' -cf - tree | gzip -1 >'$work/out.tar.gz'"
count "tar -xzf" tar -C "$work/untar" -xzf "$work/tree.tar.gz"
# The verify's scratch file in the work folder, apart from other runs'.
count "verify" env TMP="$work" "$bin/restore_verify_driver" verify "$work/set"
count "diff -r" diff -r "$work/tree" "$work/untar/tree"
