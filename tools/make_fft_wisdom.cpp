// Writes the C++ source of the FFTW wisdom the library imports before it
// plans a length: for every length up to kAllUpTo and every 7-smooth length
// up to kSmoothUpTo (whole series and the convolution lengths of Bluestein's
// algorithm), what FFTW_ESTIMATE planning of a real-to-complex transform of
// that length chose, on this machine's FFTW. Planning from wisdom chooses the
// same plan and skips the search, which is most of the cost of planning.
//
// Usage: make_fft_wisdom OUTPUT.cpp
#include <fftw3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "loopsense/internal/numeric/fft_wisdom.hpp"

namespace {

constexpr int kAllUpTo = 2048;
constexpr int kSmoothUpTo = 1 << 20;

bool is_smooth(int m) {
  for (int p : {2, 3, 5, 7})
    while (m % p == 0) m /= p;
  return m == 1;
}

// The wisdom of one length planned alone: its header line and its entries.
void wisdom_of(int n, std::string& header, std::vector<std::string>& entries) {
  fftw_forget_wisdom();
  // Arrays from fftw_alloc, as the library plans with: their alignment is
  // part of the problem the wisdom is recorded for.
  double* in = fftw_alloc_real(static_cast<std::size_t>(n));
  fftw_complex* out = fftw_alloc_complex(static_cast<std::size_t>(n / 2 + 1));
  fftw_plan plan = fftw_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE);
  if (!plan) {
    std::fprintf(stderr, "make_fft_wisdom: no plan for length %d\n", n);
    std::exit(1);
  }
  fftw_destroy_plan(plan);
  fftw_free(in);
  fftw_free(out);
  char* text = fftw_export_wisdom_to_string();
  std::istringstream lines(text);
  std::free(text);
  std::string line;
  std::getline(lines, header);
  while (std::getline(lines, line)) {
    // "  (entry)" lines, the last one closing the list with a second ")",
    // or a lone ")" when the length needed no entries.
    const auto begin = line.find('(');
    if (begin == std::string::npos) continue;
    std::string entry = line.substr(begin);
    if (entry.size() > 2 && entry.ends_with("))")) entry.pop_back();
    entries.push_back(std::move(entry));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fft_wisdom OUTPUT.cpp\n");
    return 2;
  }
  std::vector<int> lengths;
  for (int n = 1; n <= kSmoothUpTo; ++n)
    if (n <= kAllUpTo || is_smooth(n)) lengths.push_back(n);

  // Lengths whose n / kBlockWidth agree form one block, imported by one
  // call: each call costs FFTW a fixed check of its own configuration
  // (some 0.2 ms), more than parsing a few more lengths' entries. A block's
  // text is stored whole, its entries once each, so that importing it reads
  // one stretch of memory.
  std::string header;
  std::vector<int32_t> keys;
  std::vector<std::string> texts;
  std::set<std::string> seen;  // entries of the block being built
  for (int n : lengths) {
    std::vector<std::string> entries;
    std::string this_header;
    wisdom_of(n, this_header, entries);
    if (header.empty()) header = this_header;
    if (this_header != header) {
      std::fprintf(stderr, "make_fft_wisdom: the wisdom header changed at length %d\n", n);
      return 1;
    }
    const int32_t key = n / loopsense::numeric::kFftWisdomBlockWidth;
    if (keys.empty() || keys.back() != key) {
      keys.push_back(key);
      texts.emplace_back();
      seen.clear();
    }
    for (std::string& e : entries)
      if (seen.insert(e).second) texts.back() += e + "\n";
  }

  std::ostringstream out;
  out << "// Made by tools/make_fft_wisdom.cpp at build time; do not edit.\n"
      << "#include \"loopsense/internal/numeric/fft_wisdom.hpp\"\n\n"
      << "namespace loopsense::numeric::fft_wisdom_data {\n\n"
      << "// The blocks' wisdom texts, each ended by a NUL.\n"
      << "extern const char kTexts[] =\n";
  std::vector<uint32_t> start;
  uint32_t offset = 0;
  for (const std::string& body : texts) {
    start.push_back(offset);
    const std::string text = header + "\n" + body + ")\n";
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) out << "    \"" << line << "\\n\"\n";
    out << "    \"\\0\"\n";
    offset += static_cast<uint32_t>(text.size() + 1);
  }
  start.push_back(offset);
  out << "    \"\";\n\n";
  auto write_array = [&out](const char* type, const char* name, const auto& values) {
    out << "extern const " << type << " " << name << "[] = {";
    for (std::size_t i = 0; i < values.size(); ++i) out << (i % 16 == 0 ? "\n    " : " ") << values[i] << ",";
    out << "\n};\n\n";
  };
  write_array("uint32_t", "kTextStart", start);
  write_array("int32_t", "kBlockKeys", keys);
  write_array("int32_t", "kLengths", lengths);
  out << "extern const std::size_t kBlockCount = " << keys.size() << ";\n"
      << "extern const std::size_t kLengthCount = " << lengths.size() << ";\n\n"
      << "}  // namespace loopsense::numeric::fft_wisdom_data\n";

  std::ofstream file(argv[1], std::ios::binary);
  file << out.str();
  if (!file.flush()) {
    std::fprintf(stderr, "make_fft_wisdom: could not write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
