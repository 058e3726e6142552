#!/usr/bin/env bash
# The help screen in a real terminal: kromt without arguments in a tmux pane
# of 80x25. Checks the frame, the colours of the title and of the example
# row, the ticking clock, then sends a key and checks the sign-off, the exit
# code and that the terminal is back in its own colours.
#
# Usage: help_screen_tmux.sh path/to/kromt [RUNNER]
# With a runner (cmake/wine-run for kromt.exe) the program runs under it; a
# Windows console shows the blink bit as a bright background, as the
# attribute byte is handed to the console as it is.
# Exit code 0: passed, 1: failed, 77: skipped (no tmux on this host).
set -u
export LANG=C.UTF-8 LC_ALL=C.UTF-8

kromt=${1:?usage: help_screen_tmux.sh path/to/kromt [RUNNER]}
runner=${2:-}
if ! command -v tmux >/dev/null 2>&1; then
  echo "SKIP: tmux is not installed; the help screen needs a real terminal to be checked"
  exit 77
fi

socket="kromt-help-$$-$RANDOM"
tm() { tmux -L "$socket" -f /dev/null "$@"; }
trap 'tm kill-server >/dev/null 2>&1' EXIT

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
wait_for() {  # pattern on the plain pane, up to ~10 s
  local tries
  for ((tries = 0; tries < 100; tries++)); do
    tm capture-pane -p -t kromt | grep -q -- "$1" && return 0
    sleep 0.1
  done
  return 1
}

# --- the run --------------------------------------------------------------------

tm new-session -d -s kromt -x 80 -y 25 \
  "printf '\\033[H\\033[2J'; ${runner:+'$runner'} '$kromt'; echo \"after exit=\$?\"; sleep 60" || {
  echo "FAIL: tmux could not start a session"
  exit 1
}
if ! wait_for 'Press any key when ready'; then
  fail "no prompt appeared"
  tm capture-pane -p -t kromt
  exit 1
fi
sleep 0.3
parse_pane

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
sleep 1.5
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
expect_eq "after kromt: the terminal's own colours" \
  "$(values_at FG 17 1 12) $(values_at BG 17 1 12) $(values_at BLINK 17 1 12)" "d d 0"

if ((failures > 0)); then
  echo "--- pane:"
  tm capture-pane -p -t kromt
  exit 1
fi
echo "PASS: help screen in tmux"
