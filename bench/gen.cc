// Writes the benchmark's display texts to standard output.
//   gen typical SIZE   80-byte lines, a code every ~10 bytes, half redundant
//   gen plain SIZE     80-byte lines without a code
//   gen oneline SIZE   one line with codes and no CR
//   gen kernels        the reduction's kernels this machine runs, the one chosen at start last
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "filter/filter.h"

namespace {

const char kDigits[] = "0123456789ABCDEF";

std::string Code(std::mt19937& rng) {
  std::string code = "@X";
  code += kDigits[rng() % 8];
  code += kDigits[rng() % 16];
  return code;
}

// About one byte in ten starts a code; every other code repeats the last.
void AddText(std::string& out, std::mt19937& rng, std::string& last, std::size_t length) {
  while (length > 0) {
    std::string code = (rng() % 2 == 0 && !last.empty()) ? last : Code(rng);
    last = code;
    out += code;
    std::size_t words = 6;
    for (std::size_t i = 0; i < words && length > 0; ++i, --length) {
      out += static_cast<char>('a' + rng() % 26);
    }
    length = length > 4 ? length - 4 : 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "kernels") {
    for (filter::Kernel kernel : filter::kKernels) {
      if (!filter::KernelRuns(kernel) || kernel == filter::ActiveKernel()) continue;
      std::printf("%s ", std::string(filter::KernelName(kernel)).c_str());
    }
    std::printf("%s\n", std::string(filter::KernelName(filter::ActiveKernel())).c_str());
    return 0;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: gen typical|plain|oneline SIZE | gen kernels\n");
    return 2;
  }
  std::string kind = argv[1];
  std::size_t size = std::strtoull(argv[2], nullptr, 10);
  std::mt19937 rng(42);
  std::string block, last;
  std::size_t written = 0;
  while (written < size) {
    block.clear();
    while (block.size() < (1u << 20)) {
      if (kind == "plain") {
        for (int i = 0; i < 78; ++i) block += static_cast<char>('a' + rng() % 26);
        block += "\r\n";
      } else if (kind == "typical") {
        std::string line;
        AddText(line, rng, last, 78);
        block += line.substr(0, 78);
        block += "\r\n";
      } else {
        AddText(block, rng, last, 1 << 16);
      }
    }
    std::size_t n = block.size() < size - written ? block.size() : size - written;
    std::fwrite(block.data(), 1, n, stdout);
    written += n;
  }
  return 0;
}
