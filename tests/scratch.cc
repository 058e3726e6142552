/*
 * Gives tests temporary directories and whole-file access. A directory's path is handed out by
 * MakeScratchDir() and must go back to RemoveScratchDir(). InScratchDir also moves the process's
 * current directory, so its setup and teardown run in mirrored order.
 */
#include "tests/scratch.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace scratch {

// A name nobody has taken (six characters after the prefix, as mkdtemp
// makes them: tests see paths of that length), created at once:
// create_directory says whether this call made it.
ScratchDir MakeScratchDir() {
  static std::mt19937_64 random{std::random_device{}()};
  std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "kromt-test-";
    for (int i = 0; i < 6; ++i) name += "abcdefghijklmnopqrstuvwxyz0123456789"[random() % 36];
    std::filesystem::path candidate = base / name;
    // False means the directory already existed, so another name is tried; other errors throw.
    if (std::filesystem::create_directory(candidate)) {
      return {std::filesystem::canonical(candidate).string()};
    }
  }
  throw std::runtime_error("no scratch directory could be made");
}

void RemoveScratchDir(const ScratchDir& dir) {
  // The error code keeps a failed removal from throwing in teardown.
  std::error_code ignored;
  std::filesystem::remove_all(dir.path, ignored);
}

void InScratchDir::SetUp() {
  ScratchTest::SetUp();
  // Saved before the move, because TearDown() runs even when the assertion below fails.
  previousDir = std::filesystem::current_path().string();
  std::error_code error;
  std::filesystem::current_path(dir.path, error);
  ASSERT_FALSE(error) << error.message();
}

void InScratchDir::TearDown() {
  std::error_code error;
  // Leave the directory before the base class removes it.
  std::filesystem::current_path(previousDir, error);
  ASSERT_FALSE(error) << error.message();
  ScratchTest::TearDown();
}

// A file that cannot be opened reads as empty; Exists() tells the two apart.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool Exists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

std::vector<std::string> Listing(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

Contents Snapshot(const std::string& directory) {
  Contents entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
    std::string name = entry.path().lexically_relative(directory).string();
    // Links are tested first because is_directory() follows them: a link to a directory would
    // otherwise lose its target. The iterator does not descend into such links.
    if (entry.is_symlink()) {
      entries[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      entries[name] = "(directory)";
    } else {
      entries[name] = ReadFile(entry.path().string());
    }
  }
  return entries;
}

}  // namespace scratch
