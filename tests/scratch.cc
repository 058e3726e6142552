#include "tests/scratch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace scratch {

ScratchDir MakeScratchDir() {
  std::string pattern = std::filesystem::temp_directory_path().string() + "/kromt-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return {std::filesystem::canonical(pattern).string()};
}

void RemoveScratchDir(const ScratchDir& dir) {
  std::error_code ignored;
  std::filesystem::remove_all(dir.path, ignored);
}

void InScratchDir::SetUp() {
  ScratchTest::SetUp();
  previousDir = std::filesystem::current_path().string();
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
}

void InScratchDir::TearDown() {
  ASSERT_EQ(chdir(previousDir.c_str()), 0);
  ScratchTest::TearDown();
}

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
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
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
