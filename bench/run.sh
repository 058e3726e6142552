#!/usr/bin/env bash
# Speed and memory of kromt beside cat on the same files.
#   bench/run.sh [SIZE_MIB] [RUNS]     (defaults: 256 MiB, 15 runs)
# Builds the release preset, generates three inputs in a scratch directory
# and prints, per input, the median wall time of `kromt IN OUT` with the
# kernel chosen at start (the best this machine runs), its ratio to
# `cat IN > OUT`, the ratio of every other kernel this machine runs
# (forced with KROMT_KERNEL), the median of cat, that of a plain read/write
# copy through 1 MiB blocks (`dd bs=1M`: the floor for a program that has to
# look at every byte; a GNU cat that copies in the kernel never brings the
# bytes into the process) and kromt's peak resident memory. Every command
# starts with no output file. The runs of all commands are interleaved, so
# a busy machine slows them alike.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
size_mib=${1:-256}
runs=${2:-15}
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
run_kromt() {
  KROMT_KERNEL=$2 /usr/bin/time -f %M -o "$work/rss" "$kromt" "$1" "$work/out" >/dev/null </dev/null
}
run_cat() { cat "$1" >"$work/out"; }
run_dd() { dd if="$1" of="$work/out" bs=1M status=none; }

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

kernels=$("$gen" kernels)  # the one chosen at start last
best=${kernels##* }
others=$(tr ' ' '\n' <<<"$kernels" | grep -vx "$best" | tac | tr '\n' ' ')
cat_mechanism
echo "processor: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'); kernels: $kernels"
echo "median of $runs runs, $size_mib MiB inputs in the page cache; ratios are to cat"
header=$(printf '%-8s %8s %6s' input "$best" ratio)
for k in $others; do header+=$(printf ' %7s' "$k"); done
header+=$(printf ' %8s %8s %6s %10s' cat_s copy_s ratio peak_rss)
echo "$header"
for kind in typical plain oneline; do
  in=$work/$kind.pcb
  "$gen" "$kind" $((size_mib << 20)) >"$in"
  cat "$in" >/dev/null  # in the page cache for all
  for k in $kernels; do : >"$work/t.$k"; done
  : >"$work/t.cat"
  : >"$work/t.dd"
  for _ in $(seq "$runs"); do
    for k in $kernels; do timed run_kromt "$in" "$k" >>"$work/t.$k"; done
    cp "$work/rss" "$work/rss.best"  # the chosen kernel runs last
    timed run_cat "$in" >>"$work/t.cat"
    timed run_dd "$in" >>"$work/t.dd"
  done
  c=$(median <"$work/t.cat")
  d=$(median <"$work/t.dd")
  k=$(median <"$work/t.$best")
  line=$(printf '%-8s %8.3f %6.2f' "$kind" "$k" "$(echo "$k / $c" | bc -l)")
  for o in $others; do
    line+=$(printf ' %7.2f' "$(echo "$(median <"$work/t.$o") / $c" | bc -l)")
  done
  line+=$(printf ' %8.3f %8.3f %6.2f %6d KiB' "$c" "$d" "$(echo "$d / $c" | bc -l)" \
    "$(cat "$work/rss.best")")
  echo "$line"
  rm -f "$in"
done
