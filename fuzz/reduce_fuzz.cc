// The reduction fed arbitrary bytes in arbitrary pieces: the cleaned file
// shows what the input shows, and the pieces make no difference, a byte at
// a time neither; every block kernel the machine can run gives the bytes of
// the scalar road.
//
// Input layout: the first byte tells how many cuts (0-8) follow as 16-bit
// offsets; the rest is the file, cut there. The cuts' first bytes also give
// a reduction in parts on helper threads: its parts' size and how many
// bytes before a part its helper looks back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "filter/display_check.h"
#include "fuzz/fuzz_check.h"

namespace {

std::vector<std::string_view> CutAt(std::string_view file, std::vector<std::size_t> cuts) {
  std::sort(cuts.begin(), cuts.end());
  std::vector<std::string_view> pieces;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    pieces.push_back(file.substr(from, cut - from));
    from = cut;
  }
  pieces.push_back(file.substr(from));
  return pieces;
}

// The pieces reduced in parts by helpers that stay for every input.
std::string ReduceInParts(const std::vector<std::string_view>& pieces,
                          const filter::PartPlan& plan) {
  static filter::Helpers helpers;
  std::string result;
  platform::TextOut out;
  platform::OpenTextMemory(out, result);
  filter::ColorCodeFilter f;
  filter::StartFile(f);
  for (std::string_view piece : pieces) filter::FilterTextInParts(f, piece, out, helpers, plan);
  filter::FinishFile(f, out);
  platform::CloseText(out);
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view all(reinterpret_cast<const char*>(data), size);
  std::size_t count = static_cast<std::uint8_t>(all[0]) % 9;
  all.remove_prefix(1);
  if (all.size() < 2 * count) return 0;
  std::string_view file = all.substr(2 * count);
  std::vector<std::size_t> cuts;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t offset = static_cast<std::uint8_t>(all[2 * i]) |
                         static_cast<std::size_t>(static_cast<std::uint8_t>(all[2 * i + 1])) << 8;
    cuts.push_back(offset % (file.size() + 1));
  }
  filter::UseKernel(filter::Kernel::Scalar);
  std::string whole = filter::ReduceInMemory({file});
  // Fed a byte at a time, the text never reaches the window of the fast
  // path: the byte-wise scanner alone reduces it.
  std::vector<std::string_view> bytes;
  for (std::size_t i = 0; i < file.size(); ++i) bytes.push_back(file.substr(i, 1));
  fuzz::Expect(filter::ReduceInMemory(bytes) == whole,
               "the fast path gives the byte-wise scanner's bytes");
  for (filter::Kernel kernel : filter::kKernels) {
    if (!filter::KernelRuns(kernel)) continue;
    filter::UseKernel(kernel);
    fuzz::Expect(filter::ReduceInMemory({file}) == whole,
                 "every kernel gives the scalar road's bytes:", filter::KernelName(kernel));
    fuzz::Expect(filter::ReduceInMemory(CutAt(file, cuts)) == whole,
                 "the same bytes in pieces reduce to the same output:", filter::KernelName(kernel));
    std::size_t shape = count > 0 ? cuts[0] : file.size();
    filter::PartPlan plan{1 + static_cast<int>(shape % 3), 1 + shape % 61, shape / 61 % 17, 0};
    fuzz::Expect(ReduceInParts(CutAt(file, cuts), plan) == whole,
                 "the same bytes in parts on helpers reduce to the same output:",
                 filter::KernelName(kernel));
  }
  std::string difference = filter::ShownDifference(file, whole);
  fuzz::Expect(difference.empty(), "the cleaned file shows what the input shows:", difference);
  return 0;
}
