#!/bin/sh
# Runs one libFuzzer target for $HALVANTH_FUZZ_SECONDS (default 10) seconds on a fresh copy of
# its committed seed corpus, so the run never writes into the source tree.
# Usage: run_fuzz_target.sh BINARY SEED_CORPUS WORK_DIR RSS_LIMIT_MB INPUT_TIMEOUT
set -eu
binary="$1" seeds="$2" work="$3" rss="$4" input_timeout="$5"
rm -rf "$work"
mkdir -p "$work/corpus"
cp -R "$seeds/." "$work/corpus/"
# The sanitizer keeps freed blocks aside to catch late uses; its default 256 MB of them would
# count against every target's own bound once a few seconds of inputs have run, so the run keeps
# 64 MB, plenty for inputs of a few kilobytes.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=64"
exec "$binary" -max_total_time="${HALVANTH_FUZZ_SECONDS:-10}" -rss_limit_mb="$rss" \
  -timeout="$input_timeout" -artifact_prefix="$work/" -print_final_stats=1 "$work/corpus"
