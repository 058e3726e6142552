// The tests' own converter from a display file to what a board sends a
// caller's terminal, shared by the xterm.js checks: the first Ctrl-Z ends
// the text; "@X" and two capital hex digits become SGR, "@X00" saves the
// colour and "@XFF" puts it back; CR LF, a lone CR and a lone LF end a row;
// an ESC and what follows go to the terminal as they are; every other byte
// is its code page 437 glyph (the PC's glyphs for the control range). A
// background 8-F blinks, or with iCE colours shows bright.
const CONTROLS = " ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼";
const HIGH =
  "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐" +
  "└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0";
const ANSI = [0, 4, 2, 6, 1, 5, 3, 7]; // PC colour number to ANSI's
const CR = 0x0d, LF = 0x0a, ESC = 0x1b, END_MARK = 0x1a;

function glyph(b) {
  if (b < 0x20) return CONTROLS[b];
  if (b === 0x7f) return "⌂";
  return b < 0x80 ? String.fromCharCode(b) : HIGH[b - 0x80];
}

function digit(b) {
  if (b >= 0x30 && b <= 0x39) return b - 0x30;
  if (b >= 0x41 && b <= 0x46) return b - 0x41 + 10;
  return -1;
}

function sgr(color, ice) {
  if (color === null) return "\x1b[0m";
  const [bg, fg] = color;
  const blinks = bg >= 8 && !ice;
  const back = (bg >= 8 && ice ? 100 : 40) + ANSI[bg & 7];
  return `\x1b[0;${(fg < 8 ? 30 : 90) + ANSI[fg & 7]};${back}${blinks ? ";5" : ""}m`;
}

function convert(bytes, ice) {
  const end = bytes.indexOf(END_MARK);
  if (end >= 0) bytes = bytes.subarray(0, end);
  let out = "";
  let color = null, saved = null; // null: the terminal's own
  for (let i = 0; i < bytes.length; ++i) {
    const b = bytes[i];
    if (b === CR || b === LF) {
      out += "\r\n";
      if (b === CR && bytes[i + 1] === LF) ++i;
      continue;
    }
    if (b === ESC) {
      out += "\x1b";
      continue;
    }
    if (b === 0x40 && i + 3 < bytes.length && bytes[i + 1] === 0x58 &&
        digit(bytes[i + 2]) >= 0 && digit(bytes[i + 3]) >= 0) {
      const bg = digit(bytes[i + 2]), fg = digit(bytes[i + 3]);
      i += 3;
      if (bg === 0 && fg === 0) {
        saved = color;
        continue;
      }
      color = bg === 15 && fg === 15 ? saved : [bg, fg];
      out += sgr(color, ice);
      continue;
    }
    out += glyph(b);
  }
  return out;
}

module.exports = { convert };
