#!/usr/bin/env bash
# The help screen in a real terminal: kromt without arguments in a tmux pane
# of 80x25. Checks the frame, the colours of the title and of the example
# row, the ticking clock, then sends a key and checks the sign-off, the exit
# code and that the terminal is back in its own colours. Then, as a user
# would try it: panes of 80x5, 40x10 and 200x60 from several rows; a pane
# resized while the key is awaited; Ctrl-Z and fg during the wait; NO_COLOR;
# the overwrite question with the output redirected; the fatal report into
# a log and on the terminal.
#
# Usage: help_screen_tmux.sh path/to/kromt [RUNNER]
# With a runner (cmake/wine-run for kromt.exe) the program runs under it and
# only the first screen is checked: a Windows console shows the blink bit as
# a bright background (the attribute byte goes to the console as it is), and
# the rest asks of a POSIX terminal what wine's console cannot give (the
# cursor's start row, a stop and continue, NO_COLOR, a log's question).
# Exit code 0: passed, 1: failed, 77: skipped (no tmux on this host).
set -u
export LANG=C.UTF-8 LC_ALL=C.UTF-8

kromt=${1:?usage: help_screen_tmux.sh path/to/kromt [RUNNER]}
runner=${2:-}
kromt="$(cd "$(dirname "$kromt")" && pwd)/$(basename "$kromt")"  # the panes start elsewhere
if ! command -v tmux >/dev/null 2>&1; then
  echo "SKIP: tmux is not installed; the help screen needs a real terminal to be checked"
  exit 77
fi

socket="kromt-help-$$-$RANDOM"
tm() { tmux -L "$socket" -f /dev/null "$@"; }
scratch=$(mktemp -d /tmp/kromt-help-XXXXXX)
trap 'tm kill-server >/dev/null 2>&1; rm -rf "$scratch"' EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect_eq() {  # what actual expected
  [[ "$2" == "$3" ]] || fail "$1: got '$2', expected '$3'"
}

# --- reading the pane ---------------------------------------------------------
#
# capture-pane -e gives each row as text with SGR sequences. parse_pane turns
# it into cells: CH, FG, BG and BLINK indexed by "row,column". Colours are
# xterm palette numbers (0-15, bold lifting 0-7 to 8-15) or d for the
# terminal's own colour.
declare -A CH FG BG BLINK
apply_sgr() {  # the parameters of one SGR sequence
  local -a p
  IFS=';' read -r -a p <<<"${1:-0}"
  [[ ${#p[@]} -eq 0 ]] && p=(0)
  local i=0 n
  while ((i < ${#p[@]})); do
    n=${p[i]:-0}
    case $n in
      0) fg=d bg=d bold=0 blink=0 ;;
      1) bold=1 ;;
      22) bold=0 ;;
      5) blink=1 ;;
      25) blink=0 ;;
      3[0-7]) fg=$((n - 30)) ;;
      9[0-7]) fg=$((n - 90 + 8)) ;;
      39) fg=d ;;
      4[0-7]) bg=$((n - 40)) ;;
      10[0-7]) bg=$((n - 100 + 8)) ;;
      49) bg=d ;;
      38) [[ ${p[i + 1]:-} == 5 ]] && fg=${p[i + 2]:-d}; i=$((i + 2)) ;;
      48) [[ ${p[i + 1]:-} == 5 ]] && bg=${p[i + 2]:-d}; i=$((i + 2)) ;;
    esac
    i=$((i + 1))
  done
}
parse_pane() {
  CH=() FG=() BG=() BLINK=()
  local row=0 line i c seq column shown
  local fg=d bg=d bold=0 blink=0
  while IFS= read -r line; do
    row=$((row + 1)) column=0
    for ((i = 0; i < ${#line}; i++)); do
      c=${line:i:1}
      if [[ $c == $'\e' && ${line:i+1:1} == '[' ]]; then
        seq=${line:i+2}
        seq=${seq%%m*}
        apply_sgr "$seq"
        i=$((i + 2 + ${#seq}))
        continue
      fi
      column=$((column + 1))
      shown=$fg
      [[ $bold == 1 && $fg =~ ^[0-7]$ ]] && shown=$((fg + 8))
      CH[$row,$column]=$c FG[$row,$column]=$shown BG[$row,$column]=$bg BLINK[$row,$column]=$blink
    done
  done < <(tm capture-pane -e -p -t kromt)
}
text_at() {  # row column length
  local s="" column
  for ((column = $2; column < $2 + $3; column++)); do s+=${CH[$1,$column]:- }; done
  printf '%s' "$s"
}
# The distinct values of one of the cell maps over row, columns first..last.
values_at() {  # map row first last
  local -n map=$1
  local column seen=" "
  for ((column = $3; column <= $4; column++)); do
    [[ $seen == *" ${map[$2,$column]:-d} "* ]] || seen+="${map[$2,$column]:-d} "
  done
  seen=${seen# }
  printf '%s' "${seen% }"
}
expect_text() {  # what row column expected
  expect_eq "$1" "$(text_at "$2" "$3" "${#4}")" "$4"
}
# The checks wait for what the pane shows, never for a fixed time: each wait
# polls the plain pane every 50 ms.
wait_for() {  # pattern [session], up to ~10 s
  local tries
  for ((tries = 0; tries < 200; tries++)); do
    tm capture-pane -p -t "${2:-kromt}" | grep -q -- "$1" && return 0
    sleep 0.05
  done
  return 1
}
# The help screen is whole once its prompt row shows the clock: the key wait
# draws the clock after everything else.
ready_re='[0-9]:[0-5][0-9]:[0-5][0-9] .*Press any key when ready'
# The clock of a row of the plain pane (column 3, 7 or 8 characters).
plain_clock() {  # row
  local clock
  clock=$(tm capture-pane -p -t kromt | sed -n "${1}p" | cut -c3-10)
  printf '%s' "${clock% }"
}
# Until the clock on the row shows another time than `old`, up to ~3 s: the
# wait's loop has run a second on after whatever came before.
wait_tick() {  # row old
  local tries
  for ((tries = 0; tries < 60; tries++)); do
    [[ $(plain_clock "$1") != "$2" ]] && return 0
    sleep 0.05
  done
  return 1
}
# A shell's prompt ("$ ") on the pane: the shell reads what is typed now.
wait_shell() { wait_for '^\$' "${1:-kromt}"; }
# A new pane "kromt" of the size, running the command.
start() {  # columns rows command
  tm kill-session -t kromt >/dev/null 2>&1
  tm new-session -d -s kromt -x "$1" -y "$2" "$3" || {
    echo "FAIL: tmux could not start a session"
    exit 1
  }
}
# kromt without arguments on a cleared pane, from a row, with what the
# variables given set.
cat >"$scratch/help.sh" <<'SCRIPT'
printf '\033[H\033[2J\033[%dH' "$1"
$3 "$2"
echo "after exit=$?"
sleep 60
SCRIPT
start_help() {  # columns rows row [VAR=value...]
  start "$1" "$2" "env ${*:4} bash $scratch/help.sh $3 '$kromt' '$runner'"
}
prompt_rows() {  # the rows that show the prompt, on the plain pane
  tm capture-pane -p -t kromt | grep -n 'Press any key when ready' | cut -d: -f1
}
clock_re='^[0-9]?[0-9]:[0-5][0-9]:[0-5][0-9]$'
clock_at() {  # row: the clock in column 3 of the row, as parsed last
  local clock
  clock=$(text_at "$1" 3 8)
  printf '%s' "${clock% }"
}

# --- the run --------------------------------------------------------------------

start_help 80 25 1
if ! wait_for "$ready_re"; then
  fail "no prompt appeared"
  tm capture-pane -p -t kromt
  exit 1
fi
parse_pane

# Every word the help screen shows, for the narrow panes below.
words=" $(tm capture-pane -p -t kromt | tr -d '│┌┐└┘─' | tr -s ' ' '\n' | sort -u | tr '\n' ' ') "

# With the cursor on row 1 the frame takes rows 1 to 14 in columns 1 to 77.
horizontal=$(printf '─%.0s' $(seq 75))
expect_eq "frame top, row 1" "$(text_at 1 1 77)" "┌${horizontal}┐"
expect_eq "frame bottom, row 14" "$(text_at 14 1 77)" "└${horizontal}┘"
for row in $(seq 2 13); do
  expect_eq "left edge, row $row" "${CH[$row,1]:-}" "│"
  expect_eq "right edge, row $row" "${CH[$row,77]:-}" "│"
done
expect_text "nothing right of the frame, row 5" 5 78 "   "
expect_eq "frame colour (yellow)" "$(values_at FG 1 1 77) $(values_at FG 8 77 77)" "11 11"

expect_text "title" 2 3 "Kromt.EXE, Ver 1.3, "
expect_eq "title colour (light magenta)" "$(values_at FG 2 3 22)" "13"
expect_text "example row" 10 3 \
  "in '@X0FThe next color is@X0F @X03cyan' the 2nd @X0F has no effect."
expect_eq "example row: yellow before the words" "$(values_at FG 10 3 10)" "11"
expect_eq "example row: white words" "$(values_at FG 10 11 27)" "15"
expect_eq "example row: the codes in yellow" "$(values_at FG 10 28 36)" "11"
expect_eq "example row: cyan word" "$(values_at FG 10 37 40)" "6"
expect_eq "example row: yellow after" "$(values_at FG 10 41 69)" "11"

expect_text "prompt in column 48 of row 15" 15 48 "Press any key when ready ... "
clock1=$(text_at 15 3 8)
clock1=${clock1% }
[[ $clock1 =~ ^[0-9]?[0-9]:[0-5][0-9]:[0-5][0-9]$ ]] || fail "clock in column 3 of row 15: '$clock1'"
expect_eq "clock colour (blue)" "$(values_at FG 15 3 9)" "4"
wait_tick 15 "$clock1"
parse_pane
clock2=$(text_at 15 3 8)
clock2=${clock2% }
[[ $clock2 =~ ^[0-9]?[0-9]:[0-5][0-9]:[0-5][0-9]$ ]] || fail "clock later: '$clock2'"
[[ $clock1 != "$clock2" ]] || fail "the clock did not tick: '$clock1' both times"

tm send-keys -t kromt x
if ! wait_for 'after exit='; then
  fail "kromt did not end after a key"
  tm capture-pane -p -t kromt
  exit 1
fi
parse_pane
expect_text "exit code" 17 1 "after exit=0"
expect_text "sign-off, row 15" 15 1 "  Newer versions of Kromt"
expect_eq "sign-off colour (light blue)" "$(values_at FG 15 1 60)" "12"
expect_text "second sign-off line from column 9" 16 1 "        together"
line2=$(tm capture-pane -p -t kromt | sed -n 16p)
[[ $line2 == *" ... :-)" ]] || fail "second sign-off line ends: '$line2'"
smiley=$(( ${#line2} - 3 ))
if [[ -n $runner ]]; then
  expect_eq "smiley on a bright background" "$(values_at BG 16 $smiley $((smiley + 3)))" "8"
else
  expect_eq "smiley blinks" "$(values_at BLINK 16 $smiley $((smiley + 3)))" "1"
fi
expect_eq "smiley colour (blue)" "$(values_at FG 16 $smiley $((smiley + 3)))" "4"
expect_text "the prompt row was wiped" 15 70 "       "
# Wine's console may send the colours put back at the end after the shell
# has written its next line (its console runs beside the program): under a
# runner this check would test wine, and fails now and then.
if [[ -z $runner ]]; then
  expect_eq "after kromt: the terminal's own colours" \
    "$(values_at FG 17 1 12) $(values_at BG 17 1 12) $(values_at BLINK 17 1 12)" "d d 0"
fi

show_pane() {
  echo "--- pane:"
  tm capture-pane -p -t kromt
}
if ((failures > 0)); then
  show_pane
  exit 1
fi
if [[ -n $runner ]]; then
  echo "PASS: help screen in tmux, through $runner"
  exit 0
fi

# The fatal report takes seconds to type out on a terminal: it runs in a
# pane of its own beside the checks below and is looked at last.
long="$scratch/missing/$(printf 'd%.0s' $(seq 300))/out.pcb"
printf 'a@X07@X07b\r\n' >"$scratch/f.pcb"
tm new-session -d -s fatal -x 80 -y 25 "cd '$scratch'; PS1='$ ' bash --norc -i"
if wait_shell fatal; then
  took='$(( ($(date +%s%N) - began) / 1000000 ))'
  tm send-keys -t fatal "clear; began=\$(date +%s%N); '$kromt' f.pcb '$long'; rc=\$? && " \
    "echo \"after exit=\$rc took=$took\"" Enter
else
  fail "fatal on the terminal: no shell"
fi

# --- screens of every size, from several rows ---------------------------------
#
# The frame only where it fits whole, with the prompt row below it; the clock
# in column 3 and the prompt never over each other: in column 48 where it
# fits, else after the clock; words never cut at a row's end.

check_help() {  # columns rows row prompt-row framed
  local columns=$1 rows=$2 row=$3 want=$4 framed=$5 at=12 name="${1}x${2} from row $3"
  ((columns >= 77)) && at=48
  local before=$failures
  start_help "$columns" "$rows" "$row"
  if ! wait_for "$ready_re"; then
    fail "$name: no prompt appeared"
    show_pane
    return
  fi
  parse_pane
  expect_eq "$name: the prompt's row" "$(prompt_rows)" "$want"
  expect_text "$name: the prompt" "$want" "$at" "Press any key when ready ..."
  [[ $(clock_at "$want") =~ $clock_re ]] || fail "$name: clock in column 3: '$(clock_at "$want")'"
  expect_eq "$name: clock and prompt in blue" \
    "$(values_at FG "$want" 3 9) $(values_at FG "$want" "$at" $((at + 27)))" "4 4"
  local pane frames
  pane=$(tm capture-pane -p -t kromt)
  frames=$(grep -c '[│┌┐└┘─]' <<<"$pane")
  if [[ $framed == yes ]]; then
    local top=$((want - 14))
    expect_eq "$name: frame top" "$(text_at $top 1 77)" "┌${horizontal}┐"
    expect_eq "$name: frame bottom" "$(text_at $((top + 13)) 1 77)" "└${horizontal}┘"
    expect_eq "$name: rows with frame pieces" "$frames" 14
  else
    expect_eq "$name: rows with frame pieces" "$frames" 0
  fi
  local word
  for word in $(sed -n "1,$((want - 1))p" <<<"$pane" | tr -d '│┌┐└┘─'); do
    [[ $words == *" $word "* || $word == '$' ]] || fail "$name: a word cut at a row's end: '$word'"
  done
  tm send-keys -t kromt x
  if ! wait_for 'after exit=0'; then
    fail "$name: kromt did not end with exit code 0 after a key"
  fi
  pane=$(tm capture-pane -p -t kromt)
  grep -q ' ... :-)' <<<"$pane" || fail "$name: no sign-off"
  grep -q 'Press any key' <<<"$pane" && fail "$name: the prompt row was not wiped"
  ((failures > before)) && show_pane
}

check_help 80 25 20 22 yes
check_help 80 5 1 5 no
check_help 80 5 5 5 no
check_help 40 10 1 10 no
check_help 40 10 10 10 no
check_help 200 60 1 15 yes
check_help 200 60 40 54 no

# --- resized while the key is awaited -------------------------------------------
#
# The prompt row is drawn again in its place for the new size: one prompt on
# the pane, with its clock, and no clock anywhere else.

check_prompt_alone() {  # what
  parse_pane
  local rows prompt row
  rows=$(prompt_rows)
  if [[ $(wc -w <<<"$rows") != 1 ]]; then
    fail "$1: prompt rows: '$(tr '\n' ' ' <<<"$rows")'"
    return
  fi
  prompt=$(tm capture-pane -p -t kromt | sed -n "${rows}p")
  [[ $prompt =~ ^\ \ [0-9]?[0-9]:[0-5][0-9]:[0-5][0-9]\ +Press\ any\ key\ when\ ready\ \.\.\.\ ?$ ]] ||
    fail "$1: prompt row '$prompt'"
  for row in $(tm capture-pane -p -t kromt | grep -n '[0-9]:[0-5][0-9]:[0-5][0-9]' | cut -d: -f1); do
    [[ $row == "$rows" ]] || fail "$1: a clock on row $row"
  done
}

# The redraw is awaited as the pane shows it: one prompt row with its clock,
# and then that clock ticking, which the wait does only after it has taken
# the new size (a pane that shows the old screen a moment longer cannot pass
# for the new one).
wait_redrawn() {
  local tries rows first="" clock
  for ((tries = 0; tries < 80; tries++)); do
    rows=$(prompt_rows)
    if [[ $(wc -w <<<"$rows") == 1 ]]; then
      clock=$(plain_clock "$rows")
      if [[ -z $first ]]; then
        first=$clock
      elif [[ $clock != "$first" ]]; then
        return 0
      fi
    fi
    sleep 0.05
  done
  return 1
}

before=$failures
start_help 80 25 1
wait_for "$ready_re" || fail "resize: no prompt appeared"
for size in 40x10 200x60 80x5 80x25 40x10; do
  tm resize-window -t kromt -x "${size%x*}" -y "${size#*x}"
  wait_redrawn || fail "resized to $size: no one prompt row with a ticking clock"
  check_prompt_alone "resized to $size"
done
tm send-keys -t kromt x
wait_for 'after exit=0' || fail "resize: kromt did not end with exit code 0 after a key"
((failures > before)) && show_pane

# --- Ctrl-Z and fg during the wait ----------------------------------------------

before=$failures
start 80 25 "cd '$scratch'; PS1='$ ' bash --norc -i"
wait_shell
tm send-keys -t kromt "clear; '$kromt'" Enter
wait_for "$ready_re" || fail "suspend: no prompt appeared"
tm send-keys -t kromt C-z
wait_for 'Stopped' || fail "suspend: Ctrl-Z did not stop kromt"
tm send-keys -t kromt fg Enter
# The prompt drawn again below the shell's lines, and its clock ticking there.
for ((tries = 0; tries < 80; tries++)); do
  stopped=$(tm capture-pane -p -t kromt | grep -n 'Stopped' | cut -d: -f1)
  resumed=$(tm capture-pane -p -t kromt | grep -n -- "$ready_re" | tail -1 | cut -d: -f1)
  ((${resumed:-0} > ${stopped:-0})) && break
  sleep 0.05
done
wait_tick "${resumed:-1}" "$(plain_clock "${resumed:-1}")" || fail "suspend: the clock stopped after fg"
parse_pane
stopped=$(tm capture-pane -p -t kromt | grep -n 'Stopped' | cut -d: -f1)
resumed=$(prompt_rows | tail -1)
((resumed > stopped)) || fail "suspend: no prompt below the shell's lines (prompt row $resumed)"
expect_text "suspend: the prompt after fg" "$resumed" 48 "Press any key when ready ..."
[[ $(clock_at "$resumed") =~ $clock_re ]] || fail "suspend: clock after fg: '$(clock_at "$resumed")'"
for row in $(tm capture-pane -p -t kromt | grep -n '[0-9]:[0-5][0-9]:[0-5][0-9]' | cut -d: -f1); do
  tm capture-pane -p -t kromt | sed -n "${row}p" | grep -q 'Press any key' ||
    fail "suspend: a lone clock on row $row"
done
tm send-keys -t kromt x
wait_for ' ... :-)' || fail "suspend: no sign-off after a key"
((failures > before)) && show_pane

# --- NO_COLOR -------------------------------------------------------------------

before=$failures
start_help 80 25 1 NO_COLOR=1
wait_for "$ready_re" || fail "NO_COLOR: no prompt appeared"
[[ $(tm capture-pane -e -p -t kromt | grep -c $'\e\\[') == 0 ]] ||
  fail "NO_COLOR: colour in the pane: $(tm capture-pane -e -p -t kromt | grep -m1 $'\e\\[' | cat -v)"
parse_pane
expect_eq "NO_COLOR: the frame stays" "$(text_at 14 1 77)" "└${horizontal}┘"
tm send-keys -t kromt x
wait_for 'after exit=0' || fail "NO_COLOR: kromt did not end with exit code 0 after a key"
[[ $(tm capture-pane -e -p -t kromt | grep -c $'\e\\[') == 0 ]] || fail "NO_COLOR: colour in the sign-off"
((failures > before)) && show_pane

# --- the question with the output redirected, as rm -i asks ---------------------

before=$failures
printf 'a@X07@X07b\r\n' >"$scratch/a.pcb"
printf 'old\r\n' >"$scratch/b.pcb"
start 80 25 "cd '$scratch'; PS1='$ ' bash --norc -i"
wait_shell
tm send-keys -t kromt "clear; '$kromt' a.pcb b.pcb > log; echo \"rc=\$?\"" Enter
wait_for 'b.pcb already exists. Overwrite (Y/N)? <N>:$' || fail "redirected: no question on the terminal"
tm send-keys -t kromt y
wait_for 'rc=0' || fail "redirected: kromt did not end with exit code 0"
tm capture-pane -p -t kromt | grep -qF "$scratch/b.pcb already exists. Overwrite (Y/N)? <N>: Yes" ||
  fail "redirected: no answer after the question on the terminal"
grep -qF "$scratch/b.pcb already exists. Overwrite (Y/N)? <N>: Yes" "$scratch/log" ||
  fail "redirected: the question and answer are not in the log"
[[ $(cat "$scratch/b.pcb") == $'a@X07b\r' ]] || fail "redirected: b.pcb was not replaced"
((failures > before)) && show_pane

# --- the fatal report: at once in a log, within its bound on the terminal -------

began=$(date +%s%N)
"$kromt" "$scratch/a.pcb" "$long" >"$scratch/log" 2>&1
code=$?
took=$((($(date +%s%N) - began) / 1000000))
expect_eq "fatal into a log: exit code" "$code" 4
((took < 1000)) || fail "fatal into a log took $took ms"
grep -q "^Cannot create $long: " "$scratch/log" || fail "fatal into a log: not on one line"

# The fatal report on the terminal (started above, in a pane of its own).
before=$failures
if wait_for 'after exit=[0-9]' fatal; then
  ended=$(tm capture-pane -p -t fatal | grep -m1 -o 'after exit=[0-9][0-9]* took=[0-9][0-9]*')
  expect_eq "fatal on the terminal: exit code" "$(sed 's/after exit=\([0-9]*\).*/\1/' <<<"$ended")" 4
  took=${ended##*took=}
  ((took < 8000)) || fail "fatal on the terminal took $took ms"
  echo "fatal report of ${#long}+ characters: $took ms on the terminal"
else
  fail "fatal on the terminal: did not end"
fi
tm capture-pane -p -t fatal | grep -q 'Type kromt ? for HELP' || fail "fatal on the terminal: no hint"
if ((failures > before)); then
  echo "--- fatal pane:"
  tm capture-pane -p -t fatal
fi

if ((failures > 0)); then
  exit 1
fi
echo "PASS: help screen in tmux"
