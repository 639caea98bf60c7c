// Task_35_v2 on a PI-controlled loop of one day and one week of 1 s samples.
// Reports the time per call and, as a counter, the growth of the process's
// peak resident memory during the first call (the task's extra memory).
// Beside it, the task's 50-coefficient controller fit alone, solved both ways:
// QR of the rows block by block, and the normal equations from lagged sums.

#include <benchmark/benchmark.h>

#include "simulated_loop.hpp"
#include "warm_heap.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "loopsense/core/value.hpp"
#include "loopsense/internal/numeric/lagged_lstsq.hpp"
#include "loopsense/numeric/lstsq.hpp"
#include "loopsense/resetcheck.hpp"

extern "C" {
// OpenBLAS's thread control, for the single-thread variant.
void openblas_set_num_threads(int);
int openblas_get_num_threads(void);
}

namespace {

// The process's peak resident set (VmHWM), in MiB.
double peak_rss_mb() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0.0;
  char line[256];
  long kb = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
  std::fclose(f);
  return static_cast<double>(kb) / 1024.0;
}

void BM_Task_35_v2(benchmark::State& state) {
  const SimulatedLoop l = simulate_pi_loop(static_cast<std::size_t>(state.range(0)));
  const loopsense::Value rate(100);
  // The benchmark body runs more than once; the first call of a size in this
  // process gives the memory figure.
  static std::map<int64_t, double> extra_mb;
  if (!extra_mb.count(state.range(0))) {
    const double before = peak_rss_mb();
    auto first = loopsense::resetcheck::Task_35_v2(l.sp, l.pv, l.op, rate);
    benchmark::DoNotOptimize(first);
    extra_mb[state.range(0)] = peak_rss_mb() - before;
  }
  state.counters["peak_extra_MB"] = extra_mb[state.range(0)];
  for (auto _ : state) {
    auto r = loopsense::resetcheck::Task_35_v2(l.sp, l.pv, l.op, rate);
    benchmark::DoNotOptimize(r);
  }
}

// The same with OpenBLAS on the calling thread only: the figure for a host
// that runs BLAS single-threaded, and a stable one on a busy machine.
void BM_Task_35_v2_one_blas_thread(benchmark::State& state) {
  const int threads = openblas_get_num_threads();
  openblas_set_num_threads(1);
  BM_Task_35_v2(state);
  openblas_set_num_threads(threads);
}

// The rows of the fit: [EV(k) .. EV(k-49)] ~ MV(k) - MV(k-1) over the record.
constexpr int64_t kLags = 50;

struct FitRows {
  std::vector<double> ev, dmv;
};

FitRows fit_rows(std::size_t n) {
  const SimulatedLoop l = simulate_pi_loop(n);
  FitRows r{std::vector<double>(n), std::vector<double>(n, 0.0)};
  for (std::size_t k = 0; k < n; ++k) r.ev[k] = l.sp[k] - l.pv[k];
  for (std::size_t k = 1; k < n; ++k) r.dmv[k] = l.op[k] - l.op[k - 1];
  return r;
}

void BM_controller_fit_qr(benchmark::State& state) {
  const FitRows r = fit_rows(static_cast<std::size_t>(state.range(0)));
  const int64_t n = static_cast<int64_t>(r.ev.size());
  const int threads = openblas_get_num_threads();
  openblas_set_num_threads(1);
  for (auto _ : state) {
    loopsense::numeric::BlockLstsq solver(kLags, 1);
    const int64_t cap = solver.block_rows();
    for (int64_t k = kLags - 1; k < n; k += cap) {
      const int64_t rows = std::min(cap, n - k);
      for (int64_t j = 0; j < kLags; ++j)
        std::memcpy(solver.column(j), r.ev.data() + k - j, sizeof(double) * rows);
      std::memcpy(solver.column(kLags), r.dmv.data() + k, sizeof(double) * rows);
      solver.add_rows(rows);
    }
    auto x = solver.solve();
    benchmark::DoNotOptimize(x);
  }
  openblas_set_num_threads(threads);
}

void BM_controller_fit_lagged_sums(benchmark::State& state) {
  const FitRows r = fit_rows(static_cast<std::size_t>(state.range(0)));
  const std::vector<loopsense::numeric::LagStretch> all{
      {kLags - 1, static_cast<int64_t>(r.ev.size())}};
  const loopsense::numeric::LagTarget target = [&r](int64_t k, int64_t count, double* out) {
    std::memcpy(out, r.dmv.data() + k, sizeof(double) * count);
  };
  const int threads = openblas_get_num_threads();
  openblas_set_num_threads(1);
  for (auto _ : state) {
    auto x = loopsense::numeric::lagged_lstsq(r.ev, kLags, all, target);
    if (!x) state.SkipWithError("the normal equations were refused");
    benchmark::DoNotOptimize(x);
  }
  openblas_set_num_threads(threads);
}

}  // namespace

BENCHMARK(BM_controller_fit_qr)->Arg(86400)->Arg(604800)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_controller_fit_lagged_sums)
    ->Arg(86400)
    ->Arg(604800)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Task_35_v2)->Arg(86400)->Arg(604800)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Task_35_v2_one_blas_thread)
    ->Arg(86400)
    ->Arg(604800)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
