#!/bin/sh
# kromt --show drawn by a real terminal emulator (xterm.js, headless) and
# compared cell by cell with each file as this test's own converter draws
# it: characters, colours (the terminal's default counts as grey on black),
# blinking, the background of cells nothing was written to. Then a
# character written after the picture must come out in the terminal's own
# colours: the picture leaves nothing behind.
#
# The converter reads the file as a board does, independently of kromt: the
# first Ctrl-Z ends the text, "@X" and two capital hex digits set the colour
# (background 8-F blinking, or bright with --ice), "@X00"/"@XFF" save and
# restore it, CR LF, a lone CR and a lone LF end a row, and code page 437
# comes from Python's codec (the PC's glyphs for the control range). The
# colour stays in force across line ends. The screen is wider than any row
# and taller than the picture, so neither wrapping nor scrolling enters the
# comparison (both are kromt's own, tested beside its code); macros, which
# --show marks in inverse, are compared by their colours.
#
#   tests/show_xterm.sh KROMT FILE...
# Skips (77) without node or the @xterm/headless package (NODE_PATH is
# searched, then build/node/node_modules, where .ci/run installs it:
# npm install --prefix build/node @xterm/headless).
set -eu
kromt=$1
shift
command -v node >/dev/null || { echo "SKIP: node is missing"; exit 77; }
command -v python3 >/dev/null || { echo "SKIP: python3 is missing"; exit 77; }
here=$(cd "$(dirname "$0")" && pwd)
export NODE_PATH="${NODE_PATH:-}:$here/../build/node/node_modules"
node -e 'require("@xterm/headless")' 2>/dev/null ||
  { echo "SKIP: the npm package @xterm/headless is missing (npm install @xterm/headless)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cols=200

cat >"$work/convert.py" <<'EOF'
import sys

# The PC's glyphs for 0x00-0x1F and 0x7F; the rest is code page 437 itself.
CONTROLS = " ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼"
ANSI = [0, 4, 2, 6, 1, 5, 3, 7]  # PC colour number to ANSI's
HEX = "0123456789ABCDEF"


def glyph(b):
    if b < 0x20:
        return CONTROLS[b]
    if b == 0x7F:
        return "⌂"
    return bytes([b]).decode("cp437")


def sgr(bg, fg, ice):
    code = "\x1b[0;%d;%d" % ((30 if fg < 8 else 90) + ANSI[fg & 7],
                             (100 if bg >= 8 and ice else 40) + ANSI[bg & 7])
    return code + (";5m" if bg >= 8 and not ice else "m")


def convert(data, ice):
    data = data.split(b"\x1a")[0]
    out, color, saved, i = [], None, None, 0
    while i < len(data):
        b = data[i]
        if b in (0x0D, 0x0A):
            out.append("\r\n")
            i += 2 if data[i:i + 2] == b"\r\n" else 1
            continue
        code = data[i:i + 4]
        if len(code) == 4 and code[:2] == b"@X" and chr(code[2]) in HEX and chr(code[3]) in HEX:
            digits = code[2:].decode()
            if digits == "00":
                saved = color
            else:
                color = saved if digits == "FF" else (HEX.index(digits[0]), HEX.index(digits[1]))
                out.append("\x1b[0m" if color is None else sgr(color[0], color[1], ice))
            i += 4
            continue
        out.append(glyph(b))
        i += 1
    return "".join(out)


# Each argument is a folder with "file" (the name) and "ice"; the picture
# goes to its "expected".
for folder in sys.argv[1:]:
    name = open(folder + "/file").read()
    ice = open(folder + "/ice").read() == "ice"
    with open(folder + "/expected", "w", encoding="utf-8") as out:
        out.write(convert(open(name, "rb").read(), ice))
EOF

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
# One python and one node for every picture: their starts cost more than
# the work.
folders=$(seq 1 "$n" | sed "s|^|$work/|")
# shellcheck disable=SC2086 # one folder a word; mktemp's names have no blanks
python3 "$work/convert.py" $folders
# shellcheck disable=SC2086
node "$here/show_xterm.js" "$cols" $folders || failed=1
echo "compared $n pictures in xterm.js"
exit "$failed"
