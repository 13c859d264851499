#!/usr/bin/env bash
# The wizard through its windows on two trees: 20,000 files in one folder and 50,000 files in
# 100 folders. Backup, catalogue read, the tick of a fully expanded tree and restore, each beside
# the engine alone; the status window's first paint and the longest stretch without a turn of the
# message loop. Runs under Xvfb when it is there, else on Qt's offscreen platform.
# BENCH_BIN is the release build's bin folder (scripts/bench sets it); BENCH_TREES replaces the
# trees (NAME:FILES:FOLDERS ...); BENCH_NO_RESTORE=1 leaves out both restores.
set -euo pipefail
bin=${BENCH_BIN:?set BENCH_BIN to the release bin folder}
[ -x "$bin/wizard_bench" ] || { echo "wizard_bench not built (no Qt): skipped"; exit 0; }
work=$(mktemp -d /tmp/vintrel-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
# shellcheck disable=SC2086
set -- ${BENCH_TREES:-}
if command -v xvfb-run >/dev/null; then
  xvfb-run -a -s "-screen 0 1024x768x24" "$bin/wizard_bench" "$work" "$@"
else
  QT_QPA_PLATFORM=offscreen "$bin/wizard_bench" "$work" "$@"
fi
