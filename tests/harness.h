// Runs the real kromt binary as a user or a script would, in a scratch
// directory, and collects what it printed and its exit code.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace e2e {

struct Outcome {
  int exitCode = -1;    // the exit status, or 128 + signal
  std::string output;   // standard output and standard error, interleaved
};

// A fresh directory under the system's temporary directory, removed with
// everything in it when the test ends.
struct ScratchDir {
  std::string path;
};
ScratchDir MakeScratchDir();
void RemoveScratchDir(const ScratchDir& dir);

// A test with a scratch directory of its own.
class ScratchTest : public testing::Test {
 protected:
  void SetUp() override { dir = MakeScratchDir(); }
  void TearDown() override { RemoveScratchDir(dir); }
  std::string At(const std::string& name) const { return dir.path + "/" + name; }
  ScratchDir dir;
};

// Runs kromt with the arguments in the directory; keys is what standard
// input holds (then it ends). Output is a pipe, so the console is plain.
Outcome RunKromt(const std::vector<std::string>& args, const std::string& directory,
                 const std::string& keys = "");

// A run that goes on while the test acts on it (feeds a FIFO, sends a
// signal); FinishKromt collects it. Several can run at once.
struct Running {
  int pid = -1;
  int output = -1;  // the read end of its standard output and error
  std::string keyFile;
};
Running StartKromt(const std::vector<std::string>& args, const std::string& directory,
                   const std::string& keys = "");
Outcome FinishKromt(Running& running);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool Exists(const std::string& path);
// The names in a directory, sorted, without "." and "..".
std::vector<std::string> Listing(const std::string& directory);

}  // namespace e2e
