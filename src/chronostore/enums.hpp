#pragma once
// Quality codes of raw samples: the top two bits of the quality byte say
// good (11), uncertain (01) or bad (00).

#include <cstdint>

namespace chronostore {

enum class Quality : int32_t {
  HIGH_MASK = 0xC0,  // the two bits that carry the verdict
  HIGH_GOOD = 0xC0,  // their value for a good sample
};

constexpr int32_t value(Quality q) { return static_cast<int32_t>(q); }

// A sample is good when its masked quality code equals HIGH_GOOD; a sample
// without a quality code counts as good.
constexpr bool is_good_quality(int32_t code) {
  return (code & value(Quality::HIGH_MASK)) == value(Quality::HIGH_GOOD);
}

}  // namespace chronostore
