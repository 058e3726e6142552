// Runs the real kromt binary as a user or a script would, in a scratch
// directory, and collects what it printed and its exit code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/scratch.h"

namespace e2e {

struct Outcome {
  int exitCode = -1;   // the exit status, or 128 + signal
  std::string output;  // standard output and standard error, interleaved (RunApart: output alone)
  std::string errors;  // RunApart: standard error
};

// The scratch directories and file helpers, by the names the end-to-end
// tests know them by.
using scratch::Exists;
using scratch::Listing;
using scratch::MakeScratchDir;
using scratch::ReadFile;
using scratch::RemoveScratchDir;
using scratch::ScratchDir;
using scratch::ScratchTest;
using scratch::Snapshot;
using scratch::WriteFile;

// A small display file with two redundant codes (a repeat, and one followed
// only by blanks on the same background and another code) and a final line
// end, and what it cleans to.
inline const std::string kSmallInput = "@X07Hello@X07 world\r\n@X0F  @X0Eline two\r\n";
inline const std::string kSmallCleaned = "@X07Hello world\r\n  @X0Eline two\r\n";

// What follows every fatal message of the binary under test: the message
// ended there.
inline const std::string kHelpHint = "Type kromt ? for HELP";

// Runs kromt with the arguments in the directory; keys is what standard
// input holds (then it ends). Output is a pipe, so the console is plain.
Outcome Run(const std::vector<std::string>& args, const std::string& directory,
            const std::string& keys = "");

// The same with standard output and standard error apart; standard input
// holds `input` (a file, then it ends).
Outcome RunApart(const std::vector<std::string>& args, const std::string& directory,
                 const std::string& input = "");

// A run that goes on while the test acts on it (feeds a FIFO, sends a
// signal); FinishKromt collects it. Several can run at once.
struct Running {
  int pid = -1;
  int output = -1;  // the read end of its standard output and error
  int keys = -1;    // StartKromtFed: the write end of its standard input
  int errors = -1;  // RunApart: the read end of its standard error
};
Running StartKromt(const std::vector<std::string>& args, const std::string& directory,
                   const std::string& keys = "");
// The same with standard input a pipe that the test writes keys to when it
// likes; FinishKromt closes it (no more keys: a question is answered No).
Running StartKromtFed(const std::vector<std::string>& args, const std::string& directory);
Outcome FinishKromt(Running& running);

// The console is a log of 80-column rows: a long message is broken into
// rows, so it is looked for in the text with the breaks taken out.
std::string Unbroken(const std::string& output);
// The output's lines, each without its LF.
std::vector<std::string> OutputLines(const std::string& output);

// The run has written at least `bytes` to the new file that takes the
// output's name once it is whole (Linux: found among the run's open files),
// or is past that point (the file has its name, or the run has ended). Looked for without a pause,
// as a run of a large file is there for a few milliseconds only. A run that never gets there (it
// failed early) fails the test after a minute instead of holding it.
void AwaitNewFile(const Running& running, std::int64_t bytes = 1);

// Stops the run (SIGSTOP) once its new file holds `bytes` (AwaitNewFile), and
// returns the size of that file as the stopped run holds it: -1 where the run
// got past it before the stop took hold (on a busy machine a short run can
// end in between). The run stays stopped, or ended, for the caller.
std::int64_t StopWriting(const Running& running, std::int64_t bytes = 1);

// Whether the name exists within a minute, looked for without a pause.
bool AwaitName(const std::string& name);

}  // namespace e2e
