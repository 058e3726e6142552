#!/bin/sh
# The README's picture: `kromt --show` of a display file in a real terminal
# (tmux, 80 columns), its screen captured with its colours and drawn into a
# PNG in the PC's palette by ImageMagick.
#
#   doc/screenshot.sh build/release/filter/kromt samples/news.pcb doc/show.png
#
# Needs tmux, python3, ImageMagick (convert) and the DejaVu Sans Mono font.
set -eu
kromt=$1 file=$2 png=$3
for tool in tmux python3 convert; do
  command -v "$tool" >/dev/null || { echo "screenshot.sh: $tool is missing" >&2; exit 1; }
done
# As many rows as the picture has, and one for the cursor after it.
rows=$("$kromt" --show "$file" | wc -l)
work=$(mktemp -d)
socket="kromt-screenshot-$$"
trap 'tmux -L "$socket" kill-server 2>/dev/null; rm -rf "$work"' EXIT

# The picture is drawn once the run has left its mark; the pane keeps it.
tmux -L "$socket" -f /dev/null new-session -d -x 80 -y "$((rows + 1))" \
  "env -u NO_COLOR TERM=xterm-256color '$kromt' --show '$file'; touch '$work/done'; sleep 60"
tries=0
until [ -e "$work/done" ]; do
  tries=$((tries + 1))
  [ "$tries" -lt 100 ] || { echo "screenshot.sh: kromt did not finish" >&2; exit 1; }
  sleep 0.1
done
tmux -L "$socket" capture-pane -e -p -t 0 >"$work/screen"

python3 - "$work/screen" "$work/draw.mvg" "$rows" <<'EOF'
import re, sys

# The PC's sixteen colours, in ANSI order (1 is red, 4 blue).
PALETTE = ["#000000", "#AA0000", "#00AA00", "#AA5500", "#0000AA", "#AA00AA", "#00AAAA", "#AAAAAA",
           "#555555", "#FF5555", "#55FF55", "#FFFF55", "#5555FF", "#FF55FF", "#55FFFF", "#FFFFFF"]
CELL_W, CELL_H, FONT = 10, 20, 16
screen, mvg, rows = sys.argv[1], sys.argv[2], int(sys.argv[3])


# tmux writes each change once: the colours carry from row to row.
state = {"fg": 7, "bg": 0, "inverse": False}


def cells(line):
    """The cells of one captured row: (character, foreground, background)."""
    fg, bg, inverse, out = state["fg"], state["bg"], state["inverse"], []
    for part in re.split(r"(\x1b\[[0-9;]*m)", line):
        if not part.startswith("\x1b["):
            for ch in part:
                out.append((ch, bg if inverse else fg, fg if inverse else bg))
            continue
        numbers = [int(n) if n else 0 for n in part[2:-1].split(";")]
        i = 0
        while i < len(numbers):
            n = numbers[i]
            if n == 0:
                fg, bg, inverse = 7, 0, False
            elif n == 7:
                inverse = True
            elif n == 27:
                inverse = False
            elif 30 <= n <= 37:
                fg = n - 30
            elif 90 <= n <= 97:
                fg = n - 90 + 8
            elif n == 39:
                fg = 7
            elif 40 <= n <= 47:
                bg = n - 40
            elif 100 <= n <= 107:
                bg = n - 100 + 8
            elif n == 49:
                bg = 0
            elif n in (38, 48) and i + 2 < len(numbers) and numbers[i + 1] == 5:
                if numbers[i + 2] < 16:
                    if n == 38:
                        fg = numbers[i + 2]
                    else:
                        bg = numbers[i + 2]
                i += 2
            i += 1
    state.update(fg=fg, bg=bg, inverse=inverse)
    return out


def quoted(text):
    return "'" + text.replace("\\", "\\\\").replace("'", "\\'") + "'"


lines = open(screen, encoding="utf-8").read().split("\n")[:rows]
with open(mvg, "w", encoding="utf-8") as draw:
    draw.write("viewbox 0 0 %d %d\n" % (80 * CELL_W, rows * CELL_H))
    draw.write("font 'DejaVu-Sans-Mono'\nfont-size %d\n" % FONT)
    draw.write("fill '%s'\nrectangle 0,0 %d,%d\n" % (PALETTE[0], 80 * CELL_W, rows * CELL_H))
    for y, line in enumerate(lines):
        for x, (ch, fg, bg) in enumerate(cells(line)[:80]):
            left, top = x * CELL_W, y * CELL_H
            if bg != 0:
                draw.write("fill '%s'\nrectangle %d,%d %d,%d\n" %
                           (PALETTE[bg], left, top, left + CELL_W - 1, top + CELL_H - 1))
            if ch != " ":
                draw.write("fill '%s'\ntext %d,%d %s\n" %
                           (PALETTE[fg], left, top + CELL_H - 5, quoted(ch)))
EOF
convert "mvg:$work/draw.mvg" "$png"
echo "screenshot.sh: $png"
