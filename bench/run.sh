#!/usr/bin/env bash
# Speed and memory of kromt beside cat on the same files.
#   bench/run.sh [SIZE_MIB] [RUNS]     (defaults: 256 MiB, 5 runs)
# Builds the release preset, generates three inputs in a scratch directory
# and prints, per input, the median wall time of `kromt IN OUT`, of
# `cat IN > OUT` and of a read/write copy (`dd bs=128K`), kromt's ratio to
# each, and kromt's peak resident memory. A GNU cat that copies in the
# kernel (copy_file_range) never brings the bytes into the process, which
# no program that has to look at every byte can match; the dd copy is the
# floor for one that reads and writes them.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
size_mib=${1:-256}
runs=${2:-5}
cmake --preset release >/dev/null
cmake --build --preset release --target kromt kromt_bench_gen >/dev/null
kromt=$top/build/release/filter/kromt
gen=$top/build/release/bench/kromt_bench_gen
work=$(mktemp -d "${TMPDIR:-/tmp}/kromt-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
median() { sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

# Wall seconds of one run of a copy command (run_* below), each starting
# with no output file; kromt's run leaves its peak RSS in $work/rss.
timed() {
  rm -f "$work/out"
  local t0 t1
  t0=$(now)
  "$@"
  t1=$(now)
  echo "$t1 - $t0" | bc
}
run_kromt() { /usr/bin/time -f %M -o "$work/rss" "$kromt" "$1" "$work/out" >/dev/null </dev/null; }
run_cat() { cat "$1" >"$work/out"; }
run_dd() { dd if="$1" of="$work/out" bs=128K status=none; }

# How cat copies here, when strace can tell.
cat_mechanism() {
  printf 'x' >"$work/probe"
  local calls=""
  if command -v strace >/dev/null; then
    calls=$(strace -e trace=copy_file_range cat "$work/probe" 2>&1 >"$work/probe.out" || true)
  fi
  if grep -q '^copy_file_range.* = 1$' <<<"$calls"; then
    echo "cat copies in the kernel (copy_file_range)"
  else
    echo "cat copies through read and write (or strace is missing)"
  fi
}

cat_mechanism
printf '%-9s %9s %9s %7s %9s %8s %12s\n' input kromt_s cat_s ratio dd_s ratio_dd peak_rss
for kind in typical plain oneline; do
  in=$work/$kind.pcb
  "$gen" "$kind" $((size_mib << 20)) >"$in"
  cat "$in" >/dev/null  # in the page cache for both
  k=$(for _ in $(seq "$runs"); do timed run_kromt "$in"; done | median)
  rss=$(cat "$work/rss")
  c=$(for _ in $(seq "$runs"); do timed run_cat "$in"; done | median)
  d=$(for _ in $(seq "$runs"); do timed run_dd "$in"; done | median)
  ratio=$(echo "scale=2; $k / $c" | bc)
  ratio_dd=$(echo "scale=2; $k / $d" | bc)
  printf '%-9s %9.3f %9.3f %7s %9.3f %8s %8d KiB\n' "$kind" "$k" "$c" "$ratio" "$d" "$ratio_dd" "$rss"
  rm -f "$in"
done
