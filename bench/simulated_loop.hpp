#pragma once
// A PI-controlled loop for the benchmarks: a first-order process with dead
// time, a drifting load and setpoint steps every two hours, at 1 s samples.

#include <cstddef>
#include <cstdint>
#include <vector>

struct SimulatedLoop {
  std::vector<double> sp, pv, op;
};

inline SimulatedLoop simulate_pi_loop(std::size_t n) {
  SimulatedLoop l{std::vector<double>(n), std::vector<double>(n), std::vector<double>(n)};
  uint64_t s = 88172645463325252ULL;
  double load = 0.0, e_prev = 0.0;
  l.pv[0] = 50.0;
  l.op[0] = 33.0;
  for (std::size_t k = 0; k < n; ++k) {
    l.sp[k] = (k / 7200) % 2 ? 53.0 : 50.0;
    if (k == 0) continue;
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    load = 0.98 * load + 0.05 * (static_cast<double>(s >> 11) / 4503599627370496.0 - 0.5);
    l.pv[k] = 0.95 * l.pv[k - 1] + 0.075 * l.op[k >= 4 ? k - 4 : 0] + 0.05 * load;
    const double e = l.sp[k] - l.pv[k];
    l.op[k] = l.op[k - 1] + 0.8 * (e - e_prev) + 0.05 * e;
    e_prev = e;
  }
  return l;
}
