// Nonlinearity task and valve-diagnosis display on one day of one-second data
// (N = 86,400) whose automatic stretch covers the whole record.
#include <benchmark/benchmark.h>

#include "warm_heap.hpp"

#include <cmath>
#include <vector>

#include "loopsense/curvecheck.hpp"
#include "loopsense/numeric/random.hpp"
#include "loopsense/rootcause.hpp"

using namespace loopsense;

namespace {

constexpr int64_t kDay = 86400;

// SP stays at 50 throughout. OP and PV share a slow swing on t/900, with PV's shifted by 0.4 rad,
// and each adds its own fast ripple. MODE and state are 1 at every sample, so no sample is
// excluded.
struct Record {
  std::vector<double> SP, OP, PV;
  Value MODE, state;
  explicit Record(int64_t n) : SP(n, 50.0), OP(n), PV(n) {
    for (int64_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(i);
      // The last term adds a small sawtooth: i % 13 runs 0 to 12, so it contributes 0 to 0.12. For
      // example, i = 25 gives 12, which adds 0.12.
      OP[i] = 40.0 + 8.0 * std::sin(t / 900.0) + 0.5 * std::sin(t / 7.0) + 0.01 * static_cast<double>(i % 13);
      PV[i] = 50.0 + 3.0 * std::sin(t / 900.0 - 0.4) + 0.2 * std::cos(t / 11.0);
    }
    MODE = Value(IntArray(n, 1));
    state = Value(IntArray(n, 1));
  }
};

Dict result_template() {
  return Dict{{"Loop_nonlinear_rate", Value()}, {"task_msg_CN", ""}, {"task_msg_EN", ""}};
}

void BM_Task_45(benchmark::State& st) {
  const Record r(st.range(0));
  for (auto _ : st) {
    // d1 is rebuilt from the template on every iteration, so what one call writes into it does not
    // carry over to the next.
    Dict d1 = result_template(), d2, d3{{"error_code_all", 0}, {"warning_code_all", 0}};
    benchmark::DoNotOptimize(curvecheck::Task_45(r.SP, r.OP, r.PV, r.MODE, r.state, &d1, &d2, &d3));
  }
}

void BM_Loop_rootcause(benchmark::State& st) {
  const Record r(st.range(0));
  // The seed is set once, before timing. Later iterations continue from wherever the generator was
  // left, rather than repeating the first draw.
  numeric::random_seed(1);
  for (auto _ : st) {
    Dict d1, d2, d3{{"error_code_all", 0}, {"warning_code_all", 0}};
    benchmark::DoNotOptimize(rootcause::Loop_rootcause(r.SP, r.OP, r.PV, r.state, Value(2), &d1, &d2, &d3));
  }
}

void BM_Task_45_and_Loop_rootcause(benchmark::State& st) {
  const Record r(st.range(0));
  numeric::random_seed(1);
  for (auto _ : st) {
    Dict d1 = result_template(), d2, d3{{"error_code_all", 0}, {"warning_code_all", 0}};
    // d1, d2 and d3 are shared by both calls, so Loop_rootcause sees whatever Task_45 has left in
    // them.
    benchmark::DoNotOptimize(curvecheck::Task_45(r.SP, r.OP, r.PV, r.MODE, r.state, &d1, &d2, &d3));
    benchmark::DoNotOptimize(rootcause::Loop_rootcause(r.SP, r.OP, r.PV, r.state, Value(2), &d1, &d2, &d3));
  }
}

}  // namespace

BENCHMARK(BM_Task_45)->Arg(kDay)->Unit(benchmark::kMillisecond);
// Only Loop_rootcause is also timed on a week, which is 7 × 86,400 = 604,800 samples.
BENCHMARK(BM_Loop_rootcause)->Arg(kDay)->Arg(7 * kDay)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Task_45_and_Loop_rootcause)->Arg(kDay)->Unit(benchmark::kMillisecond);
