#!/usr/bin/env bash
# Every sample cleaned by a kromt built for another machine (run through its
# emulator) exactly as a native build cleans it: the same bytes out, the
# same exit code.
#
# Usage: samples_agree.sh NATIVE-KROMT COMMAND [ARGUMENT...]
# COMMAND and its arguments start the kromt under test. The samples are
# those of samples/ and of every directory in KROMT_EXTRA_SAMPLES (separated
# by ":"). Exit code 0: all agree; 77: no native build to compare with.
set -u
here=$(cd "$(dirname "$0")" && pwd)
native=${1:?usage: samples_agree.sh NATIVE-KROMT COMMAND [ARGUMENT...]}
shift
(($# > 0)) || { echo "usage: samples_agree.sh NATIVE-KROMT COMMAND [ARGUMENT...]" >&2; exit 2; }
if [[ ! -x $native ]]; then
  echo "SKIP: no native build at $native to compare with"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kromt-samples-XXXXXX")
trap 'rm -rf "$work"' EXIT

IFS=: read -r -a extra <<<"${KROMT_EXTRA_SAMPLES:-}"
compared=0 failures=0
for dir in "$here/../samples" "${extra[@]}"; do
  [[ -d $dir ]] || continue
  for sample in "$dir"/*; do
    [[ -f $sample && $sample != *.md ]] || continue
    name=$(basename "$sample")
    rm -f "$work/native" "$work/tested"
    "$native" "$sample" "$work/native" </dev/null >/dev/null 2>&1
    expected=$?
    "$@" "$sample" "$work/tested" </dev/null >/dev/null 2>&1
    got=$?
    if [[ $got != "$expected" ]]; then
      echo "FAIL: $name: exit code $got, the native build's $expected"
      failures=$((failures + 1))
    elif [[ -e $work/native || -e $work/tested ]] && ! cmp -s "$work/native" "$work/tested"; then
      echo "FAIL: $name: cleaned otherwise than by the native build"
      failures=$((failures + 1))
    fi
    compared=$((compared + 1))
  done
done
echo "compared $compared samples with the native build: $failures differ"
((compared > 0 && failures == 0))
