#include "tests/harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace e2e {

namespace {

// Starts kromt with `input` as its standard input and a pipe for its output.
Running Spawn(const std::vector<std::string>& args, const std::string& directory, int input) {
  int output[2];
  // Close-on-exec, so that a run started later holds no end of this pipe.
  if (pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_t child = fork();
  if (child == 0) {
    dup2(input, 0);
    dup2(output[1], 1);
    dup2(output[1], 2);
    close(output[0]);
    if (chdir(directory.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    std::string program = KROMT_BINARY;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(output[1]);
  return Running{child, output[0], "", -1};
}

}  // namespace

Running StartKromt(const std::vector<std::string>& args, const std::string& directory,
                   const std::string& keys) {
  // Keys go through a file, so that a program that never reads them cannot
  // block the test on a full pipe; one file for each run, as runs may overlap.
  static int runs = 0;
  std::string keyFile = directory + "/../" + std::filesystem::path(directory).filename().string() +
                        "." + std::to_string(++runs) + ".keys";
  WriteFile(keyFile, keys);
  int in = open(keyFile.c_str(), O_RDONLY | O_CLOEXEC);
  Running running = Spawn(args, directory, in);
  close(in);
  running.keyFile = keyFile;
  return running;
}

Running StartKromtFed(const std::vector<std::string>& args, const std::string& directory) {
  int keys[2];
  if (pipe2(keys, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  Running running = Spawn(args, directory, keys[0]);
  close(keys[0]);
  running.keys = keys[1];
  return running;
}

Outcome FinishKromt(Running& running) {
  Outcome outcome;
  if (running.keys >= 0) close(running.keys);  // no more keys: a question is answered No
  char buffer[4096];
  for (;;) {
    ssize_t n = read(running.output, buffer, sizeof buffer);
    if (n <= 0) break;
    outcome.output.append(buffer, static_cast<std::size_t>(n));
  }
  close(running.output);
  int status = 0;
  waitpid(running.pid, &status, 0);
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (!running.keyFile.empty()) unlink(running.keyFile.c_str());
  running = Running{};
  return outcome;
}

std::string Unbroken(const std::string& output) {
  std::string text;
  for (char c : output) {
    if (c != '\n') text += c;
  }
  return text;
}

void AwaitOutput(const std::string& backup, const std::string& output) {
  struct stat st;
  while (!Exists(backup)) {
  }
  while (stat(output.c_str(), &st) != 0 || st.st_size == 0) {
  }
}

Outcome RunKromt(const std::vector<std::string>& args, const std::string& directory,
                 const std::string& keys) {
  Running running = StartKromt(args, directory, keys);
  return FinishKromt(running);
}

}  // namespace e2e
