#include "tests/harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>

#include "platform/exit_status.h"

namespace e2e {

namespace {

// Keys go through a file, so that a program that never reads them cannot
// block the test on a full pipe. The file is made in the run's directory
// and unlinked at once: the child reads it through the descriptor, no other
// run can see it, and an aborted test leaves nothing behind. Its name is
// not of the form of the run's hidden new file (.kromt-…), which
// AwaitNewFile looks for among the same descriptors.
int KeyFile(const std::string& directory, const std::string& keys) {
  std::string name = directory + "/.keys-XXXXXX";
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
// Apart: standard error has a pipe of its own.
Running Spawn(const std::vector<std::string>& args, const std::string& directory, int in,
              bool apart = false) {
  int output[2], errors[2] = {-1, -1};
  if (pipe2(output, O_CLOEXEC) != 0 || (apart && pipe2(errors, O_CLOEXEC) != 0)) {
    close(in);
    throw std::runtime_error("pipe failed");
  }
  const int errorEnd = apart ? errors[1] : output[1];
  pid_t child = fork();
  if (child == 0) {
    if (dup2(in, 0) < 0 || dup2(output[1], 1) < 0 || dup2(errorEnd, 2) < 0) _exit(126);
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
  if (apart) close(errors[1]);
  if (child < 0) {
    close(output[0]);
    if (apart) close(errors[0]);
    throw std::runtime_error("fork failed");
  }
  Running running{child, output[0]};
  running.errors = errors[0];
  return running;
}

// Reads both pipes as the run fills them, so that neither can block it.
void Collect(Running& running, Outcome& outcome) {
  pollfd ends[2] = {{running.output, POLLIN, 0}, {running.errors, POLLIN, 0}};
  std::string* texts[2] = {&outcome.output, &outcome.errors};
  const nfds_t count = running.errors >= 0 ? 2 : 1;
  for (int open = static_cast<int>(count); open > 0;) {
    if (poll(ends, count, -1) < 0) break;
    for (nfds_t i = 0; i < count; ++i) {
      if (ends[i].fd < 0 || ends[i].revents == 0) continue;
      char buffer[4096];
      ssize_t n = read(ends[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        texts[i]->append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      close(ends[i].fd);
      ends[i].fd = -1;
      --open;
    }
  }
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
  Collect(running, outcome);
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

std::vector<std::string> OutputLines(const std::string& output) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    lines.push_back(output.substr(start, end - start));
    start = end + 1;
  }
  return lines;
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

// Until it has become kromt the child holds the test's own files. Under an
// emulator the process is the emulator's, with kromt among its arguments.
bool BecameKromt(int pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::error_code failed;
#ifdef KROMT_PROGRAM
  std::ifstream cmdline(proc + "/cmdline", std::ios::binary);
  const std::string program = std::filesystem::canonical(KROMT_PROGRAM, failed).string();
  for (std::string arg; std::getline(cmdline, arg, '\0');) {
    if (arg == program || arg == KROMT_PROGRAM) return true;
  }
  return false;
#else
  char exe[4096];
  ssize_t length = readlink((proc + "/exe").c_str(), exe, sizeof exe - 1);
  return length > 0 && std::string(exe, static_cast<std::size_t>(length)) ==
                           std::filesystem::canonical(KROMT_BINARY, failed).string();
#endif
}

// The size of the new file the run writes (open, with no name yet or a
// hidden one), or -1 while it has none.
std::int64_t NewFileSize(int pid) {
  if (!BecameKromt(pid)) return -1;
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

// The run has ended (not yet collected: its status stays for FinishKromt).
bool Ended(int pid) {
  siginfo_t info = {};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

}  // namespace

void AwaitNewFile(const Running& running, std::int64_t bytes) {
  const auto deadline = std::chrono::steady_clock::now() + kLongestWait;
  bool seen = false;
  for (;;) {
    std::int64_t size = NewFileSize(running.pid);
    if (size >= bytes) return;
    // Gone once seen, or the run over: it is past that point.
    if ((seen && size < 0) || Ended(running.pid)) return;
    seen = seen || size >= 0;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "no new file of " << bytes << " bytes within a minute";
      return;
    }
  }
}

std::int64_t StopWriting(const Running& running, std::int64_t bytes) {
  AwaitNewFile(running, bytes);
  if (kill(running.pid, SIGSTOP) != 0) return -1;
  // The signal is sent, not yet taken: wait until the run stands (or ended).
  siginfo_t info = {};
  if (waitid(P_PID, static_cast<id_t>(running.pid), &info, WSTOPPED | WEXITED | WNOWAIT) != 0) {
    return -1;
  }
  return NewFileSize(running.pid);
}

Outcome Run(const std::vector<std::string>& args, const std::string& directory,
            const std::string& keys) {
  Running running = StartKromt(args, directory, keys);
  return FinishKromt(running);
}

Outcome RunApart(const std::vector<std::string>& args, const std::string& directory,
                 const std::string& input) {
  Running running = Spawn(args, directory, KeyFile(directory, input), true);
  return FinishKromt(running);
}

}  // namespace e2e
