// Each file and its cleaned copy drawn by a real terminal emulator (xterm.js,
// headless) on a screen of 80x25 and of 80x2, where every line end at the
// bottom scrolls, and compared cell by cell over the whole history: the
// character, its colours (the terminal's default counting as grey on
// black), bold, blink and inverse, and the background of cells nothing was
// written to (a scrolled-in row is filled with the background in force).
// Run by same_picture_xterm.sh:
//
//   node same_picture_xterm.js KROMT SCRATCH GENERATED FILE...
//
// The files given, and GENERATED files made here, half of them mixed with
// escape sequences, are cleaned by KROMT into SCRATCH. The exit status is 1
// when any picture changed; each change is told with where it lies.
//
// The converter is the tests' own (pc_picture.js), with iCE colours.
const fs = require("fs");
const path = require("path");
const { execFileSync } = require("child_process");
const { Terminal } = require("@xterm/headless");
const pc_picture = require("./pc_picture");

const [kromt, scratch, generatedText, ...files] = process.argv.slice(2);
const generated = Number(generatedText);

// Background 8-F bright, as iCE colours show it.
const convert = (bytes) => pc_picture.convert(bytes, true);

function draw(text, rows) {
  const t = new Terminal({ cols: 80, rows, scrollback: 1000000, allowProposedApi: true });
  return new Promise((done) => t.write(text, () => done(t)));
}

function look(cell) {
  return {
    ch: cell.getChars() || " ",
    fg: cell.isFgDefault() ? 7 : cell.getFgColor(),
    bg: cell.isBgDefault() ? 0 : cell.getBgColor(),
    bold: cell.isBold() !== 0,
    blink: cell.isBlink() !== 0,
    inverse: cell.isInverse() !== 0,
  };
}

function sameCell(p, q) {
  // A blank shows only its background (and inverse, which swaps it in).
  const shows = p.ch !== " " || p.inverse;
  return p.ch === q.ch && p.bg === q.bg && p.inverse === q.inverse && p.blink === q.blink &&
         (!shows || (p.fg === q.fg && p.bold === q.bold));
}

async function firstDifference(original, cleaned, rows) {
  const a = (await draw(original, rows)).buffer.active;
  const b = (await draw(cleaned, rows)).buffer.active;
  if (a.length !== b.length) return `${a.length} rows drawn became ${b.length}`;
  for (let y = 0; y < a.length; ++y) {
    const la = a.getLine(y), lb = b.getLine(y);
    for (let x = 0; x < 80; ++x) {
      const p = look(la.getCell(x)), q = look(lb.getCell(x));
      if (!sameCell(p, q)) {
        return `row ${y + 1}, column ${x + 1}: ${JSON.stringify(p)} became ${JSON.stringify(q)}`;
      }
    }
  }
  return "";
}

// --- generated files --------------------------------------------------------

function random(seed) {
  return () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// Display text as boards have it: a few colours again and again, so codes
// repeat one another; blanks between codes; codes at line ends, on empty
// lines, in lower case; save and restore; macros; and, mixed, the escape
// sequences of ANSI art.
const CODES = ["@X07", "@X0F", "@X1F", "@X17", "@X1E", "@X4F", "@X70", "@X8E", "@X00", "@XFF"];
const TEXT = ["Menu", "text", "a", "b", " ", "  ", "   ", "\xb0\xb1\xb2", "\xdb", "@USER@",
              "@x1F", "@X1f", "@", "sysop@host", "\t"];
const ESCAPES = ["\x1b[0m", "\x1b[1m", "\x1b[44m", "\x1b[1;33m", "\x1b[K", "\x1b[5C", "\x1b[7m"];
const LINE_ENDS = ["\r\n", "\r\n", "\r\n", "\r", "\n"];

function generate(rand, mixed) {
  const pick = (list) => list[Math.floor(rand() * list.length)];
  let file = "";
  const lines = 1 + Math.floor(rand() * 40);
  for (let l = 0; l < lines; ++l) {
    const pieces = Math.floor(rand() * 12);
    for (let i = 0; i < pieces; ++i) {
      const r = rand();
      file += r < 0.45 ? pick(CODES) : r < 0.9 || !mixed ? pick(TEXT) : pick(ESCAPES);
    }
    if (l + 1 < lines || rand() < 0.5) file += pick(LINE_ENDS);
  }
  return Buffer.from(file, "latin1");
}

// --- the run ----------------------------------------------------------------

function clean(name, bytes) {
  const input = path.join(scratch, name), output = input + ".clean";
  fs.writeFileSync(input, bytes);
  fs.rmSync(output, { force: true });
  execFileSync(kromt, [input, output], { stdio: ["ignore", "ignore", "ignore"] });
  return fs.readFileSync(output);
}

(async () => {
  const cases = files.map((f) => ({ name: path.basename(f), bytes: fs.readFileSync(f) }));
  const rand = random(20261225);
  for (let i = 0; i < generated; ++i) {
    const mixed = i % 2 === 1;
    cases.push({ name: `generated-${i}${mixed ? "-ansi" : ""}`, bytes: generate(rand, mixed) });
  }
  const differ = { given: 0, plain: 0, mixed: 0 };
  for (const [n, c] of cases.entries()) {
    const cleaned = clean(`file${n}`, c.bytes);
    for (const rows of [25, 2]) {
      const difference = await firstDifference(convert(c.bytes), convert(cleaned), rows);
      if (difference) {
        console.log(`FAIL: ${c.name} on 80x${rows}: ${difference}`);
        const kind = !c.name.startsWith("generated") ? "given" : c.name.endsWith("-ansi") ? "mixed" : "plain";
        ++differ[kind];
        break;
      }
    }
  }
  console.log(`${files.length} files given, ${differ.given} look different; ` +
              `${generated} generated, ${differ.plain} plain and ${differ.mixed} mixed with ` +
              `escape sequences look different`);
  process.exit(differ.given + differ.plain + differ.mixed > 0 ? 1 : 0);
})();
