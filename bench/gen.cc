// Writes the benchmark's display texts to standard output, and counts what
// the block kernels make of one.
//   gen typical SIZE        80-byte lines, a code every ~10 bytes, half redundant
//   gen plain SIZE          80-byte lines without a code
//   gen oneline SIZE        one line with codes and no CR
//   gen dense SIZE          nearly every byte part of a code or of something like one
//   gen real SIZE FILE...   the files, each cut before its Ctrl-Z, again and again
//   gen small DIR N FILE    N files of 2-40 KB in DIR, cut from FILE
//   gen blocks FILE         per kernel: the blocks with codes it decided, those it declined,
//                           and its speed on the cached text (GB/s, the best of five); with
//                           KROMT_KERNEL set, that kernel alone
//   gen kernels             the reduction's kernels this machine runs, the one chosen at start last
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "filter/filter.h"
#include "platform/dos.h"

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

// Codes of three colours, so many repeat one, among what only looks like a
// code or leaves one open: blanks, '@', "@X" and a digit, lower case, CR LF.
void AddDense(std::string& out, std::mt19937& rng) {
  static const char* const near[] = {" ",  "  ",   "@",    "@X",    "@X1", "@x1F",  "@X1f",
                                     "X",  "1",    "@@",   "@XF",   "@X0", "@X00",  "@XFF@X1",
                                     " @", "\r\n", "  @X", "@X1F ", "XF",  "@X07  "};
  static const char* const colors[] = {"1F", "1E", "07"};
  if (rng() % 2 == 0) {
    out += "@X";
    out += colors[rng() % 3];
  } else {
    out += near[rng() % (sizeof near / sizeof near[0])];
  }
}

std::string ReadFile(const char* name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// What a displayer shows of each file, one after the other.
std::string RealText(int count, char** names) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    std::string file = ReadFile(names[i]);
    text += file.substr(0, file.find('\x1a'));
  }
  return text;
}

void WriteRepeating(const std::string& text, std::size_t size) {
  for (std::size_t written = 0; written < size && !text.empty();) {
    std::size_t n = text.size() < size - written ? text.size() : size - written;
    std::fwrite(text.data(), 1, n, stdout);
    written += n;
  }
}

int WriteSmallFiles(const std::string& dir, int count, const std::string& text) {
  std::mt19937 rng(7);
  for (int i = 0; i < count; ++i) {
    std::size_t size = (2 + rng() % 39) << 10;
    std::size_t at = text.size() > size ? rng() % (text.size() - size) : 0;
    std::ofstream out(dir + "/f" + std::to_string(i) + ".pcb", std::ios::binary);
    out << text.substr(at, size);
    if (!out) return 1;
  }
  return 0;
}

// The file reduced by each kernel this machine runs, a MiB at a time, the
// output dropped.
// The text reduced in memory with the kernel, fed a stream's buffer at a
// time as a run reads a file, the output dropped as it comes. `hot`: the first piece
// alone is fed again and again, as much as the text holds, so the bytes
// come from the cache as a run's freshly read buffer does, and the figure
// is the program's own work, not the memory's. Returns the seconds it took.
double ReduceInMemory(const std::string& text, filter::Kernel kernel, bool hot,
                      filter::ColorCodeFilter& f) {
  constexpr std::size_t kPiece = platform::kStreamBuffer;
  filter::UseKernel(kernel);
  std::string result;
  platform::TextOut out;
  platform::OpenTextMemory(out, result);
  filter::StartFile(f);
  auto start = std::chrono::steady_clock::now();
  for (std::size_t at = 0; at < text.size(); at += kPiece) {
    filter::FilterText(f, std::string_view(text).substr(hot ? 0 : at, kPiece), out);
    result.clear();
  }
  filter::FinishFile(f, out);
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  platform::CloseText(out);
  return took.count();
}

int CountBlocks(const char* name) {
  std::string text = ReadFile(name);
  for (filter::Kernel kernel : filter::kKernels) {
    if (!filter::KernelRuns(kernel)) continue;
    const char* only = std::getenv("KROMT_KERNEL");  // one kernel alone, to profile it
    if (only != nullptr && filter::KernelName(kernel) != only) continue;
    filter::ColorCodeFilter f, hot;
    ReduceInMemory(text, kernel, false, f);
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
      best = std::min(best, ReduceInMemory(text, kernel, true, hot));
    }
    std::printf("%s %lld %lld %zu %.2f\n", std::string(filter::KernelName(kernel)).c_str(),
                static_cast<long long>(f.kernelBlocks), static_cast<long long>(f.declinedBlocks),
                text.size() / 64, static_cast<double>(text.size()) / best / 1e9);
  }
  return 0;
}

int ListKernels() {
  for (filter::Kernel kernel : filter::kKernels) {
    if (!filter::KernelRuns(kernel) || kernel == filter::ActiveKernel()) continue;
    std::printf("%s ", std::string(filter::KernelName(kernel)).c_str());
  }
  std::printf("%s\n", std::string(filter::KernelName(filter::ActiveKernel())).c_str());
  return 0;
}

int Generate(const std::string& kind, std::size_t size) {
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
      } else if (kind == "dense") {
        AddDense(block, rng);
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

}  // namespace

int main(int argc, char** argv) {
  std::string kind = argc >= 2 ? argv[1] : "";
  if (argc == 2 && kind == "kernels") return ListKernels();
  if (argc == 3 && kind == "blocks") return CountBlocks(argv[2]);
  if (argc == 5 && kind == "small") {
    return WriteSmallFiles(argv[2], std::atoi(argv[3]), RealText(1, argv + 4));
  }
  if (argc >= 4 && kind == "real") {
    WriteRepeating(RealText(argc - 3, argv + 3), std::strtoull(argv[2], nullptr, 10));
    return 0;
  }
  if (argc != 3) {
    std::fprintf(stderr,
                 "usage: gen typical|plain|oneline|dense SIZE | gen real SIZE FILE... |\n"
                 "       gen small DIR N FILE | gen blocks FILE | gen kernels\n");
    return 2;
  }
  return Generate(kind, std::strtoull(argv[2], nullptr, 10));
}
