# The bench trees, for bench/trees.sh and bench/compare_builds.sh (sourced, not run).
# make_tree NAME DIR BIN: fills DIR (emptied first) with tree NAME, using BIN's backup_bench;
# false when the tree cannot be made here. Sizes: BENCH_MB (large, default 300),
# BENCH_SMALL_FILES (small, 50000), BENCH_ONEFOLDER_FILES (onefolder, 20000; onefolder2x twice).
make_tree() {
  local name=$1 dir=$2 bin=$3
  rm -rf "$dir" && mkdir -p "$dir"
  case $name in
    large) "$bin/backup_bench" generate "$dir" "${BENCH_MB:-300}" >/dev/null ;;
    real)
      [ -d /usr/include ] && [ -d /usr/share/doc ] || return 1
      cp -a /usr/include "$dir/include" && cp -a /usr/share/doc "$dir/doc" || return 1
      # A set holds regular files only, and a relative link copied out of /usr can dangle,
      # which makes diff -r fail: the copy keeps no links and no folders left empty, so the
      # restored tree equals it.
      find "$dir" -type l -delete && find "$dir" -mindepth 1 -type d -empty -delete ;;
    small) "$bin/backup_bench" small "$dir" "${BENCH_SMALL_FILES:-50000}" 100 >/dev/null ;;
    onefolder) "$bin/backup_bench" small "$dir" "${BENCH_ONEFOLDER_FILES:-20000}" 1 >/dev/null ;;
    onefolder2x) "$bin/backup_bench" small "$dir" $((2 * ${BENCH_ONEFOLDER_FILES:-20000})) 1 >/dev/null ;;
    *) echo "unknown tree $name" >&2; return 1 ;;
  esac
}
