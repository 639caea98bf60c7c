// Bias and three-sigma tasks on a day (N = 86,400) and a week (N = 604,800)
// of one-second samples: setpoint steps, a tracking stretch per hour block,
// noise and a slow oscillation, with a few unusable stretches.

#include <benchmark/benchmark.h>

#include "warm_heap.hpp"

#include <cmath>
#include <cstdint>
#include <vector>

#include "loopsense/offsetcheck.hpp"
#include "loopsense/spreadscore.hpp"

namespace {

using namespace loopsense;

struct Record {
  std::vector<double> SP, PV, OP;
  IntArray state;
};

// SP steps through 50, 55 and 60, one level per 7200-sample block. For example, i = 15000 falls in
// block 2, which gives SP = 60. PV follows SP, plus a sine of amplitude 0.8 and uniform noise.
Record make_record(int64_t N) {
  Record r;
  r.SP.resize(N);
  r.PV.resize(N);
  r.OP.assign(N, 40.0);
  r.state.assign(N, 1);
  // A 64-bit linear congruential generator with a fixed seed makes the noise repeat exactly from
  // run to run. Unsigned overflow wraps modulo 2^64, as the recurrence needs.
  uint64_t s = 12345;
  for (int64_t i = 0; i < N; ++i) {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    // The top 53 bits times 2^-53 give a value in [0, 1), shifted here to [-0.5, 0.5). Scaled by
    // 0.3 below, this keeps the noise within ±0.15.
    const double u = static_cast<double>(s >> 11) * 0x1p-53 - 0.5;
    const int64_t block = i / 7200;
    const double sp = 50.0 + 5.0 * static_cast<double>(block % 3);
    const double pv = sp + 0.8 * std::sin(static_cast<double>(i) * 0.004) + 0.3 * u;
    r.PV[i] = pv;
    // The last 600 samples of every two-hour block copy PV.
    r.SP[i] = (i % 7200) >= 6600 ? pv : sp;
    // Samples 43000 to 43199 of each 43,200-sample half-day are marked unusable. That gives two
    // stretches per day and fourteen per week.
    if ((i % 43200) >= 43000) r.state[i] = 0;
  }
  return r;
}

void BM_BiasAndThreeSigmaTasks(benchmark::State& st) {
  const Record r = make_record(st.range(0));
  // The state is wrapped in a Value once, outside the loop, so that copy is not timed.
  const Value state(r.state);
  for (auto _ : st) {
    const TaskResult bias = offsetcheck::Task_28_v2(r.SP, r.OP, r.PV, state, Value(2));
    // loop_property is built inside the timed loop, so its construction is counted and each call
    // gets a new one.
    Dict loop_property{{"Three_Sigma", Dict{{"flag", 0}, {"auto", 0.0}}}};
    const TaskResult spread = spreadscore::Task_31_v2(r.SP, r.OP, r.PV, state, Value(loop_property));
    benchmark::DoNotOptimize(bias.task_return_dict);
    benchmark::DoNotOptimize(spread.task_return_dict);
  }
  // The items counted are samples, so the reported rate reads as samples per second.
  st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_BiasAndThreeSigmaTasks)->Arg(86400)->Arg(604800)->Unit(benchmark::kMillisecond);

void BM_BiasTask(benchmark::State& st) {
  const Record r = make_record(st.range(0));
  const Value state(r.state);
  // The arguments are the same as in the combined benchmark, so the two single-task times can be
  // set against the combined time.
  for (auto _ : st) benchmark::DoNotOptimize(offsetcheck::Task_28_v2(r.SP, r.OP, r.PV, state, Value(2)));
}
BENCHMARK(BM_BiasTask)->Arg(86400)->Arg(604800)->Unit(benchmark::kMillisecond);

void BM_ThreeSigmaTask(benchmark::State& st) {
  const Record r = make_record(st.range(0));
  const Value state(r.state);
  for (auto _ : st) {
    Dict loop_property{{"Three_Sigma", Dict{{"flag", 0}, {"auto", 0.0}}}};
    benchmark::DoNotOptimize(spreadscore::Task_31_v2(r.SP, r.OP, r.PV, state, Value(loop_property)));
  }
}
BENCHMARK(BM_ThreeSigmaTask)->Arg(86400)->Arg(604800)->Unit(benchmark::kMillisecond);

}  // namespace
