// Draws pairs of pictures in xterm.js (headless) and compares them cell by
// cell; run by show_xterm.sh. Each argument after the width is a folder
// holding "shown" (what kromt --show wrote), "file" (the display file the
// tests' converter draws), "ice" and "name"; the first difference of each is
// told, and the exit status is 1 when there is one.
const fs = require("fs");
const path = require("path");
const { Terminal } = require("@xterm/headless");
const { convert } = require("./pc_picture");

const cols = Number(process.argv[2]);

function draw(text, rows) {
  const t = new Terminal({ cols, rows, convertEol: true, scrollback: 0, allowProposedApi: true });
  return new Promise((done) => t.write(text, () => done(t)));
}

// What a cell shows: its character, and its colours as palette numbers,
// the terminal's default counting as grey (7) on black (0). Inverse is left
// out: --show marks macros with it, the converter does not.
function look(cell) {
  const fg = cell.isFgDefault() ? 7 : cell.getFgColor();
  const bg = cell.isBgDefault() ? 0 : cell.getBgColor();
  return { ch: cell.getChars() || " ", fg, bg, blink: cell.isBlink() !== 0 };
}

function plain(cell) {
  return cell.isFgDefault() && cell.isBgDefault() && !cell.isInverse() && !cell.isBlink() &&
         !cell.isBold();
}

async function firstDifference(shown, expected) {
  const rows = Math.max(shown.split("\n").length, expected.split("\n").length) + 2;
  // A character written after the picture must take the terminal's own colours.
  const a = await draw(shown + "x", rows), b = await draw(expected, rows);
  const after = { y: a.buffer.active.cursorY, x: a.buffer.active.cursorX - 1 };
  for (let y = 0; y < rows; ++y) {
    const la = a.buffer.active.getLine(y), lb = b.buffer.active.getLine(y);
    for (let x = 0; x < cols; ++x) {
      if (y === after.y && x === after.x) {
        if (la.getCell(x).getChars() !== "x" || !plain(la.getCell(x))) {
          return "a colour is left after the picture";
        }
        continue;
      }
      const p = look(la.getCell(x)), q = look(lb.getCell(x));
      // A blank shows only its background.
      if (p.ch !== q.ch || p.bg !== q.bg || p.blink !== q.blink || (p.ch !== " " && p.fg !== q.fg)) {
        return `row ${y + 1}, column ${x + 1}: --show ${JSON.stringify(p)}, ` +
               `converter ${JSON.stringify(q)}`;
      }
    }
  }
  return "";
}

(async () => {
  let failed = false;
  for (const dir of process.argv.slice(3)) {
    const read = (name) => fs.readFileSync(path.join(dir, name), "utf8");
    const expected = convert(fs.readFileSync(read("file")), read("ice") === "ice");
    const difference = await firstDifference(read("shown"), expected);
    if (difference) {
      console.log(`FAIL: ${read("name")}: ${difference}`);
      failed = true;
    }
  }
  process.exit(failed ? 1 : 0);
})();
