// The mode task and the saturation task together, as the dispatcher runs them,
// over a day (86,400 samples at 1 s) and a week.

#include <benchmark/benchmark.h>

#include "warm_heap.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "loopsense/autostate.hpp"
#include "loopsense/clampcheck.hpp"

using namespace loopsense;

namespace {

struct Record {
  std::vector<double> OP;
  std::shared_ptr<FloatArray> MODE = std::make_shared<FloatArray>();  // shared, as the dispatcher holds it
  Value loop_state;
};

// OP swings slowly with noise, holds still away from the limits for a while
// every few hours and sits at its upper limit for stretches in between; one
// unusable stretch of an hour splits the usable samples.
Record make_record(std::size_t N, bool with_codes) {
  Record r;
  std::mt19937_64 gen(7);
  std::normal_distribution<double> noise(0.0, 0.2);
  r.OP.resize(N);
  for (std::size_t i = 0; i < N; ++i) {
    double x = 50.0 + 30.0 * std::sin(static_cast<double>(i) / 900.0) + noise(gen);
    const std::size_t phase = i % 14400;
    if (phase < 600) x = 42.0;
    if (phase >= 7200 && phase < 7500) x = 95.0;
    r.OP[i] = std::min(x, 95.0);
  }
  if (with_codes) {
    r.MODE->resize(N);
    for (std::size_t i = 0; i < N; ++i) (*r.MODE)[i] = (i % 20000) < 2000 ? 0.0 : ((i / 20000) % 2 ? 1.0 : 2.0);
  }
  FloatArray state(N, 1.0);
  for (std::size_t i = N / 3; i < N / 3 + 3600 && i < N; ++i) state[i] = 0.0;
  r.loop_state = Value(std::move(state));
  return r;
}

void run_both(benchmark::State& st, bool with_codes) {
  const Record r = make_record(static_cast<std::size_t>(st.range(0)), with_codes);
  for (auto _ : st) {
    Dict d1, d2;
    Dict d3{{"error_code_all", 0}, {"warning_code_all", 0}};
    const TaskResult r05 = autostate::Task_05_v3(r.OP, r.OP, r.OP, r.MODE, r.loop_state, &d1, &d2, &d3);
    const TaskResult r11 = clampcheck::Task_11B_v2(r.OP, Value(r05.task_return_dict), r.loop_state, &d1, &d2, &d3);
    benchmark::DoNotOptimize(r11.task_return_dict.get("OP_saturation_score"));
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));
}

void BM_ModeAndSaturation_RebuiltFromOP(benchmark::State& st) { run_both(st, false); }
void BM_ModeAndSaturation_FromCodes(benchmark::State& st) { run_both(st, true); }

}  // namespace

BENCHMARK(BM_ModeAndSaturation_RebuiltFromOP)->Arg(86400)->Arg(604800)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ModeAndSaturation_FromCodes)->Arg(86400)->Arg(604800)->Unit(benchmark::kMicrosecond);
