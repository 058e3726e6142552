// Scratch directories and whole-file helpers for the tests: every test works
// on files of its own, which go away with it.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace scratch {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the test ends. The path is canonical, as the
// program expands it.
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

// The same, with the scratch directory as the current directory, so that
// relative names mean files of this test alone.
class InScratchDir : public ScratchTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string previousDir;  // the current directory before the test
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool Exists(const std::string& path);  // also a dangling link
// The names in a directory, sorted, without "." and "..".
std::vector<std::string> Listing(const std::string& directory);
// What a directory holds: every entry below it, by its path relative to the
// directory, with its bytes, the target of a symbolic link ("-> target") or
// "(directory)". Two snapshots are equal when nothing below has changed.
using Contents = std::map<std::string, std::string>;
Contents Snapshot(const std::string& directory);

}  // namespace scratch
