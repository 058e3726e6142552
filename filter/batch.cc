// Many files in one run: -i cleans each in place, --check only tells which
// would change. Each file is read and cleaned into memory first: one that
// cleaning leaves as it is, is not touched; one that changes is written
// back by the run of one file. A file's failure ends that file alone.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "filter/code_bytes.h"
#include "filter/filter.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/exit_status.h"
#include "screen/screen.h"
#include "text/text.h"

namespace filter {
namespace {

// --- looking into a file -----------------------------------------------------

// The text before the end mark, as far as the run has seen it: whether it
// holds a NUL byte (then it is no display file) and a colour code. What
// follows the end mark (a SAUCE record, NULs and all) does not count.
struct TextScan {
  bool ended = false;
  bool hasNul = false, hasCode = false;
  std::string tail;  // the last bytes of the text, where a code may begin
};

bool HoldsCode(std::string_view text) {
  for (std::size_t at = text.find("@X"); at != std::string_view::npos;
       at = text.find("@X", at + 1)) {
    if (at + 3 < text.size() && IsCodeAt(text.data() + at)) return true;
  }
  return false;
}

void ScanText(TextScan& scan, std::string_view bytes) {
  if (scan.ended) return;
  const std::size_t end = bytes.find(platform::kEndMark);
  scan.ended = end != std::string_view::npos;
  const std::string_view text = bytes.substr(0, end);
  scan.hasNul = scan.hasNul || text.find('\0') != std::string_view::npos;
  if (scan.hasCode) return;
  // A code may begin in the bytes before this piece.
  std::string seam = scan.tail + std::string(text.substr(0, 3));
  scan.hasCode = HoldsCode(seam) || HoldsCode(text);
  seam = scan.tail + std::string(text.substr(text.size() - std::min<std::size_t>(3, text.size())));
  scan.tail = seam.substr(seam.size() - std::min<std::size_t>(3, seam.size()));
}

// What the cleaned text of a file would be.
struct Look {
  int error = 0;  // the host's reason when the file could not be read
  bool changed = false;
  bool hasNul = false, hasCode = false;
  std::int64_t inBytes = 0, outBytes = 0;
};

// The bytes both texts agree on go; false when they differ.
bool Agree(std::string& input, std::string& output) {
  const std::size_t n = std::min(input.size(), output.size());
  if (input.compare(0, n, output, 0, n) != 0) return false;
  input.erase(0, n);
  output.erase(0, n);
  return true;
}

// The input is cleaned into memory and compared as it comes: what is kept
// is only the stretch by which the cleaned text lags behind the input.
Look LookInto(const std::string& name) {
  Look look;
  platform::TextIn in;
  const bool opened =
      name == kStandardStream ? platform::OpenStandardTextIn(in) : platform::OpenTextIn(in, name);
  if (!opened) {
    look.error = in.error;
    return look;
  }
  std::string input, output;
  platform::TextOut out;
  platform::OpenTextMemory(out, output);
  ColorCodeFilter filter;
  StartFile(filter);
  TextScan scan;
  bool same = true;
  for (std::string_view bytes; !(bytes = platform::PeekText(in)).empty();) {
    ScanText(scan, bytes);
    if (same) input.append(bytes);
    FilterText(filter, bytes, out);
    platform::FlushText(out);
    platform::ConsumeText(in, bytes.size());
    look.inBytes += static_cast<std::int64_t>(bytes.size());
    same = same && Agree(input, output);
    if (!same) output.clear();
  }
  FinishFile(filter, out);
  platform::FlushText(out);
  look.error = in.error;
  platform::CloseText(in);
  look.changed = !(same && Agree(input, output) && input.empty() && output.empty());
  look.outBytes = out.written;
  look.hasNul = scan.hasNul;
  look.hasCode = scan.hasCode;
  platform::CloseText(out);
  return look;
}

// --- the run over the files --------------------------------------------------

struct Batch {
  bool check = false, quiet = false, verbose = false;
  bool progress = false;  // a terminal: one line shows how far the run is
  std::size_t total = 0;
  int changed = 0, unchanged = 0, failed = 0, skipped = 0;
  std::int64_t saved = 0;
  int firstFailure = platform::kExitDone;
};

// A line of its own, over the progress line.
void ShowLine(const Batch& batch, std::string_view line) {
  if (batch.progress) screen::WipeLine();
  screen::PutWrapped(line);
  platform::ConNewLine();
}

void ShowProgress(const Batch& batch, std::size_t done, const std::string& name) {
  if (!batch.progress) return;
  screen::WipeLine();
  std::string text = "  " + text::NumText(static_cast<std::int64_t>(done)) + " of " +
                     text::NumText(static_cast<std::int64_t>(batch.total)) + "  " +
                     platform::NameForConsole(name);
  // One row: the cursor stays on it.
  const std::size_t width = static_cast<std::size_t>(platform::ConScreenColumns() - 1);
  if (text.size() > width) text.resize(width);
  platform::ConWrite(text);
}

void Fail(Batch& batch, const RunOutcome& outcome) {
  ++batch.failed;
  if (batch.firstFailure == platform::kExitDone) batch.firstFailure = outcome.code;
  ShowLine(batch, outcome.message);
}

std::string Saving(std::int64_t inBytes, std::int64_t outBytes) {
  return text::NumText(inBytes - outBytes) + " bytes (" + GainPercent(inBytes, outBytes) + "%)";
}

// An unreadable file fails as the run of one file would: a lock held
// elsewhere as a backup of a locked file does, when the file was to be
// written back.
RunOutcome FailedLook(const Batch& batch, const std::string& name, int error) {
  const std::string shown = platform::NameForConsole(name);
  if (error == platform::kLockedElsewhere) {
    return {RunEnd::Failed, batch.check ? platform::kExitReadFailed : platform::kExitBackupFailed,
            shown + " is locked!"};
  }
  return {RunEnd::Failed, platform::kExitReadFailed,
          "Cannot read " + shown + ": " + platform::NameForConsole(platform::ErrorText(error))};
}

void Skip(Batch& batch, const std::string& name, std::string_view why) {
  ++batch.skipped;
  if (batch.verbose)
    ShowLine(batch, platform::NameForConsole(name) + ": skipped, " + std::string(why));
}

void CleanInPlace(Batch& batch, const BatchItem& item) {
  RunValues run;
  run.inFile = item.name;
  run.outFile = "=";
  run.quiet = true;
  const RunOutcome outcome = RunFile(run);
  if (Ended(outcome)) return Fail(batch, outcome);
  ++batch.changed;
  batch.saved += run.origSize - run.newSize;
  if (!batch.quiet) {
    ShowLine(batch,
             platform::NameForConsole(item.name) + ": saved " + Saving(run.origSize, run.newSize));
  }
}

void LookAt(Batch& batch, const BatchItem& item) {
  if (Ended(item.refused)) return Fail(batch, item.refused);
  if (item.name == kStandardStream && !batch.check) {
    return Fail(batch, {RunEnd::Refused, platform::kExitRefused,
                        "Standard input cannot be cleaned in place; 'kromt - -' cleans it to "
                        "standard output."});
  }
  if (!item.skipped.empty()) return Skip(batch, item.name, item.skipped);
  const Look look = LookInto(item.name);
  if (look.error != 0) return Fail(batch, FailedLook(batch, item.name, look.error));
  // Of a directory, only display files: text with colour codes.
  if (item.walked && look.hasNul) return Skip(batch, item.name, "NUL bytes in its text");
  if (item.walked && !look.hasCode) return Skip(batch, item.name, "no colour code");
  if (!look.changed) {
    ++batch.unchanged;
    if (batch.verbose) ShowLine(batch, platform::NameForConsole(item.name) + ": unchanged");
    return;
  }
  if (!batch.check) return CleanInPlace(batch, item);
  ++batch.changed;
  batch.saved += look.inBytes - look.outBytes;
  if (!batch.quiet) {
    ShowLine(batch, platform::NameForConsole(item.name) + ": would save " +
                        Saving(look.inBytes, look.outBytes));
  }
}

void ShowSummary(const Batch& batch) {
  const auto num = [](std::int64_t n) { return text::NumText(n); };
  const int looked = batch.changed + batch.unchanged + batch.failed;
  std::string line = num(looked) + (looked == 1 ? " file" : " files") +
                     " looked at: " + num(batch.changed) +
                     (batch.check ? " would change, " : " changed, ") + num(batch.unchanged) +
                     " unchanged, " + num(batch.failed) + " failed";
  if (batch.skipped > 0) line += ", " + num(batch.skipped) + " skipped";
  line += "; " + num(batch.saved) + (batch.check ? " bytes would be saved" : " bytes saved");
  screen::PutWrapped({{screen::kCyan, line}});
  platform::ConNewLine();
}

}  // namespace

int RunManyFiles(const CommandLine& line) {
  Batch batch;
  batch.check = ModeOf(line) == Option::Check;
  batch.quiet = Has(line, Option::Quiet);
  batch.verbose = Has(line, Option::Verbose);
  batch.progress = !batch.quiet && platform::ConKind() == platform::ConsoleKind::Terminal;
  if (!batch.quiet) {
    ShowTitle();
    platform::ConNewLine();
  }
  const std::vector<BatchItem> items = CollectFiles(line.names, Has(line, Option::Recursive));
  batch.total = items.size();
  for (std::size_t i = 0; i < items.size(); ++i) {
    ShowProgress(batch, i + 1, items[i].name);
    LookAt(batch, items[i]);
  }
  if (batch.progress) screen::WipeLine();
  if (!batch.quiet) ShowSummary(batch);
  platform::ConNormalColor();
  if (batch.firstFailure != platform::kExitDone) return batch.firstFailure;
  if (batch.check && batch.changed > 0) return platform::kExitWouldChange;
  return platform::kExitDone;
}

}  // namespace filter
