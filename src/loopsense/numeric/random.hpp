#pragma once
// The process-wide uniform generator, drawn exactly as NumPy's legacy global
// generator (np.random.seed / np.random.rand): a Mersenne Twister MT19937 and
// 53-bit doubles made from two 32-bit outputs. A host that seeds both with the
// same integer gets the same draws.

#include <array>
#include <cstdint>

namespace loopsense::numeric {

// MT19937 (Matsumoto and Nishimura), seeded with init_genrand.
class MT19937 {
 public:
  explicit MT19937(uint32_t seed = 5489u) { seed_with(seed); }
  void seed_with(uint32_t seed);
  uint32_t next_uint32();
  // A double in [0, 1) with 53 random bits, NumPy's random_sample.
  double next_double();

 private:
  static constexpr int kN = 624;
  std::array<uint32_t, kN> mt_{};
  int mti_ = kN;
};

// np.random.seed(seed): seed must lie in [0, 2**32 - 1], else ValueError.
void random_seed(int64_t seed);
// np.random.rand(): one uniform draw in [0, 1) from the process-wide
// generator. Until the host seeds it, the generator starts from an
// unpredictable seed, as NumPy's does. Safe to call from several threads (the
// draws are serialised).
double random_rand();

}  // namespace loopsense::numeric
