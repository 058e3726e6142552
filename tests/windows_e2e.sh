#!/usr/bin/env bash
# kromt.exe end to end under wine, as a board operator would use it: every
# sample cleaned exactly as the Linux build cleans it, the write-back with
# its backups, the overwrite question, a missing directory, an input another
# process holds open, and in a tmux pane the running counter and an
# overwrite question answered by a key, also with the output a log.
#
# Usage: windows_e2e.sh KROMT.EXE HOLD_FILE.EXE [LINUX-KROMT]
# The samples are those of samples/ and of every directory in
# KROMT_EXTRA_SAMPLES (separated by ":"). Without a Linux build to compare
# with, the comparison is skipped (and said so). Exit code 0: passed.
set -u
export LANG=C.UTF-8 LC_ALL=C.UTF-8

here=$(cd "$(dirname "$0")" && pwd)
wine_run=$here/../cmake/wine-run
exe=${1:?usage: windows_e2e.sh KROMT.EXE HOLD_FILE.EXE [LINUX-KROMT]}
hold=${2:?usage: windows_e2e.sh KROMT.EXE HOLD_FILE.EXE [LINUX-KROMT]}
reference=${3:-}
absolute() { [[ $1 == /* || -z $1 ]] && printf '%s' "$1" || printf '%s/%s' "$PWD" "$1"; }
exe=$(absolute "$exe") hold=$(absolute "$hold") reference=$(absolute "$reference")

work=$(mktemp -d "${TMPDIR:-/tmp}/kromt-windows-XXXXXX")
socket="kromt-windows-$$-$RANDOM"
tm() { tmux -L "$socket" -f /dev/null "$@"; }
cleanup() {
  command -v tmux >/dev/null 2>&1 && tm kill-server >/dev/null 2>&1
  mountpoint -q "$work/full" 2>/dev/null && umount "$work/full"
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
kromt() { "$wine_run" "$exe" "$@"; }
# Runs kromt with the keys on standard input; sets out and rc.
run() {  # keys args...
  local keys=$1
  shift
  out=$(printf '%s' "$keys" | kromt "$@" 2>&1)
  rc=$?
}
expect_rc() { [[ $rc == "$1" ]] || fail "$2: exit code $rc, expected $1; output: $out"; }
expect_out() { [[ $out == *"$1"* ]] || fail "$2: no '$1' in: $out"; }
same_file() { cmp -s "$1" "$2" || fail "$3: $1 and $2 differ"; }

# --- every sample as the Linux build cleans it ----------------------------------

IFS=: read -r -a extra <<<"${KROMT_EXTRA_SAMPLES:-}"
compared=0
if [[ -n $reference && -x $reference ]]; then
  for dir in "$here/../samples" "${extra[@]}"; do
    [[ -d $dir ]] || continue
    for sample in "$dir"/*; do
      [[ -f $sample && $sample != *.md ]] || continue
      rm -f OUT.PCB LINUX.PCB
      "$reference" "$sample" LINUX.PCB >/dev/null 2>&1
      run "" "$sample" OUT.PCB
      expect_rc 0 "cleaning $(basename "$sample")"
      same_file OUT.PCB LINUX.PCB "cleaning $(basename "$sample")"
      compared=$((compared + 1))
    done
  done
  echo "compared $compared samples with the Linux build"
else
  echo "SKIP: no Linux build given; the samples are not compared"
fi

# --- writing back over the input, with backups ---------------------------------

cp "$here/../samples/news.pcb" NEWS.PCB
cp NEWS.PCB ORIGINAL
run "" NEWS.PCB OUT1.PCB
expect_rc 0 "a second file"
run "" NEWS.PCB
expect_rc 0 "write-back"
expect_out 'NEWS.PCB renamed to Z:' "write-back"
same_file NEWS.BAK ORIGINAL "the backup holds the input"
same_file NEWS.PCB OUT1.PCB "the input's name holds the cleaned text"
run "" NEWS.PCB =
expect_rc 0 "second write-back"
expect_out 'has nothing to clean; it is left as it is.' "second write-back: nothing left to clean"
[[ ! -e 'NEWS.$1' ]] || fail "second write-back: a backup of a file with nothing to clean"
same_file NEWS.BAK ORIGINAL "the first backup is left alone"

# A name whose extension is .BAK: the first backup name is the input's own, which
# is taken (the host reports a move onto a name's own entry as done).
cp ORIGINAL OWN.BAK
run "" own.bak
expect_rc 0 "write-back of a .BAK file"
expect_out 'OWN.BAK renamed to Z:' "write-back of a .BAK file"
expect_out 'OWN.$1' "write-back of a .BAK file: its own name is skipped"
same_file 'OWN.$1' ORIGINAL "write-back of a .BAK file: the backup"
same_file OWN.BAK OUT1.PCB "write-back of a .BAK file: the cleaned text"

# A read-only file written back stays read-only, and so does its backup.
cp ORIGINAL RO.PCB
chmod a-w RO.PCB
run "" RO.PCB
expect_rc 0 "write-back of a read-only file"
same_file RO.PCB OUT1.PCB "write-back of a read-only file"
[[ $(stat -c %A RO.PCB) != *w* ]] || fail "write-back of a read-only file: now $(stat -c %A RO.PCB)"
[[ $(stat -c %A RO.BAK) != *w* ]] || fail "write-back of a read-only file: backup $(stat -c %A RO.BAK)"

# --- the overwrite question --------------------------------------------------------

printf 'old' >TAKEN.PCB
run "n" ORIGINAL TAKEN.PCB
expect_rc 0 "declined overwrite"
expect_out 'TAKEN.PCB already exists. Overwrite (Y/N)? <N>: No' "declined overwrite"
[[ $(cat TAKEN.PCB) == old ]] || fail "a declined overwrite changed the file"
run "Y" ORIGINAL TAKEN.PCB
expect_rc 0 "accepted overwrite"
expect_out 'Overwrite (Y/N)? <N>: Yes' "accepted overwrite"
same_file TAKEN.PCB OUT1.PCB "an accepted overwrite"

# --- devices: known as special files, as /dev/null is on Linux --------------------
# NUL, CON, AUX, COM1 ... name devices in every folder, with any extension.

gain=$(($(wc -c <ORIGINAL) - $(wc -c <OUT1.PCB)))
for device in NUL nul.pcb 'NOWHERE\NUL' AUX.pcb COM1:; do
  run "y" ORIGINAL "$device"
  expect_rc 0 "device $device as the output"
  expect_out "already exists. Overwrite (Y/N)? <N>: Yes" "device $device as the output"
  expect_out "Gain: $gain bytes" "device $device as the output: the gain from what was written"
  [[ $out != *DosError* ]] || fail "device $device as the output: $out"
done
[[ -z $(ls -d NOWHERE NUL* nul* AUX* COM1* 2>/dev/null) ]] || fail "a device became a file: $(ls)"
run "" NUL
expect_rc 2 "NUL written back"
expect_out 'File \\.\NUL is not a regular file and cannot be written back' "NUL written back"
run "" NUL EMPTY.PCB
expect_rc 0 "NUL as the input"
expect_out '0 lines processed' "NUL as the input"
[[ -f EMPTY.PCB && ! -s EMPTY.PCB ]] || fail "NUL as the input: no empty output"

# --- the long-name prefix: \\?\ before a full path is no wildcard ------------------

long_form="\\\\?\\Z:$(printf '%s' "$work" | tr / '\\')"
mkdir -p LONGDIR
run "" ORIGINAL "$long_form\\LONGFORM.PCB"
expect_rc 0 "a new output named with the long-name prefix"
same_file LONGFORM.PCB OUT1.PCB "a new output named with the long-name prefix"
run "" ORIGINAL "$long_form\\LONGDIR"
expect_rc 0 "a directory named with the long-name prefix"
same_file LONGDIR/ORIGINAL OUT1.PCB "a directory named with the long-name prefix"
cp ORIGINAL LONGFORM.PCB
run "" "$long_form\\LONGFORM.PCB" =
expect_rc 0 "a write-back named with the long-name prefix"
expect_out 'LONGFORM.BAK' "a write-back named with the long-name prefix"

# --- a colon past the drive's names a stream inside a file: refused ------------------

for name in 'STREAM.PCB:NOTES' 'STREAM.PCB::$DATA'; do
  run "" ORIGINAL "$name"
  expect_rc 2 "output $name"
  expect_out "names a data stream inside a file" "output $name"
done
run "" 'ORIGINAL::$DATA' STREAM.PCB
expect_out "names a data stream inside a file" "input ORIGINAL::\$DATA"
[[ -z $(ls -d STREAM* 2>/dev/null) ]] || fail "a stream name made a file: $(ls -d STREAM*)"

# --- the command line, split by the program itself ---------------------------------
# Quotes keep blanks, a backslash before a quote escapes it; nothing that loads
# USER32 is linked (with it, Windows sends no log-off or shut-down event to the
# console handler). The manifest that lets names be long is in the program.

cp ORIGINAL 'MY BOARD NEWS.PCB'
run "" 'MY BOARD NEWS.PCB' 'NACHRICHTÉN ☃.PCB'
expect_rc 0 "names with blanks and characters beyond ASCII"
same_file 'NACHRICHTÉN ☃.PCB' OUT1.PCB "names with blanks and characters beyond ASCII"
if command -v x86_64-w64-mingw32-objdump >/dev/null; then
  imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^.*DLL Name: //p' | tr '\n' ' ')
  [[ $imports == "ADVAPI32.dll KERNEL32.dll msvcrt.dll " ]] || fail "kromt.exe imports $imports"
else
  echo "SKIP: no x86_64-w64-mingw32-objdump; the import table is not read"
fi
grep -q '<longPathAware[^>]*>true</longPathAware>' "$exe" || fail "kromt.exe has no long-path manifest"

# --- a missing directory -----------------------------------------------------------

run "" ORIGINAL NOWHERE/OUT.PCB
expect_rc 4 "output in a missing directory"
expect_out 'Cannot create' "output in a missing directory"

# --- a write-back that fills the disk: the input stays under its name ------------------
# The run still holds the input and its new file when it fails; the new
# file must go, the input stay as it was. Needs a small file system: a tmpfs,
# where this runs as root.

full=$work/full
mkdir -p "$full"
if mount -t tmpfs -o size=256k tmpfs "$full" 2>/dev/null; then
  for _ in $(seq 300); do cat "$here/../samples/news.pcb"; done >"$full/FULL.PCB"
  cp "$full/FULL.PCB" FULL.ORIG
  cd "$full" || exit 1
  run "" FULL.PCB
  cd "$work" || exit 1
  expect_rc 4 "write-back onto a full disk"
  expect_out 'FULL.PCB is unchanged' "write-back onto a full disk"
  same_file "$full/FULL.PCB" FULL.ORIG "write-back onto a full disk"
  [[ $(ls "$full") == FULL.PCB ]] || fail "write-back onto a full disk left: $(ls "$full")"
  umount "$full"
else
  echo "SKIP: no tmpfs can be mounted here (not root): the full-disk write-back is not tried"
fi

# --- an input another process holds open --------------------------------------------

cp ORIGINAL HELD.PCB
"$wine_run" "$hold" HELD.PCB RELEASE >held.txt 2>&1 &
holder=$!
for _ in $(seq 100); do
  grep -q held held.txt 2>/dev/null && break
  sleep 0.1
done
run "" HELD.PCB
expect_rc 1 "write-back over a held input"
expect_out 'HELD.PCB is locked!' "write-back over a held input"
touch RELEASE
wait "$holder"
same_file HELD.PCB ORIGINAL "a held input stays as it was"
[[ ! -e HELD.BAK ]] || fail "a held input got a backup"

# Held for a moment only, as a virus scanner holds a file that has just arrived:
# the run tries again and goes on.
rm -f RELEASE
"$wine_run" "$hold" HELD.PCB RELEASE >held.txt 2>&1 &
holder=$!
for _ in $(seq 100); do
  grep -q held held.txt 2>/dev/null && break
  sleep 0.1
done
(sleep 0.3 && touch RELEASE) &
run "" HELD.PCB
expect_rc 0 "write-back over an input held for a moment"
same_file HELD.BAK ORIGINAL "write-back over an input held for a moment: the backup"
wait "$holder"

# --- in a terminal: the counter and a key as the answer -------------------------

if command -v tmux >/dev/null 2>&1; then
  # Enough lines that the counter shows for a while.
  yes $'@X1FLine @X1F@X07of text\r' | head -n 3000000 >BIG.PCB
  printf 'old' >ANSWER.PCB
  tm new-session -d -s kromt -x 80 -y 25 \
    "printf '\\033[H\\033[2J'; '$wine_run' '$exe' BIG.PCB ANSWER.PCB; echo \"after exit=\$?\"; sleep 60"
  pane() { tm capture-pane -p -t kromt; }
  # Waits until the pane shows the pattern, at most the given tenths of a second.
  await_pane() {
    for _ in $(seq "$2"); do
      pane | grep -q "$1" && return
      sleep 0.1
    done
  }
  await_pane 'Overwrite' 100
  pane | grep -q 'ANSWER.PCB already exists. Overwrite (Y/N)? <N>:' ||
    fail "tmux: no overwrite question: $(pane)"
  tm send-keys -t kromt y
  counted=""
  for _ in $(seq 1000); do
    counted=$(pane | grep -E '^[0-9]+ *$' | head -1)
    [[ -n $counted ]] && break
    pane | grep -q 'after exit=' && break
    sleep 0.02
  done
  [[ -n $counted ]] || fail "tmux: the counter was not seen while the run went on"
  await_pane 'after exit=' 200
  pane | tr '\n' ' ' | grep -q '<N>: *Yes' || fail "tmux: the key was not taken as yes: $(pane)"
  pane | grep -q '^3000000 lines processed in ' || fail "tmux: no summary after the counter: $(pane)"
  pane | grep -q 'after exit=0' || fail "tmux: exit code: $(pane)"
  [[ $(wc -c <ANSWER.PCB) -gt 3 ]] || fail "tmux: the answer did not replace the file"

  # With the output a log, the question is still asked on the console.
  printf 'old' >LOGGED.PCB
  tm kill-session -t kromt
  tm new-session -d -s kromt -x 80 -y 25 \
    "printf '\\033[H\\033[2J'; '$wine_run' '$exe' ORIGINAL LOGGED.PCB | cat >LOG; echo \"after exit=\$?\"; sleep 60"
  await_pane 'Overwrite' 100
  pane | grep -q 'LOGGED.PCB already exists. Overwrite' ||
    fail "tmux, output a log: no question on the console: $(pane)"
  tm send-keys -t kromt y
  await_pane 'after exit=' 100
  pane | tr '\n' ' ' | grep -q '<N>: *Yes' || fail "tmux, output a log: no answer shown: $(pane)"
  grep -q 'LOGGED.PCB already exists. Overwrite (Y/N)? <N>: Yes' LOG ||
    fail "tmux, output a log: the log lacks the question: $(cat LOG)"
  same_file LOGGED.PCB OUT1.PCB "tmux, output a log: the answer replaced the file"

  # Ctrl-C while the counter runs: the run stops before "Interrupted." is
  # written, so nothing is drawn over it, the shell's line after it is whole,
  # and the partial output is gone. The race showed in a few tries of forty.
  # The input is endless (and deaf to the Ctrl-C), so the run is surely still
  # going when the key comes.
  printf '%s\n' "trap '' INT" "exec yes \"\$(printf '@X1FLine @X1F@X07of text\\r')\"" >feed.sh
  for try in $(seq 10); do
    tm kill-session -t kromt
    rm -f CTRLC.PCB
    tm new-session -d -s kromt -x 80 -y 25 \
      "printf '\\033[H\\033[2J'; bash feed.sh | '$wine_run' '$exe' - CTRLC.PCB; echo \"after exit=\$?\"; sleep 60"
    for _ in $(seq 1000); do
      pane | grep -qE '^[0-9]+ *$' && break
      sleep 0.02
    done
    tm send-keys -t kromt C-c
    await_pane 'after exit=' 200
    await_pane '^Interrupted\.$' 50
    # wine's console process may pass the notice on after the shell's line:
    # either order, but each line whole and nothing drawn after them.
    shown=$(pane | grep -v '^ *$')
    [[ $shown == *$'\nInterrupted.\nafter exit=58' || $shown == *$'\nafter exit=58\nInterrupted.' ]] ||
      fail "tmux, Ctrl-C try $try: the end is not 'Interrupted.' and the exit code 58: $shown"
    [[ ! -e CTRLC.PCB ]] || fail "tmux, Ctrl-C try $try: the partial output is left"
  done
else
  echo "SKIP: tmux is not installed; the terminal checks need it"
fi

if ((failures > 0)); then
  echo "$failures failures"
  exit 1
fi
echo "PASS: kromt.exe end to end under wine"
