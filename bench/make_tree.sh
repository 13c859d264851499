#!/usr/bin/env bash
# Generates the benchmark tree: a few thousand files in nested folders, about two thirds text
# (real headers and documentation concatenated, so it compresses as source trees do) and one
# third random bytes (which does not compress), sizes from under 1 KB to a few MB.
# Usage: bench/make_tree.sh DEST [MEGABYTES]   (default 200 MB). Reuses DEST when it is complete.
set -euo pipefail
dest=${1:?usage: make_tree.sh DEST [MEGABYTES]}
megabytes=${2:-200}
stamp="$dest.complete-$megabytes"
[ -e "$stamp" ] && exit 0
rm -rf "$dest" "$dest".complete-*
mkdir -p "$dest"

# One text pool to cut the text files from.
pool=$(mktemp)
trap 'rm -f "$pool"' EXIT
find /usr/include /usr/share/doc -type f \( -name '*.h' -o -name '*.txt' -o -name '*.html' -o -name 'README*' \) \
  -size -2M 2>/dev/null | sort | head -4000 | xargs -r cat >"$pool" 2>/dev/null || true
if [ "$(stat -c %s "$pool")" -lt 1048576 ]; then
  yes "the quick brown fox jumps over the lazy dog 0123456789" | head -c 8388608 >"$pool"
fi
pool_size=$(stat -c %s "$pool")

budget=$((megabytes * 1048576))
total=0
i=0
seed=12345
while [ "$total" -lt "$budget" ]; do
  seed=$(( (seed * 1103515245 + 12345) % 2147483648 ))
  case $((seed % 20)) in
    0) size=$((seed % 2000000 + 200000)) ;;  # a few large files
    1|2|3|4|5) size=$((seed % 90000 + 10000)) ;;
    *) size=$((seed % 10000 + 200)) ;;
  esac
  dir="$dest/d$((i % 17))/s$((i % 5))"
  mkdir -p "$dir"
  if [ $((i % 3)) -eq 2 ]; then
    head -c "$size" /dev/urandom >"$dir/f$i.bin"
  else
    offset=$(( seed % (pool_size > size ? pool_size - size : 1) ))
    { tail -c +"$((offset + 1))" "$pool" | head -c "$size" >"$dir/f$i.txt"; } || true  # tail ends on SIGPIPE
  fi
  total=$((total + size))
  i=$((i + 1))
done
touch "$stamp"
echo "tree: $i files, $((total / 1048576)) MB in $dest"
