/*
 * Looks up build-time FFTW wisdom by transform length: a binary search of the sorted length table
 * tells whether n has any, and a second search of the sorted block keys finds the block whose
 * NUL-ended text holds it.
 */
#include "loopsense/internal/numeric/fft_wisdom.hpp"

#include <algorithm>

namespace loopsense::numeric {

int fft_wisdom_block(int n) {
  using namespace fft_wisdom_data;
  const int32_t* lengths_end = kLengths + kLengthCount;
  const int32_t* at = std::lower_bound(kLengths, lengths_end, n);
  if (at == lengths_end || *at != n) return -1;
  const int32_t* keys_end = kBlockKeys + kBlockCount;
  // A listed n always has its key n / 16 among the block keys, so this search lands on it; for
  // example, n = 100 has key 6.
  const int32_t* key = std::lower_bound(kBlockKeys, keys_end, n / kFftWisdomBlockWidth);
  return static_cast<int>(key - kBlockKeys);
}

std::size_t fft_wisdom_block_count() { return fft_wisdom_data::kBlockCount; }

const char* fft_wisdom_block_text(int b) { return fft_wisdom_data::kTexts + fft_wisdom_data::kTextStart[b]; }

std::string fft_wisdom_for(int n) {
  const int b = fft_wisdom_block(n);
  return b < 0 ? std::string() : std::string(fft_wisdom_block_text(b));
}

}  // namespace loopsense::numeric
