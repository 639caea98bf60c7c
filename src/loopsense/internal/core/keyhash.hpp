#pragma once
// SipHash, the keyed hash behind the dictionary index. Request keys come from
// outside: with a secret key per process nobody can choose keys that all land
// in one bucket and turn every lookup into a scan.

#include <cstdint>
#include <string_view>

namespace loopsense {

struct SipKey {
  uint64_t k0, k1;
};

// SipHash-c-d of `bytes` under `key` (SipHash-2-4 is the reference variant).
uint64_t siphash(const SipKey& key, std::string_view bytes, int c_rounds, int d_rounds);

// SipHash-1-3 under this process's own random key.
uint64_t key_hash(std::string_view bytes);

}  // namespace loopsense
