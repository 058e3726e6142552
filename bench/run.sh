#!/usr/bin/env bash
# Speed and memory of kromt beside cat on the same files.
#   bench/run.sh [SIZE_MIB] [RUNS]     (defaults: 256 MiB, 15 runs)
# Builds the release preset, makes the inputs in a scratch directory and
# prints, per input, the median wall time of `kromt IN OUT` with the kernel
# chosen at start (the best this machine runs), its ratio to `cat IN > OUT`,
# the ratio of every other kernel this machine runs (forced with
# KROMT_KERNEL), the median of cat, that of a plain read/write copy through
# 1 MiB blocks (`dd bs=1M`: the floor for a program that has to look at
# every byte; a GNU cat that copies in the kernel never brings the bytes into
# the process) and kromt's peak resident memory (the most of three runs
# apart from the timed ones). Every command starts with no output file.
# The runs of all commands are interleaved, each round in another order, so
# a busy machine slows them alike.
# The inputs: typical, plain and one-line generated text; dense text, nearly
# every byte part of a code or of something like one; real display files
# (samples/ and the folder KROMT_SAMPLES, by default ../shared/samples, each
# cut before its Ctrl-Z, again and again to the size); and 400 small files
# of 2-40 KB cut from the real text, each command run once per file in a
# shell loop (its row gives the loop's time). Below the table: for each
# input and kernel, the blocks with codes the kernel decided and those it
# handed to the byte-wise road.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
size_mib=${1:-256}
runs=${2:-15}
samples=${KROMT_SAMPLES:-$top/../shared/samples}
cmake --preset release >/dev/null
cmake --build --preset release --target kromt kromt_bench_gen >/dev/null
kromt=$top/build/release/filter/kromt
gen=$top/build/release/bench/kromt_bench_gen
work=$(mktemp -d "${TMPDIR:-/tmp}/kromt-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
median() { sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

# Wall seconds of one run of a copy command (run_* below), each starting
# with no output file (and an empty folder for the small files).
timed() {
  rm -rf "$work/out" "$work/outs"
  mkdir "$work/outs"
  local t0 t1
  t0=$(now)
  "$@"
  t1=$(now)
  echo "$t1 - $t0" | bc
}
# kromt runs alone in the timed runs: run under /usr/bin/time it would pay
# for starting that program too (2.5 ms here, which cat does not pay).
run_kromt() { KROMT_KERNEL=$2 "$kromt" "$1" "$work/out" >/dev/null </dev/null; }
# The most memory kromt took with the kernel chosen at start, over three
# runs of its own (not timed), in KiB.
peak_rss() {
  local most=0 rss
  for _ in 1 2 3; do
    rm -f "$work/out"
    /usr/bin/time -f %M -o "$work/rss" "$kromt" "$1" "$work/out" >/dev/null </dev/null
    rss=$(tail -n 1 "$work/rss")
    ((rss > most)) && most=$rss
  done
  echo "$most"
}
run_cat() { cat "$1" >"$work/out"; }
run_dd() { dd if="$1" of="$work/out" bs=1M status=none; }
# The small files: one run of the command per file. The kernel's variable
# is set once for the loop: set on each command, the shell builds a new
# environment for every run (20-40 us), which cat's runs do not pay.
each_kromt() {
  local f
  export KROMT_KERNEL=$2
  for f in "$1"/*; do
    "$kromt" "$f" "$work/outs/${f##*/}" >/dev/null </dev/null
  done
  unset KROMT_KERNEL
}
each_cat() {
  local f
  for f in "$1"/*; do cat "$f" >"$work/outs/${f##*/}"; done
}
each_dd() {
  local f
  for f in "$1"/*; do dd if="$f" of="$work/outs/${f##*/}" bs=1M status=none; done
}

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

# The real display files: the project's sample and the shared ones.
real_files=("$top"/samples/*.pcb)
if [[ -d "$samples" ]]; then
  for f in "$samples"/*; do
    [[ -f "$f" && "$f" != *.md ]] && real_files+=("$f")
  done
else
  echo "($samples is missing: the real input is made of samples/ alone)"
fi
make_input() {
  case $1 in
    real) "$gen" real $((size_mib << 20)) "${real_files[@]}" ;;
    *) "$gen" "$1" $((size_mib << 20)) ;;
  esac
}
"$gen" real $((1 << 20)) "${real_files[@]}" >"$work/real-1m.pcb"
mkdir "$work/small"
"$gen" small "$work/small" 400 "$work/real-1m.pcb"

kernels=$("$gen" kernels)  # the one chosen at start last
best=${kernels##* }
others=$(tr ' ' '\n' <<<"$kernels" | grep -vx "$best" | tac | tr '\n' ' ')
cat_mechanism
echo "processor: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'); kernels: $kernels"
echo "median of $runs runs, $size_mib MiB inputs in the page cache; ratios are to cat"
echo "real input: ${#real_files[@]} files; small: 400 files of 2-40 KB, one run per file"
header=$(printf '%-8s %8s %6s' input "$best" ratio)
for k in $others; do header+=$(printf ' %7s' "$k"); done
header+=$(printf ' %8s %8s %6s %10s' cat_s copy_s ratio peak_rss)
echo "$header"
: >"$work/blocks"
for kind in real typical plain oneline dense small; do
  if [[ $kind == small ]]; then
    in=$work/small
    kromt_cmd=each_kromt cat_cmd=each_cat dd_cmd=each_dd
  else
    in=$work/$kind.pcb
    make_input "$kind" >"$in"
    cat "$in" >/dev/null  # in the page cache for all
    kromt_cmd=run_kromt cat_cmd=run_cat dd_cmd=run_dd
  fi
  for k in $kernels; do : >"$work/t.$k"; done
  : >"$work/t.cat"
  : >"$work/t.dd"
  # Each round starts one command further on: what runs first or after
  # another does not favour one command.
  order=()
  for k in $kernels; do order+=("kromt:$k"); done
  order+=(cat dd)
  for round in $(seq "$runs"); do
    for ((i = 0; i < ${#order[@]}; i++)); do
      command=${order[$(((i + round) % ${#order[@]}))]}
      case $command in
        kromt:*)
          k=${command#kromt:}
          timed $kromt_cmd "$in" "$k" >>"$work/t.$k"
          ;;
        cat) timed $cat_cmd "$in" >>"$work/t.cat" ;;
        dd) timed $dd_cmd "$in" >>"$work/t.dd" ;;
      esac
    done
  done
  c=$(median <"$work/t.cat")
  d=$(median <"$work/t.dd")
  k=$(median <"$work/t.$best")
  line=$(printf '%-8s %8.3f %6.2f' "$kind" "$k" "$(echo "$k / $c" | bc -l)")
  for o in $others; do
    line+=$(printf ' %7.2f' "$(echo "$(median <"$work/t.$o") / $c" | bc -l)")
  done
  rss=0
  if [[ $kind != small ]]; then rss=$(peak_rss "$in"); fi
  line+=$(printf ' %8.3f %8.3f %6.2f' "$c" "$d" "$(echo "$d / $c" | bc -l)")
  if ((rss > 0)); then line+=$(printf ' %6d KiB' "$rss"); else line+='      -'; fi
  echo "$line"
  if [[ $kind != small ]]; then
    "$gen" blocks "$in" | while read -r name decided declined blocks speed; do
      printf '%-8s %-7s %9d decided %9d declined (%4.1f per 100) of %9d blocks; %6.2f GB/s\n' \
        "$kind" "$name" "$decided" "$declined" "$(echo "100 * $declined / $blocks" | bc -l)" \
        "$blocks" "$speed"
    done >>"$work/blocks"
    rm -f "$in"
  fi
done
echo "blocks with codes each kernel decided, the times it declined a block, of all 64-byte blocks;"
echo "the reduction's speed on text in the cache (no file system), best of five:"
cat "$work/blocks"

# --- Many files in one run ---------------------------------------------------
# One run of `kromt --check` and of `kromt -i` over 2,000 small files beside
# cat over the same files in a shell loop, one process per file: the run
# over many files must cost less than that loop. -i writes every file back
# with a backup, so each of its runs gets a fresh copy of the files (the
# copy is not timed). KROMT_MANY_RUNS runs each (default 5), interleaved.
many_runs=${KROMT_MANY_RUNS:-5}
mkdir "$work/many"
"$gen" small "$work/many" 2000 "$work/real-1m.pcb"
many_check() { "$kromt" --check -q "$1" >/dev/null </dev/null || (($? == 1)); }
many_in_place() { "$kromt" -i -q "$1" >/dev/null </dev/null; }
: >"$work/t.check"
: >"$work/t.inplace"
: >"$work/t.catloop"
for _ in $(seq "$many_runs"); do
  timed many_check "$work/many" >>"$work/t.check"
  rm -rf "$work/many-i"
  cp -r "$work/many" "$work/many-i"
  timed many_in_place "$work/many-i" >>"$work/t.inplace"
  timed each_cat "$work/many" >>"$work/t.catloop"
done
c=$(median <"$work/t.catloop")
echo "many files: 2,000 of 2-40 KB, median of $many_runs runs; ratios are to cat in a shell loop"
printf '%-22s %8s %6s\n' command seconds ratio
for t in check inplace; do
  s=$(median <"$work/t.$t")
  [[ $t == check ]] && name="kromt --check DIR" || name="kromt -i DIR"
  printf '%-22s %8.3f %6.2f\n' "$name" "$s" "$(echo "$s / $c" | bc -l)"
done
printf '%-22s %8.3f %6.2f\n' "cat FILE, per file" "$c" 1
