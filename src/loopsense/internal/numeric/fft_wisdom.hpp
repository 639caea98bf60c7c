#pragma once
// FFTW's wisdom made at build time (tools/make_fft_wisdom.cpp): for every
// length up to 2,048 and every 7-smooth length up to 2^20, what planning a
// real-to-complex transform of that length with FFTW_ESTIMATE chose. Planning
// a length from its wisdom gives the same plan without the search (some
// 0.3-10 ms a length, paid by every process); FFTW itself checks that the
// wisdom fits its own build and CPU and plans afresh when it does not.
//
// The lengths come in blocks (those with the same n / kFftWisdomBlockWidth),
// each one text imported by one call: every import costs FFTW a fixed check
// of its configuration, so a process that plans neighbouring lengths (the
// segments of one series) pays it once for them all.

#include <cstddef>
#include <cstdint>
#include <string>

namespace loopsense::numeric {

inline constexpr int kFftWisdomBlockWidth = 16;

// The block that holds length n's wisdom, or -1 for a length without.
int fft_wisdom_block(int n);

// How many blocks there are (block numbers are 0 .. count - 1).
std::size_t fft_wisdom_block_count();

// Block b's wisdom as fftw_import_wisdom_from_string reads it.
const char* fft_wisdom_block_text(int b);

// The wisdom of length n's block (which holds n's), or an empty string for a
// length without.
std::string fft_wisdom_for(int n);

namespace fft_wisdom_data {
extern const char kTexts[];          // the blocks' texts, each ended by a NUL
extern const uint32_t kTextStart[];  // where block b's text starts in kTexts (and one past the last)
extern const int32_t kBlockKeys[];   // n / kFftWisdomBlockWidth of the block's lengths, ascending
extern const int32_t kLengths[];     // the lengths, ascending
extern const std::size_t kBlockCount;
extern const std::size_t kLengthCount;
}  // namespace fft_wisdom_data

}  // namespace loopsense::numeric
