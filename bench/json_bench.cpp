// Reading a request whose object holds 200,000 keys (about 2.3 MB): the
// object members go through the dictionary's index, so the time grows with
// the size of the text and not with the square of the key count. Below it,
// the long number arrays of a day request and of its response.

#include <benchmark/benchmark.h>

#include "warm_heap.hpp"

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

#include "loopsense/core/json.hpp"

using namespace loopsense;

namespace {

std::string request_with_many_keys(int keys) {
  std::string text = R"({"loop_info": {"loop_name": "FIC101", "loop_id": 101}, "loop_property": {)";
  for (int i = 0; i < keys; ++i) {
    if (i > 0) text += ", ";
    text += "\"p" + std::to_string(i) + "\": " + std::to_string(i % 10);
  }
  text += "}}";
  return text;
}

void BM_ReadObjectWithManyKeys(benchmark::State& state) {
  const std::string text = request_with_many_keys(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(parse_json(text));
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ReadObjectWithManyKeys)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace

// Writing and reading long number arrays, as the day request (N = 86,400)
// and its response carry them: measured values with a few decimals, whole
// numbers written as floats, full-precision results and small integers.

namespace {

constexpr std::size_t kDay = 86400;

FloatArray measured_values() {
  FloatArray a(kDay);
  std::mt19937_64 gen(11);
  std::uniform_int_distribution<int> milli(20000, 80000);
  for (double& x : a) x = milli(gen) / 1000.0;
  return a;
}

FloatArray full_precision_values() {
  FloatArray a(kDay);
  std::mt19937_64 gen(12);
  std::uniform_real_distribution<double> u(-100.0, 100.0);
  for (double& x : a) x = u(gen);
  return a;
}

void write_to_null(const Value& v, benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    write_json(v, true, [&bytes](std::string_view chunk) {
      benchmark::DoNotOptimize(chunk.data());
      bytes += chunk.size();
    });
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

void BM_WriteMeasuredFloats(benchmark::State& state) { write_to_null(Value(measured_values()), state); }
BENCHMARK(BM_WriteMeasuredFloats)->Unit(benchmark::kMicrosecond);

void BM_WriteWholeFloats(benchmark::State& state) { write_to_null(Value(FloatArray(kDay, 50.0)), state); }
BENCHMARK(BM_WriteWholeFloats)->Unit(benchmark::kMicrosecond);

void BM_WriteFullPrecisionFloats(benchmark::State& state) { write_to_null(Value(full_precision_values()), state); }
BENCHMARK(BM_WriteFullPrecisionFloats)->Unit(benchmark::kMicrosecond);

void BM_WriteSmallInts(benchmark::State& state) {
  IntArray a(kDay);
  for (std::size_t i = 0; i < kDay; ++i) a[i] = static_cast<int64_t>(i % 101);
  write_to_null(Value(std::move(a)), state);
}
BENCHMARK(BM_WriteSmallInts)->Unit(benchmark::kMicrosecond);

void BM_ReadMeasuredFloats(benchmark::State& state) {
  const std::string text = dump_json(Value(measured_values()));
  for (auto _ : state) benchmark::DoNotOptimize(parse_json(text));
  state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_ReadMeasuredFloats)->Unit(benchmark::kMicrosecond);

void BM_ReadFullPrecisionFloats(benchmark::State& state) {
  const std::string text = dump_json(Value(full_precision_values()));
  for (auto _ : state) benchmark::DoNotOptimize(parse_json(text));
  state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_ReadFullPrecisionFloats)->Unit(benchmark::kMicrosecond);

// The example day, already in memory.
void BM_ReadDayRequest(benchmark::State& state) {
  std::ifstream in(std::string(LOOPSENSE_SOURCE_DIR) + "/examples/pi_loop_day.json", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (auto _ : state) benchmark::DoNotOptimize(parse_json(text));
  state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_ReadDayRequest)->Unit(benchmark::kMicrosecond);

}  // namespace
