#include "tests/harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "platform/exit_status.h"

namespace e2e {

namespace {

// Keys go through a file, so that a program that never reads them cannot
// block the test on a full pipe. The file is made in the run's directory
// and unlinked at once: the child reads it through the descriptor, no other
// run can see it, and an aborted test leaves nothing behind.
int KeyFile(const std::string& directory, const std::string& keys) {
  std::string name = directory + "/.kromt-keys-XXXXXX";
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot create a key file in " + directory);
  unlink(name.c_str());
  bool whole = write(fd, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
  if (!whole || lseek(fd, 0, SEEK_SET) != 0) {
    close(fd);
    throw std::runtime_error("cannot write the key file");
  }
  return fd;
}

// Starts kromt with `in` as its standard input (closed here) and a pipe for
// its output. Close-on-exec, so that a run started later holds neither the
// input nor an end of this pipe; dup2 makes the child's own copies
// inheritable.
Running Spawn(const std::vector<std::string>& args, const std::string& directory, int in) {
  int output[2];
  if (pipe2(output, O_CLOEXEC) != 0) {
    close(in);
    throw std::runtime_error("pipe failed");
  }
  pid_t child = fork();
  if (child == 0) {
    if (dup2(in, 0) < 0 || dup2(output[1], 1) < 0 || dup2(output[1], 2) < 0) _exit(126);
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
  close(in);
  close(output[1]);
  if (child < 0) {
    close(output[0]);
    throw std::runtime_error("fork failed");
  }
  return Running{child, output[0]};
}

}  // namespace

Running StartKromt(const std::vector<std::string>& args, const std::string& directory,
                   const std::string& keys) {
  return Spawn(args, directory, KeyFile(directory, keys));
}

Running StartKromtFed(const std::vector<std::string>& args, const std::string& directory) {
  int keys[2];
  if (pipe2(keys, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  Running running = Spawn(args, directory, keys[0]);
  running.keys = keys[1];
  return running;
}

Outcome FinishKromt(Running& running) {
  Outcome outcome;
  if (running.keys >= 0) close(running.keys);
  char buffer[4096];
  for (;;) {
    ssize_t n = read(running.output, buffer, sizeof buffer);
    if (n <= 0) break;
    outcome.output.append(buffer, static_cast<std::size_t>(n));
  }
  close(running.output);
  int status = 0;
  waitpid(running.pid, &status, 0);
  outcome.exitCode =
      WIFEXITED(status) ? WEXITSTATUS(status) : platform::kExitSignalBase + WTERMSIG(status);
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

namespace {

constexpr auto kLongestWait = std::chrono::seconds(60);

}  // namespace

bool AwaitName(const std::string& name) {
  const auto deadline = std::chrono::steady_clock::now() + kLongestWait;
  while (!Exists(name)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
  }
  return true;
}

namespace {

// The size of the new file the run writes (open, with no name yet or a
// hidden one), or -1 while it has none.
std::int64_t NewFileSize(int pid) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* listing = opendir(fds.c_str());
  if (listing == nullptr) return -1;
  std::int64_t size = -1;
  while (const dirent* item = readdir(listing)) {
    const std::string fd = fds + "/" + item->d_name;
    char target[4096];
    ssize_t n = readlink(fd.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    std::string_view name(target, static_cast<std::size_t>(n));
    bool unnamed = name.find("/#") != std::string_view::npos && name.ends_with(" (deleted)");
    struct stat st;
    if ((unnamed || name.find("/.kromt-") != std::string_view::npos) &&
        stat(fd.c_str(), &st) == 0) {
      size = static_cast<std::int64_t>(st.st_size);
    }
  }
  closedir(listing);
  return size;
}

}  // namespace

void AwaitNewFile(const Running& running, std::int64_t bytes) {
  const auto deadline = std::chrono::steady_clock::now() + kLongestWait;
  while (NewFileSize(running.pid) < bytes) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "no new file of " << bytes << " bytes within a minute";
      return;
    }
  }
}

Outcome Run(const std::vector<std::string>& args, const std::string& directory,
            const std::string& keys) {
  Running running = StartKromt(args, directory, keys);
  return FinishKromt(running);
}

}  // namespace e2e
