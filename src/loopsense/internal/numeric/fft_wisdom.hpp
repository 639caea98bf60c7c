#pragma once
// FFTW's wisdom made at build time (tools/make_fft_wisdom.cpp): for every
// length up to 2,048 and every 7-smooth length up to 2^20, what planning a
// real-to-complex transform of that length with FFTW_ESTIMATE chose. Planning
// a length from its wisdom gives the same plan without the search (some
// 0.3-10 ms a length, paid by every process); FFTW itself checks that the
// wisdom fits its own build and CPU and plans afresh when it does not.

#include <cstddef>
#include <cstdint>
#include <string>

namespace loopsense::numeric {

// The wisdom for length n as fftw_import_wisdom_from_string reads it, or an
// empty string for a length without.
std::string fft_wisdom_for(int n);

namespace fft_wisdom_data {
extern const char kHeader[];         // the first line of FFTW's wisdom text
extern const char kEntries[];        // every entry once, each ended by a newline
extern const uint32_t kEntryStart[];  // where entry i starts in kEntries (and one past the last)
extern const int32_t kLengths[];     // the lengths, ascending
extern const uint32_t kFirstRef[];   // length i's entries are kRefs[kFirstRef[i] .. kFirstRef[i + 1])
extern const uint32_t kRefs[];       // entry numbers
extern const std::size_t kLengthCount;
}  // namespace fft_wisdom_data

}  // namespace loopsense::numeric
