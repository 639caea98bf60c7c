// Summary tasks over a day of 1 s samples (86,400) and ten days.

#include <benchmark/benchmark.h>

#include "warm_heap.hpp"

#include <cmath>
#include <vector>

#include "loopsense/sidechecks.hpp"

using namespace loopsense;

namespace {

// Synthetic inputs for the summary tasks: sample series as plain vectors, and per-sample integer
// arrays plus the loop properties wrapped in Value as the tasks take them.
struct Record {
  std::vector<double> SP, PV, OP, WPV;
  Value state, bias, osc, bench, properties;
};

// Load runs of 2.5 h separated by half-hour gaps; PV holds still now and then.
Record make_record(std::size_t n) {
  Record r;
  r.SP.assign(n, 50.0);
  r.PV.resize(n);
  r.OP.resize(n);
  r.WPV.resize(n);
  // Built as IntArray first and moved into Value after the loop, so the loop writes plain arrays.
  IntArray state(n), bias(n), osc(n), bench(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i);
    // PV is flat at 50 for the first 200 of every 1000 samples (20%), else a sine of amplitude 5
    // about 50.
    r.PV[i] = (i % 1000) < 200 ? 50.0 : 50.0 + 5.0 * std::sin(t / 300.0);
    r.OP[i] = 40.0 + 3.0 * std::cos(t / 200.0);
    r.WPV[i] = 60.0 + 10.0 * std::sin(t / 5000.0);
    // On for the first 9000 of every 10800 samples: 2.5 h running, 0.5 h stopped at 1 s.
    state[i] = (i % 10800) < 9000 ? 1 : 0;
    // Scores cycle through 40..100 (i % 61 gives 0..60) while running and are 0 when stopped; osc
    // gives 30..100 and bench 20..100.
    bias[i] = state[i] ? 40 + static_cast<int64_t>(i % 61) : 0;
    osc[i] = state[i] ? 30 + static_cast<int64_t>(i % 71) : 0;
    bench[i] = state[i] ? 20 + static_cast<int64_t>(i % 81) : 0;
  }
  r.state = Value(std::move(state));
  r.bias = Value(std::move(bias));
  r.osc = Value(std::move(osc));
  r.bench = Value(std::move(bench));
  // The manual limits 0 and 100 bracket WPV, which only swings between 50 and 70.
  r.properties = Value(Dict{{"WPV_High_Limit", Value(Dict{{"manual", 100.0}})},
                            {"WPV_Low_Limit", Value(Dict{{"manual", 0.0}})}});
  return r;
}

void BM_Task_03_v2(benchmark::State& s) {
  // The record is built before the timed loop, so only the task call is measured.
  const Record r = make_record(static_cast<std::size_t>(s.range(0)));
  for (auto _ : s) benchmark::DoNotOptimize(sidechecks::Task_03_v2(r.PV, r.WPV, r.state, r.properties));
  // Items are counted per sample, so the day and ten-day rates compare directly.
  s.SetItemsProcessed(s.iterations() * s.range(0));
}

void BM_Task_06_v2(benchmark::State& s) {
  const Record r = make_record(static_cast<std::size_t>(s.range(0)));
  const Value step(60);
  for (auto _ : s) benchmark::DoNotOptimize(sidechecks::Task_06_v2(r.SP, r.OP, r.PV, r.state, step));
  s.SetItemsProcessed(s.iterations() * s.range(0));
}

void BM_Task_41_v2(benchmark::State& s) {
  const Record r = make_record(static_cast<std::size_t>(s.range(0)));
  for (auto _ : s) benchmark::DoNotOptimize(sidechecks::Task_41_v2(r.bias, r.osc, r.bench, r.state));
  s.SetItemsProcessed(s.iterations() * s.range(0));
}

void BM_Task_42(benchmark::State& s) {
  const Record r = make_record(static_cast<std::size_t>(s.range(0)));
  const Value zeros(IntArray(static_cast<std::size_t>(s.range(0)), 0));
  for (auto _ : s)
    benchmark::DoNotOptimize(sidechecks::Task_42(Value(2), zeros, r.osc, r.bias, Value(0)));
  s.SetItemsProcessed(s.iterations() * s.range(0));
}

}  // namespace

// A day and ten days of samples, to show whether the cost grows faster than the length.
BENCHMARK(BM_Task_03_v2)->Arg(86400)->Arg(864000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Task_06_v2)->Arg(86400)->Arg(864000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Task_41_v2)->Arg(86400)->Arg(864000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Task_42)->Arg(86400)->Arg(864000)->Unit(benchmark::kMicrosecond);
