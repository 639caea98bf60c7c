/*
 * Implements MT19937 and one process-wide instance of it. seed_with leaves mti_ at kN, so the next
 * call to next_uint32 regenerates all 624 words and then tempers and returns one word per call.
 * next_double joins two outputs into a 53-bit fraction. random_seed and random_rand reach a lazily
 * built generator and hold its mutex for each use.
 */
#include "loopsense/numeric/random.hpp"

#include <mutex>
#include <random>

#include "loopsense/core/errors.hpp"

namespace loopsense::numeric {

void MT19937::seed_with(uint32_t seed) {
  mt_[0] = seed;
  for (int i = 1; i < kN; ++i)
    mt_[i] = 1812433253u * (mt_[i - 1] ^ (mt_[i - 1] >> 30)) + static_cast<uint32_t>(i);
  mti_ = kN;
}

uint32_t MT19937::next_uint32() {
  constexpr int kM = 397;
  constexpr uint32_t kMatrixA = 0x9908b0dfu;
  constexpr uint32_t kUpper = 0x80000000u;
  constexpr uint32_t kLower = 0x7fffffffu;
  if (mti_ >= kN) {
    int k = 0;
    for (; k < kN - kM; ++k) {
      const uint32_t y = (mt_[k] & kUpper) | (mt_[k + 1] & kLower);
      mt_[k] = mt_[k + kM] ^ (y >> 1) ^ ((y & 1u) ? kMatrixA : 0u);
    }
    // Past kN - kM the partner index k + kM would run off the end, so it wraps to k + kM - kN.
    for (; k < kN - 1; ++k) {
      const uint32_t y = (mt_[k] & kUpper) | (mt_[k + 1] & kLower);
      mt_[k] = mt_[k + (kM - kN)] ^ (y >> 1) ^ ((y & 1u) ? kMatrixA : 0u);
    }
    const uint32_t y = (mt_[kN - 1] & kUpper) | (mt_[0] & kLower);
    mt_[kN - 1] = mt_[kM - 1] ^ (y >> 1) ^ ((y & 1u) ? kMatrixA : 0u);
    mti_ = 0;
  }
  uint32_t y = mt_[mti_++];
  y ^= y >> 11;
  y ^= (y << 7) & 0x9d2c5680u;
  y ^= (y << 15) & 0xefc60000u;
  y ^= y >> 18;
  return y;
}

double MT19937::next_double() {
  // a keeps 27 bits and b keeps 26. a * 2^26 + b is then a 53-bit integer below 2^53, so the
  // quotient lies in [0, 1).
  const int32_t a = static_cast<int32_t>(next_uint32() >> 5);
  const int32_t b = static_cast<int32_t>(next_uint32() >> 6);
  return (a * 67108864.0 + b) / 9007199254740992.0;
}

namespace {
struct GlobalGenerator {
  std::mutex mutex;
  MT19937 engine;
  GlobalGenerator() : engine(std::random_device{}()) {}
};

GlobalGenerator& global_generator() {
  static GlobalGenerator g;
  return g;
}
}  // namespace

void random_seed(int64_t seed) {
  if (seed < 0 || seed > int64_t{0xffffffff}) throw ValueError("Seed must be between 0 and 2**32 - 1");
  GlobalGenerator& g = global_generator();
  std::lock_guard lock(g.mutex);
  g.engine.seed_with(static_cast<uint32_t>(seed));
}

double random_rand() {
  GlobalGenerator& g = global_generator();
  std::lock_guard lock(g.mutex);
  return g.engine.next_double();
}

}  // namespace loopsense::numeric
