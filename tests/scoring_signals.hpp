/*
 * Builds the deterministic signals shared by the scoring tests and loads their expected results.
 * lcg supplies uniform values and tri a triangle wave. The series builders combine these into SP,
 * PV, OP and usability records, while cases parses scoring_cases.json once and unrle expands its
 * run-length lists.
 */
#pragma once
// Test signals shared with tests/oracle/scoring_oracle.py: built from a 64-bit
// LCG and exact arithmetic so that both sides see the same bits.

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace scoring_signals {

inline std::vector<double> lcg(std::size_t n, uint64_t seed) {
  std::vector<double> out(n);
  uint64_t state = seed;
  for (std::size_t k = 0; k < n; ++k) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // The top 53 bits scaled by 2^-53 give a value in [0, 1) with no rounding.
    out[k] = static_cast<double>(state >> 11) * 0x1p-53;
  }
  return out;
}

// A triangle wave of period 400 between -1 and 1: i = 0 gives 1, i = 200 gives -1 and i = 399
// gives -0.99.
inline double tri(int64_t i) { return std::abs(static_cast<double>((i % 400) - 200)) / 100.0 - 1.0; }

struct Record {
  std::vector<double> SP, PV, OP;
  // One flag per sample: 1 for usable, 0 for not.
  std::vector<int64_t> state;
};

// 9000 samples: a drifting bias, a setpoint step, a quiet stretch, a tracking
// stretch; unusable at [4200, 4500) and [8900, 8960).
inline Record record() {
  const int64_t N = 9000;
  const std::vector<double> u = lcg(N, 7);
  Record r;
  r.SP.resize(N);
  r.PV.resize(N);
  r.OP.assign(N, 40.0);
  r.state.assign(N, 1);
  for (int64_t i = 0; i < N; ++i) {
    const double t = tri(i);
    // Before 4200, PV drifts up to 1.6 below an SP of 50. Up to 6000 SP is 60 with a ±2 triangle,
    // up to 7000 SP is 55 with small noise, and after that SP copies PV.
    if (i < 4200) {
      r.SP[i] = 50.0;
      r.PV[i] = 50.0 - 1.6 * (static_cast<double>(i) / 4200.0) + 0.5 * t + (u[i] - 0.5);
    } else if (i < 6000) {
      r.SP[i] = 60.0;
      r.PV[i] = 60.0 + 2.0 * t + 0.3 * (u[i] - 0.5);
    } else if (i < 7000) {
      r.SP[i] = 55.0;
      r.PV[i] = 55.0 + 0.2 * (u[i] - 0.5);
    } else {
      r.PV[i] = 55.0 + 3.0 * t + 0.5 * (u[i] - 0.5);
      r.SP[i] = r.PV[i];
    }
  }
  for (int64_t i = 4200; i < 4500; ++i) r.state[i] = 0;
  for (int64_t i = 8900; i < 8960; ++i) r.state[i] = 0;
  return r;
}

inline void bias_series(std::vector<double>& SP, std::vector<double>& PV) {
  const int64_t N = 4000;
  const std::vector<double> u = lcg(N, 11);
  SP.assign(N, 10.0);
  PV.resize(N);
  // PV drifts 0.5 below SP over the series, with a ±1 triangle and noise within ±0.25.
  for (int64_t i = 0; i < N; ++i)
    PV[i] = SP[i] - 0.5 * (static_cast<double>(i) / 4000.0) + tri(i) + 0.5 * (u[i] - 0.5);
}

inline void ev_series(int64_t N, uint64_t seed, std::vector<double>& SP, std::vector<double>& PV) {
  const std::vector<double> u = lcg(N, seed);
  SP.assign(N, 20.0);
  PV.resize(N);
  // The noise amplitude grows with i: at i = 1000, PV lies within ±5 of SP.
  for (int64_t i = 0; i < N; ++i) PV[i] = SP[i] + 0.01 * static_cast<double>(i) * (u[i] - 0.5);
}

inline void sp_est_series(std::vector<double>& SP, std::vector<double>& PV) {
  const int64_t N = 700;
  const std::vector<double> u = lcg(N, 5);
  SP.assign(N, 30.0);
  PV.resize(N);
  for (int64_t i = 0; i < N; ++i) PV[i] = 30.0 + 0.05 * (u[i] - 0.5);
  // SP ramps by 0.25 per sample from 30 to 44.75 while PV stays at 30; then both sit at 45, and
  // from 400 on SP equals PV.
  for (int64_t i = 200; i < 260; ++i) SP[i] = 30.0 + static_cast<double>(i - 200) * 0.25;
  for (int64_t i = 260; i < 400; ++i) {
    SP[i] = 45.0;
    PV[i] = 45.0 + 0.05 * (u[i] - 0.5);
  }
  for (int64_t i = 400; i < 700; ++i) SP[i] = PV[i] = 40.0 + tri(i) + 0.05 * (u[i] - 0.5);
}

inline const nlohmann::json& cases() {
  // The file is parsed on the first call, and later calls return the same object.
  static const nlohmann::json data = [] {
    std::ifstream in(std::string(LOOPSENSE_TEST_DATA) + "/scoring_cases.json");
    return nlohmann::json::parse(in);
  }();
  return data;
}

// Expands the oracle's run-length form [[value, count], ...].
inline std::vector<int64_t> unrle(const nlohmann::json& runs) {
  std::vector<int64_t> out;
  // Each run [value, count] appends count copies, so [[3, 2], [0, 1]] gives 3, 3, 0.
  for (const auto& r : runs) out.insert(out.end(), r[1].get<std::size_t>(), r[0].get<int64_t>());
  return out;
}

}  // namespace scoring_signals
