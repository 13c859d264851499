#!/usr/bin/env bash
# Restores onto a FAT image mounted through Debian's fusefat, whose renames damage a folder past
# about 30 files: a fresh restore of a folder of many files brings each back whole, a restore
# over them leaves every one as it is and says so, a Newer and New restore brings back the
# missing ones, nothing hidden or partial is left, and fsck finds the image clean.
#   fusefat_restore.sh DRIVER   (the restore_verify_driver binary)
# Exits 77 (skipped) where fusefat, mkfs.vfat or /dev/fuse is missing.
set -uo pipefail
driver=${1:?usage: $0 DRIVER}
for tool in fusefat mkfs.vfat fsck.vfat fusermount; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
[ -c /dev/fuse ] || { echo "SKIP: no /dev/fuse"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/fusefat-XXXXXX")
mnt=$work/mnt
mounted=0
cleanup() {
  if [ "$mounted" = 1 ]; then fusermount -u "$mnt" 2>/dev/null || fusermount -uz "$mnt" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

# A folder of 120 files with long names, and a second one of a few.
mkdir -p "$work/src/many" "$work/src/few" "$work/set" "$mnt"
# Real headers where the machine has them, in the folder's order, else made ones.
headers=(/usr/include/linux/*.h)
for i in $(seq 1 120); do
  if [ -f "${headers[$((i + 9))]:-}" ]; then
    cp "${headers[$((i + 9))]}" "$work/src/many/"
  else
    seq "$i" $((i * 37)) > "$work/src/many/header_with_a_long_name_$i.h"
  fi
done
for i in 1 2 3 4 5; do seq 1 $((i * 1000)) > "$work/src/few/file$i.log"; done
files=125
"$driver" backup "$work/src" "$work/set" 9 >/dev/null || fail "the backup did not end with 0"

truncate -s 64M "$work/img"
mkfs.vfat -F 16 "$work/img" >/dev/null || fail "mkfs.vfat"
timeout 20 fusefat -o rw+ "$work/img" "$mnt" >/dev/null 2>&1 || { echo "SKIP: fusefat cannot mount here"; exit 77; }
mounted=1
out=$mnt/out${work}/src

# restore MODE NAME: one restore into the mount, its log in $work/NAME.log.
restore() {
  BENCH_LOG=$work/$2.log VINTREL_BENCH_RESTORE_MODE=$1 timeout 120 "$driver" restore "$work/set" "$mnt/out" \
    >"$work/$2.out" 2>&1
  local rc=$?
  [ "$rc" = 124 ] && fail "$2: the restore did not end within two minutes"
  [ "$rc" = 0 ] || { cat "$work/$2.out"; fail "$2: the restore ended with $rc"; }
}
count() { grep -c "$1" "$work/$2.log"; }
clean() {
  local hidden partials
  hidden=$(find "$mnt" -name '.fuse_hidden*' | wc -l)
  partials=$(find "$mnt" -name '.~*' | wc -l)
  [ "$hidden" = 0 ] || fail "$1: $hidden .fuse_hidden files"
  [ "$partials" = 0 ] || fail "$1: $partials partial files left"
  diff -r "$work/src" "$out" >"$work/$1.diff" 2>&1 || { head -5 "$work/$1.diff"; fail "$1: the restored tree differs"; }
}

restore all fresh
[ "$(count 'successfully restored' fresh)" = "$files" ] || fail "fresh: not every file was restored"
[ "$(count '^Error' fresh)" = 0 ] || fail "fresh: error lines"
clean fresh

# Over the files: renames would damage the folder, so each stays, with its line.
restore all over
[ "$(count '^Error (File I/O error (#50)' over)" = "$files" ] || fail "over: not every file has its line"
clean over

gone=("$out"/many/*)
rm "${gone[6]}" "${gone[98]}" \
   "$out/few/file2.log"
restore newerandnew missing
[ "$(count 'successfully restored' missing)" = 3 ] || fail "missing: not the 3 missing files"
[ "$(count '^Error' missing)" = 0 ] || fail "missing: error lines"
clean missing

fusermount -u "$mnt" || fail "the mount would not come off"
mounted=0
fsck.vfat -n "$work/img" >"$work/fsck" 2>&1 || { cat "$work/fsck"; fail "fsck.vfat found faults"; }
echo "fusefat restores: $files files fresh, over and missing; fsck clean"
