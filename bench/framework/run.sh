#!/usr/bin/env bash
# Runs the framework benchmarks against a build folder and prints their figures:
#   bench/framework/run.sh build/test
# Without a DISPLAY it starts an Xvfb of its own.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:?usage: run.sh <build dir>}" && pwd)"
app="$build/src/shell/halvanth-desktop"
minimal="$build/bench/framework/halvanth_bench_minimal_webview"
xvfb_pid=""
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  display_file="$(mktemp)"
  exec 3>"$display_file"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  exec 3>&-
  for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
  export DISPLAY=":$(head -n1 "$display_file")"
  rm -f "$display_file"
fi
export NO_AT_BRIDGE=1
node "$here/invoke_roundtrip.mjs" "$app" "$minimal"
node "$here/dropped_file.mjs" "$app" "$minimal"
node "$here/startup_ratio.mjs" "$app" "$minimal"
