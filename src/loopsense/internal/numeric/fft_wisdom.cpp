#include "loopsense/internal/numeric/fft_wisdom.hpp"

#include <algorithm>

namespace loopsense::numeric {

std::string fft_wisdom_for(int n) {
  using namespace fft_wisdom_data;
  const int32_t* end = kLengths + kLengthCount;
  const int32_t* at = std::lower_bound(kLengths, end, n);
  if (at == end || *at != n) return {};
  const std::size_t i = static_cast<std::size_t>(at - kLengths);
  std::string text = kHeader;
  text += '\n';
  for (uint32_t r = kFirstRef[i]; r < kFirstRef[i + 1]; ++r) {
    const uint32_t e = kRefs[r];
    text.append(kEntries + kEntryStart[e], kEntries + kEntryStart[e + 1]);
  }
  text += ")\n";
  return text;
}

}  // namespace loopsense::numeric
