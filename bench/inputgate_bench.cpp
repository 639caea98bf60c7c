// Gate tasks over a day of 1 s samples (86,400) and ten days.

#include <benchmark/benchmark.h>

#include "warm_heap.hpp"

#include <cmath>
#include <vector>

#include "loopsense/inputgate.hpp"

using namespace loopsense;

namespace {

struct Record {
  std::vector<double> PV, OP, WPV;
  Value properties;
};

// A live loop whose load leaves the window for a while every three hours, so
// that the usability series has several load runs.
Record make_record(std::size_t n) {
  Record r;
  r.PV.resize(n);
  r.OP.resize(n);
  r.WPV.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i);
    r.PV[i] = 50.0 + 5.0 * std::sin(t / 300.0) + 0.01 * static_cast<double>(i % 7);
    r.OP[i] = 40.0 + 3.0 * std::cos(t / 200.0);
    r.WPV[i] = (i % 10800) < 9000 ? 60.0 : 120.0;
  }
  r.properties = Value(Dict{{"WPV_High_Limit", Value(Dict{{"manual", 100.0}})},
                            {"WPV_Low_Limit", Value(Dict{{"manual", 0.0}})}});
  return r;
}

void BM_Task_01A(benchmark::State& state) {
  const Record r = make_record(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(inputgate::Task_01A(r.PV, 1));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Task_01B(benchmark::State& state) {
  const Record r = make_record(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(inputgate::Task_01B(r.PV, r.OP, r.WPV, 1, r.properties));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_Task_01A)->Arg(86400)->Arg(864000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Task_01B)->Arg(86400)->Arg(864000)->Unit(benchmark::kMicrosecond);
