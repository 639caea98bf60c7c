// Oscillation task on a day, a prime-length day and a week of 1 s samples,
// one load period each; plus the spectral routine on one decimated frame.
//
// Each task call returns three fresh score arrays of N int64. Where first
// touches of fresh pages are dear (virtual machines) they are a large part of
// the figure; running with
//   GLIBC_TUNABLES=glibc.malloc.trim_threshold=4000000000:glibc.malloc.mmap_threshold=4000000000
// keeps freed memory in the heap and shows the computation alone. Run each
// case on its own (--benchmark_filter) for figures free of the others' heap
// history.
#include <benchmark/benchmark.h>

#include "warm_heap.hpp"

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "loopsense/swingscan.hpp"

namespace {

using namespace loopsense;

struct Record {
  std::vector<double> SP, OP, PV;
  Value state;
};

// A loop that swings with a period of about 5 minutes over slow drift and
// noise, with setpoint steps every few hours.
Record make_record(std::size_t n) {
  std::mt19937_64 gen(42);
  std::normal_distribution<double> noise(0.0, 0.2);
  Record r;
  r.SP.resize(n);
  r.OP.resize(n);
  r.PV.resize(n);
  double drift = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i);
    drift += 0.002 * noise(gen);
    r.SP[i] = 50.0 + 5.0 * static_cast<double>((i / 10800) % 3);
    r.PV[i] = r.SP[i] + drift + 1.5 * std::sin(2 * std::numbers::pi * t / 297.0) + noise(gen);
    r.OP[i] = 40.0 + 3.0 * std::sin(2 * std::numbers::pi * t / 297.0 + 0.8) + 0.5 * noise(gen);
  }
  r.state = Value(IntArray(n, 1));
  return r;
}

// The host keeps one workspace across calls, as a service assessing many
// records would.
void BM_Task19(benchmark::State& state) {
  const Record r = make_record(static_cast<std::size_t>(state.range(0)));
  swingscan::OscillationWorkspace workspace;
  for (auto _ : state) {
    TaskResult res = swingscan::Task_19_v2(r.SP, r.OP, r.PV, r.state, nullptr, nullptr, nullptr, &workspace);
    benchmark::DoNotOptimize(res);
  }
}
BENCHMARK(BM_Task19)->Arg(86400)->Arg(86399)->Arg(604800)->Unit(benchmark::kMillisecond);

// Records of prime lengths near a day, taken in turn: every call meets a
// length seen three calls before, as a host serving many loops does, so the
// transform's length-dependent set-up is part of the figure.
void BM_Task19_FreshPrimeLengths(benchmark::State& state) {
  std::vector<Record> records;
  for (std::size_t n : {86399u, 86389u, 86381u, 86371u}) records.push_back(make_record(n));
  std::size_t next = 0;
  swingscan::OscillationWorkspace workspace;
  for (auto _ : state) {
    const Record& r = records[next];
    next = (next + 1) % records.size();
    TaskResult res = swingscan::Task_19_v2(r.SP, r.OP, r.PV, r.state, nullptr, nullptr, nullptr, &workspace);
    benchmark::DoNotOptimize(res);
  }
}
BENCHMARK(BM_Task19_FreshPrimeLengths)->Unit(benchmark::kMillisecond);

void BM_SpectrumOfFrame(benchmark::State& state) {
  const Record r = make_record(16384);
  swingscan::SpectrumResult out;
  spectrum::SpectrumWorkspace workspace;
  const std::span<const double> frame(r.PV.data(), static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    swingscan::fft_and_find_peak(frame, Value(1), 7, 14, true, out, workspace);
    benchmark::DoNotOptimize(out.fn0);
  }
}
BENCHMARK(BM_SpectrumOfFrame)->Arg(1024)->Arg(16384)->Unit(benchmark::kMicrosecond);

}  // namespace
