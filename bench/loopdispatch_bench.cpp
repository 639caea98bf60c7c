// One day at 1 s (N = 86,400): reading a request from JSON, writing the
// response as JSON, the dispatcher's intake (echo into a stream that
// discards, no dump) and the whole assessment with the valve diagnosis.

#include <benchmark/benchmark.h>

#include "warm_heap.hpp"

#include <cmath>
#include <ostream>
#include <random>
#include <streambuf>
#include <string>

#include "loopsense/core/json.hpp"
#include "loopsense/loopdispatch.hpp"

using namespace loopsense;

// OpenBLAS's thread control, for the one-core figure.
extern "C" {
void openblas_set_num_threads(int);
int openblas_get_num_threads(void);
}

namespace {

constexpr std::size_t kDay = 86400;

class DiscardBuf : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

double round3(double x) { return std::nearbyint(x * 1000.0) / 1000.0; }

Value day_request() {
  std::mt19937_64 gen(11);
  std::normal_distribution<double> noise(0.0, 0.1);
  FloatArray sp(kDay, 50.0), op(kDay), pv(kDay), wpv(kDay);
  IntArray mode(kDay, 1);
  for (std::size_t i = 0; i < kDay; ++i) {
    const double t = static_cast<double>(i);
    pv[i] = round3(50.0 + std::sin(t / 60.0) + noise(gen));
    op[i] = round3(30.0 + 2.0 * std::cos(t / 60.0) + noise(gen));
    wpv[i] = round3(60.0 + 10.0 * std::sin(t / 13751.0));
  }
  for (std::size_t i = 7200; i < 10800; ++i) mode[i] = 0;
  return Value(Dict{
      {"loop_info", Dict{{"loop_name", "LIC204"}, {"loop_id", 204}, {"data_sampling_time", 1},
                         {"disp_sampling_time", 60}, {"save_csv", 0}}},
      {"loop_data", Dict{{"SP", sp}, {"OP", op}, {"PV", pv}, {"MODE", mode}, {"WPV", wpv}}},
      {"loop_property", Dict{{"WPV_High_Limit", Dict{{"manual", 95.0}}},
                             {"WPV_Low_Limit", Dict{{"manual", 20.0}}},
                             {"Three_Sigma", Dict{{"flag", 0}, {"auto", 0}, {"manual", 1.5}}}}}});
}

struct Fixture {
  DiscardBuf buf;
  std::ostream discard{&buf};
  Value request = day_request();
  std::string request_text = dump_json(request);
  Value response;

  loopdispatch::AssessOptions options;
  loopdispatch::AssessWorkspace workspace;

  Fixture() {
    options.echo = &discard;
    Dict data_only = request.dict().deep_copy();
    data_only.get("loop_info").dict().set("loop_remark_1", "get_data_only");
    response = loopdispatch::loopsense_main(Value(data_only), options);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ReadRequestJson(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(parse_json(f.request_text));
  state.counters["bytes"] = static_cast<double>(f.request_text.size());
}
BENCHMARK(BM_ReadRequestJson)->Unit(benchmark::kMillisecond);

void BM_WriteResponseJson(benchmark::State& state) {
  Fixture& f = fixture();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = dump_json(f.response, true);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WriteResponseJson)->Unit(benchmark::kMillisecond);

void BM_ReadAndWriteJson(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    benchmark::DoNotOptimize(parse_json(f.request_text));
    const std::string text = dump_json(f.response, true);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_ReadAndWriteJson)->Unit(benchmark::kMillisecond);

void BM_Intake(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(loopdispatch::prepare_request(f.request, f.options));
}
BENCHMARK(BM_Intake)->Unit(benchmark::kMillisecond);

// Every task of the sequence and the diagnosis display. The run writes the
// learned benchmark into the request, so each iteration gets a fresh copy.
// The host keeps one workspace for all runs.
void BM_WholeSequenceWithDiagnosis(benchmark::State& state) {
  Fixture& f = fixture();
  loopdispatch::AssessOptions options = f.options;
  options.diagnosis = true;
  options.workspace = &f.workspace;
  for (auto _ : state) {
    state.PauseTiming();
    const Value request(f.request.dict().deep_copy());
    state.ResumeTiming();
    benchmark::DoNotOptimize(loopdispatch::loopsense_main(request, options));
  }
}
BENCHMARK(BM_WholeSequenceWithDiagnosis)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same on one core: OpenBLAS kept on the calling thread.
void BM_WholeSequenceWithDiagnosis_one_core(benchmark::State& state) {
  const int threads = openblas_get_num_threads();
  openblas_set_num_threads(1);
  BM_WholeSequenceWithDiagnosis(state);
  openblas_set_num_threads(threads);
}
BENCHMARK(BM_WholeSequenceWithDiagnosis_one_core)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same with a workspace made for every run, as a host that passes none
// gets: the long buffers start from fresh pages each time.
void BM_WholeSequenceWithDiagnosis_own_workspace(benchmark::State& state) {
  Fixture& f = fixture();
  loopdispatch::AssessOptions options = f.options;
  options.diagnosis = true;
  for (auto _ : state) {
    state.PauseTiming();
    const Value request(f.request.dict().deep_copy());
    state.ResumeTiming();
    benchmark::DoNotOptimize(loopdispatch::loopsense_main(request, options));
  }
}
BENCHMARK(BM_WholeSequenceWithDiagnosis_own_workspace)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
