#!/bin/sh
# kromt --show drawn by a real terminal emulator (xterm.js, headless) and
# compared cell by cell with each file as this test's own converter draws
# it: characters, colours (the terminal's default counts as grey on black),
# blinking, the background of cells nothing was written to. Then a
# character written after the picture must come out in the terminal's own
# colours: the picture leaves nothing behind.
#
# The converter (pc_picture.js, the tests' own) reads the file as a board
# does, independently of kromt: the first Ctrl-Z ends the text, "@X" and two
# capital hex digits set the colour (background 8-F blinking, or bright with
# --ice), "@X00"/"@XFF" save and restore it, CR LF, a lone CR and a lone LF
# end a row, every other byte is its code page 437 glyph. The colour stays
# in force across line ends. The screen is wider than any row
# and taller than the picture, so neither wrapping nor scrolling enters the
# comparison (both are kromt's own, tested beside its code); macros, which
# --show marks in inverse, are compared by their colours.
#
#   tests/show_xterm.sh KROMT FILE...
# Skips (77) without node or the @xterm/headless package (see xterm_setup.sh).
set -eu
kromt=$1
shift
. "$(dirname "$0")/xterm_setup.sh"
cols=200

# Beside the files given, one that holds what the samples may not: a save
# and restore, blinking and iCE backgrounds, a lone LF, a macro, the control
# range's glyphs, text after the end mark.
printf '@X1Fab@X00@X4Ecd@XFFef\r\n@X8E  blink @XF0bright\nlone LF @USER@ \333\260\001\037\r\n\032@X1Fafter' \
  >"$work/fixture.pcb"

failed=0 n=0
for file in "$work/fixture.pcb" "$@"; do
  for ice in blink ice; do
    n=$((n + 1))
    mkdir "$work/$n"
    flag=
    [ "$ice" = ice ] && flag=--ice
    printf '%s (%s)' "$file" "$ice" >"$work/$n/name"
    printf '%s' "$file" >"$work/$n/file"
    printf '%s' "$ice" >"$work/$n/ice"
    "$kromt" --show $flag --width "$cols" "$file" >"$work/$n/shown" ||
      { echo "FAIL: kromt --show $flag $file"; failed=1; }
  done
done
# One node for every picture: its start costs more than the work.
folders=$(seq 1 "$n" | sed "s|^|$work/|")
# shellcheck disable=SC2086 # one folder a word; mktemp's names have no blanks
node "$here/show_xterm.js" "$cols" $folders || failed=1
echo "compared $n pictures in xterm.js"
exit "$failed"
