/*
 * Computes SipHash with a chosen number of rounds per word and at the end; key_hash uses one and
 * three under a key drawn once per process. siphash mixes the key into four state words, absorbs
 * the input as little-endian eight-byte words, then folds the length into the last partial word
 * before the closing rounds.
 */
#include "loopsense/internal/core/keyhash.hpp"

#include <chrono>
#include <random>

namespace loopsense {

namespace {

constexpr uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  uint64_t v0, v1, v2, v3;

  void rounds(int n) {
    for (int i = 0; i < n; ++i) {
      v0 += v1;
      v1 = rotl(v1, 13);
      v1 ^= v0;
      v0 = rotl(v0, 32);
      v2 += v3;
      v3 = rotl(v3, 16);
      v3 ^= v2;
      v0 += v3;
      v3 = rotl(v3, 21);
      v3 ^= v0;
      v2 += v1;
      v1 = rotl(v1, 17);
      v1 ^= v2;
      v2 = rotl(v2, 32);
    }
  }

  void absorb(uint64_t m, int c_rounds) {
    v3 ^= m;
    rounds(c_rounds);
    v0 ^= m;
  }
};

// Little-endian whatever the machine, so the hash is one function everywhere.
uint64_t load_le(const unsigned char* p, std::size_t n) {
  uint64_t m = 0;
  for (std::size_t i = 0; i < n; ++i) m |= static_cast<uint64_t>(p[i]) << (8 * i);
  return m;
}

SipKey process_key() {
  try {
    std::random_device device;
    const auto word = [&] { return (static_cast<uint64_t>(device()) << 32) ^ device(); };
    return {word(), word()};
  } catch (...) {
    // No entropy source: the clock and an address still differ between runs.
    const auto t = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    static int anchor;
    return {t, reinterpret_cast<uintptr_t>(&anchor) ^ rotl(t, 29)};
  }
}

}  // namespace

uint64_t siphash(const SipKey& key, std::string_view bytes, int c_rounds, int d_rounds) {
  SipState s{key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL,
             key.k0 ^ 0x6c7967656e657261ULL, key.k1 ^ 0x7465646279746573ULL};
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  const std::size_t whole = n - n % 8;
  for (std::size_t i = 0; i < whole; i += 8) s.absorb(load_le(p + i, 8), c_rounds);
  // For 11 bytes, whole is 8: one full word, then the last three bytes with 11 in the top byte,
  // which keeps inputs differing only by trailing zero bytes apart; empty input absorbs just this
  // word.
  s.absorb(load_le(p + whole, n % 8) | (static_cast<uint64_t>(n) << 56), c_rounds);
  s.v2 ^= 0xff;
  s.rounds(d_rounds);
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

uint64_t key_hash(std::string_view bytes) {
  // Made once, on first use, so every call in a process hashes under the same key, while another
  // run gets another key.
  static const SipKey key = process_key();
  return siphash(key, bytes, 1, 3);
}

}  // namespace loopsense
