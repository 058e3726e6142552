// Kromt: cleans PCBoard display files of colour codes that change nothing.
//
// The filter program: the reduction of colour codes, the run from the
// command line to the cleaned file, the choice of the output target, the
// backup, the report and the fixed screens.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos.h"
#include "platform/exit_status.h"

namespace filter {

// --- the reduction ---------------------------------------------------------
//
// A colour code is "@X" and two digits of "0123456789ABCDEF" (capital X and
// capital letters only): background, then foreground. The reduction leaves
// out every code that cannot change what is shown and hands every other byte
// through. It is fed a file's bytes in pieces of any size; a line ends at a
// CR (an LF right after it belongs to the line end) and comes out ended by
// CR LF; a lone LF is ordinary text; the first Ctrl-Z ends the text, and it
// and every byte after it are copied unchanged after the reduced text, but
// for a SAUCE record's FileSize, which follows the text's new size. Its
// state is a handful of bytes and the last bytes of the tail, whatever the
// length of a line or of the tail.
//
// Where displayers differ, codes stay. A code that ends a line moves to
// the front of the next one only when the background at the line end stays
// (a terminal fills the row a line feed scrolls in with it). After an ESC,
// a code in lower case ("@x1F", text here, a colour to some), "@X00" or
// "@XFF" (saved and restored by some, colours to others) and a code whose
// '@' may close a macro ("@USER@X1F", which stays) the colour in force is
// not known, so the next code stays too.

// Display files mix in escape sequences, which set colours of their own:
// after an ESC the colour in force is not known.
constexpr char kEscape = 0x1B;

// A SAUCE record: the last 128 bytes of a file, after its end mark (and an
// optional comment block), beginning "SAUCE00"; its FileSize, the number of
// bytes before the end mark, is 32 bits, little-endian, at offset 90.
constexpr std::size_t kSauceLength = 128;
constexpr std::string_view kSauceId = "SAUCE00";
constexpr std::size_t kSauceFileSizeAt = 90;

struct Color {
  char background = 0;  // 0: no colour
  char foreground = 0;
  bool operator==(const Color&) const = default;
};

struct ColorCodeFilter {
  Color currentColor;   // the colour of the last code written; none at first
  Color previousColor;  // the current colour before the last code was written
  Color pendingCode;    // a code cut from the end of a line, for the next one
  // What the scanner has seen but not yet decided:
  Color undecided;           // a code whose fate depends on what follows it
  std::uint64_t blanks = 0;  // blanks seen after the undecided code
  char partial[3] = {};      // the start of what may be a code: "@", "@X", "@Xd"
  std::uint8_t partialLength = 0;
  bool macroOpen = false;  // since an '@' that starts no code, only a macro's name bytes
  Color held;              // the last code written, still ending the line
  char tail[3] = {};       // the last bytes of the line's reduced text
  std::uint8_t tailLength = 0;
  bool lineOpen = false;       // a line has begun and not ended
  bool lineEndOwed = false;    // a line has ended; its CR LF waits for the next line
  bool afterCR = false;        // the last byte was a CR: an LF now belongs to it
  bool textEnded = false;      // the end mark has been seen: the rest is copied
  std::int64_t lineCount = 0;  // lines begun so far
  // The sizes of the text before the end mark, in and out, and the tail's
  // last bytes, which may be a SAUCE record whose FileSize follows the text:
  std::int64_t bytesIn = 0;                // bytes fed so far
  std::int64_t outStart = -1;              // where the output stood when the reduction began
  std::int64_t textIn = -1, textOut = -1;  // known at the end mark
  char lastBytes[kSauceLength] = {};
  std::size_t lastLength = 0;
  // What the block kernel did, for the tests and the benchmark:
  std::int64_t kernelBlocks = 0;    // blocks with codes it decided itself
  std::int64_t declinedBlocks = 0;  // blocks it handed to the byte-wise road
};

void StartFile(ColorCodeFilter& filter);
// Reduces the next bytes of a file, in pieces of any size: line ends, the
// end mark and its tail included.
void FilterText(ColorCodeFilter& filter, std::string_view bytes, platform::TextOut& out);
// After the last byte: ends the last line, puts a held code back unless it
// repeats the colour in force, writes the last line end if the input had
// one, and the tail's last bytes. Idempotent.
void FinishFile(ColorCodeFilter& filter, platform::TextOut& out);

// Reduces a large piece as FilterText does, its later parts at once on
// helper threads (reduce_parts.cc), started at the first piece worth them
// and ended with the run: where the text reduces slowly, as text dense with
// codes does, the helpers save time; where it reduces fast, the run waits
// for the disk and a piece goes as one. A plan says how many helpers at
// most, the least size of a part, how many bytes before its part a helper
// reduces to guess the state there, how slow (nanoseconds a byte) a piece
// must reduce as one before parts are tried (0: always parts), and how long
// a helper and the run look for the other's hand-over before they sleep
// (0: they sleep at once, to be woken).
struct ReduceHelpers;
struct EndReduceHelpers {
  void operator()(ReduceHelpers* helpers) const;
};
using Helpers = std::unique_ptr<ReduceHelpers, EndReduceHelpers>;
constexpr int kMostPartHelpers = 3;
struct PartPlan {
  int helpers;
  std::size_t part, lookBack;
  double slow;
  std::chrono::microseconds look{0};
};
// As many helpers as the processors the run may use leave room for, beside
// the run's own thread and the streams' reader and writer.
PartPlan DefaultPlan();
void FilterTextInParts(ColorCodeFilter& filter, std::string_view bytes, platform::TextOut& out,
                       Helpers& helpers, const PartPlan& plan);
// The helpers' parts whose bytes were taken, and those reduced again
// because the state there was not the one guessed (for the tests).
std::int64_t PartsTaken(const Helpers& helpers, std::int64_t& redone);

// --- the block kernels -----------------------------------------------------
//
// The reduction decides and compacts settled text 64 bytes at a time with
// the AVX-512 kernel where the processor and the operating system support
// it, else on the scalar road; the choice is made once at start, and the
// kernel gives the scalar road's bytes. The environment variable
// KROMT_KERNEL (scalar, avx512) forces one, for tests and the benchmark; a
// name that is unknown or cannot run here is ignored.

enum class Kernel { Scalar, Avx512 };
constexpr Kernel kKernels[] = {Kernel::Scalar, Kernel::Avx512};

bool KernelRuns(Kernel kernel);  // the processor and the operating system support it
std::string_view KernelName(Kernel kernel);
Kernel ActiveKernel();
// For tests: the reduction uses kernel from now on; it must be one that runs.
void UseKernel(Kernel kernel);
// For tests: whether the scalar road finds a block's special bytes and
// codes 32 bytes at a time (AVX2), as it does from the start where the
// processor can, or as on any processor of its kind.
void UseWideMasks(bool wide);

// --- the command line ------------------------------------------------------
//
// Options in POSIX and GNU form: "-q", bundled "-iv", "--quiet"; a value as
// "-w 80", "-w80", "--width 80" or "--width=80". Options and names may come in
// any order; "--" ends the options, so that a name after it may begin with
// "-", and "-" alone is a name (standard input or output). A name that does
// not begin with "-" means what it always meant.
//
// Each option has one row in kOptions: an option is added there and in
// Option, and read with Has, ValueOf or ModeOf; the usage text lists it.

enum class Option {
  InPlace,
  Check,
  Recursive,
  Quiet,
  Verbose,
  Help,
  Version,
  Show,
  Same,
  Ice,
  Width
};

enum class OptionKind {
  Answer,     // answered at once on standard output, without the console (--help)
  Mode,       // chooses what the run does with its names; at most one is given
  Flag,       // changes how a run goes
  ManyFiles,  // a flag of the many-files modes (-i, --check) alone
  Value,      // takes a value
};

struct OptionRow {
  Option option;
  char shortName;  // 0: none
  std::string_view longName;
  OptionKind kind;
  std::string_view valueName;  // Value: how the usage text names the value
  std::string_view help;       // the usage text's words; "\n" goes on under the first line
};
extern const std::span<const OptionRow> kOptions;

struct GivenOption {
  Option option;
  std::string value;  // the last one given; empty for an option without one
};

struct CommandLine {
  std::vector<GivenOption> given;  // each option once, in the order first given
  std::vector<std::string> names;  // the arguments that are no options, in order
  std::string error;               // the first fault ("unknown option '-x'"); empty if none
};

// The arguments after the program's name (platform::ArgCapture's).
CommandLine ReadCommandLine();
CommandLine ParseCommandLine(const std::vector<std::string>& args);
bool Has(const CommandLine& line, Option option);
std::string ValueOf(const CommandLine& line, Option option);
// The Mode option given; none for the single-file form.
std::optional<Option> ModeOf(const CommandLine& line);

// The plain texts of --help and --version, each line ended by "\n".
std::string UsageText();
std::string VersionText();

// Help, version and a faulty command line are answered at once, as plain
// text without the console (the usage on standard output, a fault and the
// hint to --help on standard error): true then, and code is the exit code.
bool AnswerAtOnce(const CommandLine& line, int& code);

// --- the run ---------------------------------------------------------------

// "-" as a name: standard input as the input, standard output as the output.
constexpr std::string_view kStandardStream = "-";

// How the output comes to its name. Every regular file is written as a new
// file in the output's directory and given the name only once it is whole,
// so that the name never holds part of a file.
enum class OutputWay {
  NewFile,      // a name that does not exist: the new file takes it, never replacing
  AskedFile,    // the existing file the user agreed to replace: the new file replaces it
  LinkOfInput,  // another name of the input itself: the new file replaces that name alone
  InPlace,      // a device or a FIFO (or a file in a directory that takes no new file):
                // written in place, never removed or renamed
};

// The values of one run, from the argument capture to the report. Each name
// has one meaning for the whole run.
struct RunValues {
  std::string inFile;         // the input's name as typed
  std::string outFile;        // the output's name as typed ("=": the input's own name)
  std::string inPath;         // the input's full path, as the host resolves it (ResolveTarget)
  std::string outPath;        // the output's full path (ResolveTarget)
  std::string backupPath;     // the backup's full path, once MakeBackup has made it
  bool backupLinked = false;  // the backup is a second name; else the input was renamed to it
  bool writeBack = false;     // the output replaces the input itself (a backup is made)
  OutputWay outputWay = OutputWay::NewFile;
  platform::FileId outAsked;  // AskedFile, InPlace: the file the question was about
  platform::FileId inFound;   // the input file itself, once it is open
  // The output's directory, held open from ResolveTarget to the end; for a
  // write-back the input's, where the backup is made too.
  platform::Place place;
  // The size of the input in bytes: from its directory entry when the
  // target is chosen, then what the line loop read of it (a pipe or a device
  // has no size of its own, and the gain compares what was read with what
  // was written).
  std::int64_t origSize = 0;
  std::int64_t newSize = 0;  // bytes written to the output
  std::int64_t lineCount = 0;
  bool unchanged = false;  // a write-back whose cleaned text is the input: nothing was touched
  // The run shows no notice, counter or report, only the question; the
  // caller shows its outcome (-q, and the many-files modes).
  bool quiet = false;
  std::int32_t elapsedHours = 0, elapsedMinutes = 0, elapsedSeconds = 0, elapsedHundredths = 0;
};

// How the run of one file ended. Each step of the run returns one: Done
// when the run goes on (and, from the last step, when the output is whole);
// any other value ends the run there, and the caller shows it and turns it
// into the exit code. Nothing below the caller ends the program.
enum class RunEnd {
  Done,      // the step went well; after the last step, the output is whole
  Declined,  // the user answered the overwrite question with No: nothing changed
  Refused,   // a name was refused before anything on disk changed
  Failed,    // a fatal condition: what the run wrote is undone, a moved input put back
};

struct RunOutcome {
  RunEnd end = RunEnd::Done;
  int code = platform::kExitDone;  // the exit code it asks for (platform/exit_status.h)
  std::string message;             // Refused, Declined: the line; Failed: the fatal report
};
// The step has ended the run: its outcome goes back to the caller as it is.
inline bool Ended(const RunOutcome& outcome) { return outcome.end != RunEnd::Done; }

// The whole run for the command line, once AnswerAtOnce has declined it, on
// the started console: the help screen, or the title and the run of the file
// it names, its outcome shown as the console shows it (a refusal as a line in
// the colour in force, a failure as the fatal report). Returns the exit code.
int RunKromt(const CommandLine& line);

// The single-file form's output as typed: the second name, "=" for none,
// "-" (standard output) for standard input with none or "=".
std::string OutputNameOf(const CommandLine& line);
// The cleaned text goes to standard output: the console must start on
// standard error (platform::SetOutputAsideForText).
bool WritesStandardOutput(const CommandLine& line);

// The run of one file, from the output target to the report; the names as
// typed in run. Shows the question, the notices and the report, but not the
// outcome, which it returns.
RunOutcome RunFile(RunValues& run);

// Output target and overwrite check: returns Refused or Declined before
// anything on disk has changed (Failed when the output is locked by another
// run, before the question); otherwise Done, with inPath and outPath set,
// the output's place open, origSize set, writeBack set when the output is
// the input's own directory entry, by whatever path (then both paths are the
// input's), and the way the output comes to its name.
RunOutcome ResolveTarget(RunValues& run);
// The refusal of a name as an input, as ResolveTarget gives it (a pattern,
// not found, a directory, a directory on its way that may not be
// searched); Done when it names a file.
RunOutcome LookUpInputName(std::string_view typed);
// Gives the input, open and read to its end as `in`, a second name, the
// first free one of .BAK, .$1 ... .$98 in its directory (a hard link, or a
// rename where the file system has none), guarded until the output has the
// name; sets backupPath. Failed (kExitBackupFailed) when no backup name
// could be taken.
RunOutcome MakeBackup(RunValues& run, const platform::TextIn& in);
// The summary, size and gain lines; closes both streams. The size is what
// was written to the open output.
void ReportRun(RunValues& run, platform::TextIn& in, platform::TextOut& out);
// The saving in percent, two decimals, halves rounded away from zero, "-"
// when the output grew (also "-0.00"); "0.00" for an empty input.
std::string GainPercent(std::int64_t origSize, std::int64_t newSize);
// "Gain: 4 bytes (30.77%)"
std::string GainLine(std::int64_t origSize, std::int64_t newSize);

// --- many files in one run ------------------------------------------------
//
// -i cleans each file in place as the single-file form does, with a backup
// of its own; --check writes nothing and lists the files that would change.
// A directory among the names adds its entries in byte order of their names
// (with -r those of its subdirectories too, links to directories not
// followed): its regular files whose text (before the end mark) holds a
// colour code and no NUL byte, but not the backups of a write-back (.BAK,
// .$1 ...). A file that cleaning leaves as it is, is not touched.

// A file of the run, as found.
struct BatchItem {
  std::string name;     // as given, or the directory's path joined with the entry's name
  bool walked = false;  // found in a directory: only a display file counts
  std::string skipped;  // why an entry of a directory is left out; empty if it is not
  RunOutcome refused;   // a name refused as given (Done if it is not)
};
std::vector<BatchItem> CollectFiles(const std::vector<std::string>& names, bool recursive);

// The title, one line for each file that changed (or would) or failed
// (with -v also the unchanged and the skipped), the summary; on a terminal
// a progress line meanwhile. Returns the exit code: the first failure's,
// else for --check kExitWouldChange when a file would change, else
// kExitDone.
int RunManyFiles(const CommandLine& line);

// --- the fixed screens -----------------------------------------------------

void ShowTitle();
// How the help screen ends: with the wait for a key, or (standard input
// is no terminal: its bytes are text, not keys) with the hint how to clean
// what standard input brings.
enum class HelpEnd { KeyWait, StandardInputHint };
// The help screen, then the start attribute back.
void ShowUsage(HelpEnd end = HelpEnd::KeyWait);
void ShowSignOff();

// --- showing a file as a caller sees it ------------------------------------
//
// What a caller's terminal shows of a display file, written as UTF-8 with
// SGR sequences for any terminal (and for less -R). Each code becomes the
// SGR sequence of its colours: the PC's sixteen colours in ANSI order, a
// background digit 8-F as blinking (or as a bright background for art made
// with iCE colours); "@X00" saves the colour and "@XFF" restores it. Bytes
// show their code page 437 glyphs. A row wraps after `width` columns as a
// PC screen wraps it: at once, so a full row followed by a line end leaves
// an empty row. A line ends at CR LF, a lone CR or a lone LF; the colours
// are reset before every line end and at the end, so nothing bleeds into
// the next line of a pager or into the shell. The text ends at the first
// Ctrl-Z. Escape sequences that colour or move the cursor on a row (CSI with
// a final byte of "ABCDEFGHJKfmsu" and no private marker) are passed
// through; any other ESC shows its glyph, so a file never retitles, queries
// or reprograms the terminal. A board's macros ("@USER@", "@POS:40@": capital
// letters, digits and ':' between two at signs) are shown as written, in
// inverse, where the board will put its text. The picture ends at the start
// of a row.

struct ShowStyle {
  int width = 80;          // columns of the caller's screen; at least 1
  bool iceColors = false;  // a background digit 8-F is bright, not blinking
  bool colors = true;      // false (NO_COLOR): the text alone, no escape sequence
};

std::string ShowText(std::string_view file, const ShowStyle& style);
// A code's digit as the colour number it stands for (0-15); -1 for any other byte.
int ColorNumber(char digit);
// The SGR sequence that sets a code's colours on a terminal: "1F" gives
// ESC "[0;97;44m"; no colour gives the reset ESC "[0m".
std::string ColorSgr(Color color, bool iceColors);

// A SAUCE record: the 128 bytes at a file's end that begin with "SAUCE00"
// (after the end mark), describing the art. Its texts are code page 437,
// padded with blanks or NULs, which are cut.
struct Sauce {
  bool found = false;
  std::string title, author, group;
};
Sauce FindSauce(std::string_view file);
// "Title: Dawn · Author: Ana · Group: Ice", as UTF-8, empty fields left out;
// empty when the file has no record.
std::string SauceLine(std::string_view file);

// --- the same picture ------------------------------------------------------
//
// Whether two display files show the same picture, by the display model the
// reduction is proved against: the same characters in the same colours cell
// by cell (a blank by its background alone), the same background at every
// line end (a scrolling terminal fills the next row with it), the same
// colour left at the end; and that in every reading of the displayers that
// differ (codes in lower case, macros, "@X00" and "@XFF"). What follows the
// end mark is no part of the picture. The cells are laid out in rows of
// `width` columns as a PC screen wraps them, with a lone LF ending a row as
// a terminal shows it; an escape sequence's bytes count as the cells the
// model gives them.

// Empty when both show the same picture; otherwise the first difference,
// counted from row 1 and column 1, each side as it shows:
// "row 12, column 40: 'A' white on blue / 'A' white on black", followed by
// the reading where only a displayer that reads so shows it.
std::string PictureDifference(std::string_view a, std::string_view b, int width = 80);

// --show FILE... and --same A B, on standard output without the console:
// true when the command line asks for one of them, and code is the exit
// code (--same: 0 the same picture, 1 a difference, 2 a file unreadable).
bool RunPictures(const CommandLine& line, int& code);
// The value of --width: a number of columns from 1 to 9999.
bool ReadColumns(std::string_view text, int& columns);

}  // namespace filter
