#!/usr/bin/env bash
# Runs every fuzz target for a bounded time and fails on the first finding.
#   fuzz/run.sh [SECONDS_PER_TARGET] [EXTRA_SEED_DIR...]     (default: 20 s)
# Builds the fuzz preset (clang with libFuzzer), starts each target from its
# corpus in fuzz/corpus/ (the file targets also from samples/ and any extra
# seed directories), and keeps what it finds out of the repository: new
# inputs go to a scratch directory, a failing input to build/fuzz/findings/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
shift || true
extra=()
for dir in "$@"; do extra+=("$(cd "$dir" && pwd)"); done

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null
bin=$top/build/fuzz/fuzz
findings=$top/build/fuzz/findings
mkdir -p "$findings"
work=$(mktemp -d "${TMPDIR:-/tmp}/kromt-fuzz-XXXXXX")
trap 'rm -rf "$work"' EXIT
# A target that stops early leaves its scratch files here, not in /tmp.
mkdir -p "$work/tmp"
export TMPDIR=$work/tmp

# target, its corpus folder, whether whole files make good seeds
targets=("reduce_fuzz reduce files" "text_stream_fuzz text_stream files"
         "path_fuzz path names" "args_fuzz args names")
failed=0
for entry in "${targets[@]}"; do
  read -r target corpus kind <<<"$entry"
  seeds=("$top/fuzz/corpus/$corpus")
  if [ "$kind" = files ]; then seeds+=("$top/samples" "${extra[@]}"); fi
  mkdir -p "$work/$corpus"
  log=$work/$target.log
  # Absolute paths: a target may change its current directory.
  if "$bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
      -artifact_prefix="$findings/$target-" -print_final_stats=1 \
      "$work/$corpus" "${seeds[@]}" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "$target: ${runs:-?} inputs in ${seconds} s, no finding"
  else
    failed=1
    echo "$target: FINDING"
    grep -E "broken promise|ERROR|SUMMARY|Test unit written" "$log" || tail -n 30 "$log"
  fi
done
exit "$failed"
