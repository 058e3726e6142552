// A real Unix file system as a board's folder is: names through symbolic
// links, hard links, permissions and owners, FIFOs and devices, closed
// standard streams, names planted by another user, directories deeper than
// the host's limit for one name. Each case checks every file afterwards
// (bytes, type, mode, owner, links, extended attributes), in its own
// directory and in a directory outside it that links lead to.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/exit_status.h"
#include "tests/harness.h"

namespace {

using e2e::Outcome;
using e2e::ReadFile;
using e2e::Unbroken;
using e2e::WriteFile;

const std::string& kInput = e2e::kSmallInput;
const std::string& kCleaned = e2e::kSmallCleaned;
const std::string& kHint = e2e::kHelpHint;
constexpr uid_t kNobody = 65534;

// What a test can see of one entry.
struct Node {
  char type = 0;     // f file, l link, d directory, p FIFO
  std::string data;  // a file's bytes, a link's target
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  nlink_t links = 0;
  std::string attributes;  // the user.* extended attributes, name=value;
  bool operator==(const Node&) const = default;
};
using Tree = std::map<std::string, Node>;  // by the path below the root

std::string UserAttributes(const std::string& path) {
  char names[1024];
  ssize_t size = llistxattr(path.c_str(), names, sizeof names);
  std::string all;
  for (ssize_t at = 0; at < size; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
    std::string name = names + at;
    if (name.rfind("user.", 0) != 0) continue;
    char value[256];
    ssize_t length = lgetxattr(path.c_str(), name.c_str(), value, sizeof value);
    all += name + "=" + std::string(value, length > 0 ? length : 0) + ";";
  }
  return all;
}

Tree Survey(const std::string& root) {
  Tree tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string path = entry.path().string();
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    Node node;
    node.mode = st.st_mode & 07777;
    node.owner = st.st_uid;
    node.group = st.st_gid;
    node.links = S_ISDIR(st.st_mode) ? 0 : st.st_nlink;
    node.attributes = UserAttributes(path);
    if (S_ISREG(st.st_mode)) {
      node.type = 'f';
      node.data = ReadFile(path);
    } else if (S_ISLNK(st.st_mode)) {
      node.type = 'l';
      node.data = std::filesystem::read_symlink(path).string();
    } else {
      node.type = S_ISDIR(st.st_mode) ? 'd' : 'p';
    }
    tree[path.substr(root.size() + 1)] = node;
  }
  return tree;
}

bool IsRoot() { return geteuid() == 0; }

void Give(const std::string& path, mode_t mode, uid_t owner) {
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
  if (IsRoot()) {
    ASSERT_EQ(lchown(path.c_str(), owner, owner), 0);
  }
}

// A file as the test makes it: this process's owner, mode 0644 (umask 022).
Node NewFile(const std::string& bytes) {
  return Node{'f', bytes, 0644, geteuid(), getegid(), 1, ""};
}

class UnixFilesE2e : public e2e::ScratchTest {
 protected:
  void SetUp() override {
    e2e::ScratchTest::SetUp();
    umask(022);
    outside = e2e::MakeScratchDir();
  }
  void TearDown() override {
    e2e::RemoveScratchDir(outside);
    e2e::ScratchTest::TearDown();
  }
  std::string Out(const std::string& name) const { return outside.path + "/" + name; }
  e2e::ScratchDir outside;
};

struct Case {
  const char* name;
  std::function<void(const std::string& here, const std::string& outside)> setUp;
  std::string runIn;  // below the case's directory, "" for itself
  std::vector<std::string> args;
  const char* keys;
  int exitCode;
  std::string message;  // below the case's directory: written as "@/"
  // Edits the trees from before the run into what must be there after it.
  std::function<void(Tree& here, Tree& outside)> expect;
};

std::string Placed(std::string message, const std::string& here) {
  for (std::size_t at = message.find("@/"); at != std::string::npos; at = message.find("@/")) {
    message.replace(at, 2, here + "/");
  }
  return message;
}

TEST_F(UnixFilesE2e, LinksPermissionsAndOddFilesEndAsTheUserExpects) {
  if (!IsRoot()) std::cout << "not root: files keep this user as owner, no chown is tried\n";
  auto input = [](const std::string& path) { WriteFile(path, kInput); };
  const Case cases[] = {
      {"a name through a link and ..: the file the kernel opens",
       [&](const std::string& h, const std::string&) {
         std::filesystem::create_directories(h + "/work");
         std::filesystem::create_directories(h + "/other/deep");
         ASSERT_EQ(symlink("../other/deep", (h + "/work/L").c_str()), 0);
         input(h + "/work/in.pcb");
         WriteFile(h + "/work/victim.pcb", "victim");
       },
       "work",
       {"in.pcb", "L/../victim.pcb"},
       "",
       0,
       "2 lines processed",
       [](Tree& h, Tree&) { h["other/victim.pcb"] = NewFile(kCleaned); }},
      {"an input through a link and ..",
       [&](const std::string& h, const std::string&) {
         std::filesystem::create_directories(h + "/work");
         std::filesystem::create_directories(h + "/other/deep");
         ASSERT_EQ(symlink("../other/deep", (h + "/work/L").c_str()), 0);
         WriteFile(h + "/work/x.pcb", "work's own x");
         input(h + "/other/x.pcb");
       },
       "work",
       {"L/../x.pcb", "out.pcb"},
       "",
       0,
       "2 lines processed",
       [](Tree& h, Tree&) { h["work/out.pcb"] = NewFile(kCleaned); }},
      {"a private file written back keeps mode, owner and attributes",
       [&](const std::string& h, const std::string&) {
         input(h + "/p.pcb");
         Give(h + "/p.pcb", 0600, kNobody);
         setxattr((h + "/p.pcb").c_str(), "user.board", "menu", 4, 0);  // where the disk has them
       },
       "",
       {"p.pcb"},
       "",
       0,
       "@/p.pcb renamed to @/p.BAK",
       [](Tree& h, Tree&) {
         h["p.BAK"] = h["p.pcb"];
         h["p.pcb"].data = kCleaned;
       }},
      {"a second file replaced keeps its own mode and owner",
       [&](const std::string& h, const std::string&) {
         input(h + "/a.pcb");
         WriteFile(h + "/b.pcb", "old");
         Give(h + "/b.pcb", 0640, kNobody);
       },
       "",
       {"a.pcb", "b.pcb"},
       "y",
       0,
       "b.pcb already exists. Overwrite (Y/N)? <N>: Yes",
       [](Tree& h, Tree&) { h["b.pcb"].data = kCleaned; }},
      {"a hard link as the output: that name gets the cleaned text, the input stays",
       [&](const std::string& h, const std::string&) {
         input(h + "/a.pcb");
         Give(h + "/a.pcb", 0640, kNobody);
         ASSERT_EQ(link((h + "/a.pcb").c_str(), (h + "/h2.pcb").c_str()), 0);
       },
       "",
       {"a.pcb", "h2.pcb"},
       "y",
       0,
       "h2.pcb already exists. Overwrite (Y/N)? <N>: Yes",
       [](Tree& h, Tree&) {
         h["a.pcb"].links = 1;
         h["h2.pcb"] = h["a.pcb"];
         h["h2.pcb"].data = kCleaned;
       }},
      {"a symbolic link written back: the file it leads to, the link stays",
       [&](const std::string& h, const std::string&) {
         std::filesystem::create_directories(h + "/t");
         input(h + "/t/real.pcb");
         Give(h + "/t/real.pcb", 0600, kNobody);
         ASSERT_EQ(symlink("t/real.pcb", (h + "/lnk.pcb").c_str()), 0);
       },
       "",
       {"lnk.pcb"},
       "",
       0,
       "@/t/real.pcb renamed to @/t/real.BAK",
       [](Tree& h, Tree&) {
         h["t/real.BAK"] = h["t/real.pcb"];
         h["t/real.pcb"].data = kCleaned;
       }},
      {"an existing link out of the folder as the output, after the question",
       [&](const std::string& h, const std::string& o) {
         input(h + "/in.pcb");
         WriteFile(o + "/target.pcb", "old");
         ASSERT_EQ(symlink((o + "/target.pcb").c_str(), (h + "/out.pcb").c_str()), 0);
       },
       "",
       {"in.pcb", "out.pcb"},
       "y",
       0,
       "/target.pcb already exists. Overwrite (Y/N)? <N>: Yes",  // the name in full
       [](Tree&, Tree& o) { o["target.pcb"].data = kCleaned; }},
      {"a dangling link as the output is not written through",
       [&](const std::string& h, const std::string& o) {
         input(h + "/in.pcb");
         ASSERT_EQ(symlink((o + "/nowhere.pcb").c_str(), (h + "/dl.pcb").c_str()), 0);
       },
       "",
       {"in.pcb", "dl.pcb"},
       "",
       platform::kExitRefused,
       "File dl.pcb is a link to a file that does not exist; not written through it.",
       [](Tree&, Tree&) {}},
      {"a FIFO is not written back",
       [&](const std::string& h, const std::string&) {
         ASSERT_EQ(mkfifo((h + "/f.pcb").c_str(), 0644), 0);
       },
       "",
       {"f.pcb"},
       "",
       platform::kExitRefused,
       "File @/f.pcb is not a regular file and cannot be written back",
       [](Tree&, Tree&) {}},
      {"a device is not written back",
       [&](const std::string&, const std::string&) {},
       "",
       {"/dev/null"},
       "",
       platform::kExitRefused,
       "File /dev/null is not a regular file and cannot be written back",
       [](Tree&, Tree&) {}},
      {"a backup name the host refuses ends the search with its reason",
       [&](const std::string& h, const std::string&) { input(h + "/" + std::string(252, 'n')); },
       "",
       {std::string(252, 'n')},
       "",
       1,
       "Error renaming @/" + std::string(252, 'n') + " to " + std::string(252, 'n') +
           ".BAK: File name too long" + kHint,
       [](Tree&, Tree&) {}},
  };
  // All at once: a fatal report types its message out slowly. Each case
  // has a directory of its own; the outside one changes in one case only.
  struct Started {
    std::string here;
    Tree expectHere, expectOutside;
    e2e::Running running;
  };
  std::vector<Started> started;
  const Tree outsideBefore = Survey(outside.path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Started s{At("case" + std::to_string(started.size() + 1)), {}, {}, {}};
    ASSERT_TRUE(std::filesystem::create_directory(s.here));
    c.setUp(s.here, outside.path);
    s.expectHere = Survey(s.here);
    started.push_back(s);
  }
  Tree expectOutside = Survey(outside.path);
  for (std::size_t i = 0; i < started.size(); ++i) {
    const Case& c = cases[i];
    Started& s = started[i];
    c.expect(s.expectHere, expectOutside);
    s.running = e2e::StartKromt(c.args, c.runIn.empty() ? s.here : s.here + "/" + c.runIn, c.keys);
  }
  for (std::size_t i = 0; i < started.size(); ++i) {
    const Case& c = cases[i];
    Started& s = started[i];
    SCOPED_TRACE(c.name);
    Outcome run = e2e::FinishKromt(s.running);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_NE(Unbroken(run.output).find(Placed(c.message, s.here)), std::string::npos)
        << run.output;
    EXPECT_EQ(Survey(s.here), s.expectHere);
  }
  EXPECT_NE(outsideBefore, expectOutside) << "the case that writes outside did not count";
  EXPECT_EQ(Survey(outside.path), expectOutside);
}

// With standard input and output closed, the output file would get
// descriptor 1 and the console's text with it.
TEST_F(UnixFilesE2e, ClosedStandardStreamsReachNoFile) {
  WriteFile(At("h.pcb"), kInput);
  for (const char* closing : {"<&- >&-", "<&- >&- 2>&-", ">&- 2>&-"}) {
    SCOPED_TRACE(closing);
    std::filesystem::remove(At("h.out"));
    const std::string command =
        "cd '" + dir.path + "' && exec '" KROMT_BINARY "' h.pcb h.out " + closing;
    int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(ReadFile(At("h.out")), kCleaned);
  }
}

// Between the question and the open, the file asked about is swapped for a
// link to a file of the user's: the run ends as a failed create.
TEST_F(UnixFilesE2e, AFileSwappedAfterTheQuestionIsNotWritten) {
  WriteFile(At("in.pcb"), kInput);
  WriteFile(At("b.pcb"), "asked about");
  WriteFile(Out("secret"), "the user's own");
  e2e::Running running = e2e::StartKromtFed({"in.pcb", "b.pcb"}, dir.path);
  std::string seen;
  char buffer[256];
  while (seen.find("<N>: ") == std::string::npos) {
    ssize_t n = read(running.output, buffer, sizeof buffer);
    ASSERT_GT(n, 0) << seen;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  std::filesystem::remove(At("b.pcb"));
  ASSERT_EQ(symlink(Out("secret").c_str(), At("b.pcb").c_str()), 0);
  ASSERT_EQ(write(running.keys, "y", 1), 1);
  Outcome run = e2e::FinishKromt(running);
  EXPECT_EQ(run.exitCode, 4) << run.output;
  EXPECT_NE(Unbroken(run.output)
                .find("Cannot create " + At("b.pcb") +
                      ": it is no longer the file that was asked about; " + At("b.pcb") +
                      " is unchanged" + kHint),
            std::string::npos)
      << run.output;
  EXPECT_EQ(ReadFile(Out("secret")), "the user's own");
  EXPECT_EQ(ReadFile(At("in.pcb")), kInput);
  EXPECT_EQ(e2e::Listing(dir.path), (std::vector<std::string>{"b.pcb", "in.pcb"}));
}

// Another user of a shared folder plants a link under the input's name
// once the backup is made, before the cleaned file takes the name. The
// steps are slowed down (strace) to open the window wide. The link is
// never followed: the run fails, and the original is kept under the
// backup name. (A leak check cannot run under strace: it is off.)
TEST_F(UnixFilesE2e, ALinkPlantedAfterTheBackupIsNotFollowed) {
  if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs strace";
  WriteFile(At("news.pcb"), kInput);
  WriteFile(Out("secret"), "the user's own");
  const std::string command =
      "cd '" + dir.path +
      "' && exec env ASAN_OPTIONS=detect_leaks=0 strace -o /dev/null -e trace=linkat,link "
      "-e inject=linkat:delay_exit=300000 -e inject=link:delay_exit=300000 '" KROMT_BINARY
      "' news.pcb </dev/null >'" +
      Out("log") + "' 2>&1";
  int status = -1;
  std::thread run([&] { status = std::system(command.c_str()); });
  EXPECT_TRUE(e2e::AwaitName(At("news.BAK")));
  const bool planted = std::filesystem::remove(At("news.pcb")) &&
                       symlink(Out("secret").c_str(), At("news.pcb").c_str()) == 0;
  run.join();
  ASSERT_TRUE(planted) << "the run gave the output its name first";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << status;
  EXPECT_NE(Unbroken(ReadFile(Out("log")))
                .find("Error writing " + At("news.pcb") +
                      ": it is no longer the file that was asked about; the input is kept in " +
                      At("news.BAK")),
            std::string::npos)
      << ReadFile(Out("log"));
  EXPECT_EQ(ReadFile(Out("secret")), "the user's own");
  EXPECT_EQ(ReadFile(At("news.BAK")), kInput);
  EXPECT_EQ(e2e::Listing(dir.path), (std::vector<std::string>{"news.BAK", "news.pcb"}));
}

// A current directory deeper than the host's 4,096 bytes for one name: the
// names work relative to directory descriptors, as cat opens them.
TEST_F(UnixFilesE2e, ADirectoryDeeperThanTheHostsLimitForANameWorks) {
  const std::string previous = std::filesystem::current_path().string();
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  const std::string step(200, 'd');
  for (int i = 0; i < 24; ++i) {
    ASSERT_EQ(mkdir(step.c_str(), 0755), 0);
    ASSERT_EQ(chdir(step.c_str()), 0);
  }
  ASSERT_GT(std::filesystem::current_path().string().size(), 4096u);
  ASSERT_EQ(mkdir(step.c_str(), 0755), 0);
  WriteFile(step + "/in.pcb", kInput);
  Outcome second = e2e::Run({"in.pcb", "out.pcb"}, step);
  Outcome back = e2e::Run({"in.pcb"}, step);
  EXPECT_EQ(second.exitCode, 0) << second.output;
  EXPECT_EQ(back.exitCode, 0) << back.output;
  EXPECT_EQ(ReadFile(step + "/out.pcb"), kCleaned);
  EXPECT_EQ(ReadFile(step + "/in.pcb"), kCleaned);
  EXPECT_EQ(ReadFile(step + "/in.BAK"), kInput);
  EXPECT_EQ(e2e::Listing(step), (std::vector<std::string>{"in.BAK", "in.pcb", "out.pcb"}));
  ASSERT_EQ(chdir(previous.c_str()), 0);
  // Too deep for the scratch directory's own removal.
  EXPECT_EQ(std::system(("rm -rf '" + dir.path + "/" + step + "'").c_str()), 0);
}

}  // namespace
