// PID estimation beside the request road on one day of 1 s samples of a
// PI-controlled loop: PID_estimator over two free stretches, the PID tuning
// task (which finds those stretches itself) and the high-order controller
// identification at its default orders [10, 10, 0]. Run with
// OPENBLAS_NUM_THREADS=1 for the figures of a single-threaded host.

#include <benchmark/benchmark.h>

#include "simulated_loop.hpp"
#include "warm_heap.hpp"

#include <cstdint>
#include <utility>
#include <vector>

#include "loopsense/core/value.hpp"
#include "loopsense/gainfit_controller.hpp"
#include "loopsense/gainfit_pid.hpp"

namespace {

constexpr std::size_t kDay = 86400;

struct Loop {
  std::vector<double> sp, pv, op, ev;
  std::vector<int64_t> saturation;  // 100 where OP is free
};

// The simulated PI loop, with OP counted as saturated for an hour around
// noon, which leaves two free stretches.
Loop pi_loop(std::size_t n) {
  SimulatedLoop s = simulate_pi_loop(n);
  Loop l{std::move(s.sp), std::move(s.pv), std::move(s.op), std::vector<double>(n), std::vector<int64_t>(n, 100)};
  for (std::size_t k = 0; k < n; ++k) {
    l.ev[k] = l.sp[k] - l.pv[k];
    if (k >= 41400 && k < 45000) l.saturation[k] = 1;
  }
  return l;
}

const Loop& day() {
  static const Loop l = pi_loop(kDay);
  return l;
}

void BM_PID_estimator(benchmark::State& state) {
  const Loop& l = day();
  const std::vector<loopsense::utilities::Period> free{{0, 41400, 41400}, {45000, 86400, 41400}};
  for (auto _ : state) {
    auto d = loopsense::gainfit::PID_estimator(l.ev, l.op, 1.0, free);
    benchmark::DoNotOptimize(d);
  }
}

// The worst case, six fits: an output whose integral gain comes out negative
// makes the estimator fall back from PID to PI to P.
void BM_PID_estimator_falling_back_to_P(benchmark::State& state) {
  const Loop& l = day();
  std::vector<double> mv(l.ev.size(), 40.0);
  for (std::size_t k = 1; k < mv.size(); ++k) mv[k] = mv[k - 1] + 0.8 * (l.ev[k] - l.ev[k - 1]) - 0.05 * l.ev[k];
  const std::vector<loopsense::utilities::Period> free{{0, 41400, 41400}, {45000, 86400, 41400}};
  if (loopsense::gainfit::PID_estimator(l.ev, mv, 1.0, free).pid_type != "P")
    state.SkipWithError("the estimate did not fall back to P");
  for (auto _ : state) {
    auto d = loopsense::gainfit::PID_estimator(l.ev, mv, 1.0, free);
    benchmark::DoNotOptimize(d);
  }
}

void BM_Task_43(benchmark::State& state) {
  const Loop& l = day();
  const loopsense::Value saturation(loopsense::IntArray(l.saturation));
  for (auto _ : state) {
    auto r = loopsense::gainfit::Task_43(l.sp, l.op, l.pv, loopsense::Value(), saturation);
    benchmark::DoNotOptimize(r);
  }
}

void BM_controller_esitmator(benchmark::State& state) {
  const Loop& l = day();
  for (auto _ : state) {
    auto m = loopsense::gainfit::controller_esitmator(l.ev, l.op);
    benchmark::DoNotOptimize(m);
  }
}

}  // namespace

BENCHMARK(BM_PID_estimator)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PID_estimator_falling_back_to_P)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Task_43)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_controller_esitmator)->Unit(benchmark::kMillisecond)->UseRealTime();
