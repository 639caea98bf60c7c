// The steps of `loopsense assess REQUEST.json --diagnosis` run in-process on a
// warm heap, on the example day (N = 86,400 at 1 s): reading the file,
// parsing it, the assessment with the valve diagnosis and writing the
// response to /dev/null. bench/whole_command.sh sets this figure beside the
// command run as a fresh process. Run with OPENBLAS_NUM_THREADS=1 for the
// one-core figure.

#include <benchmark/benchmark.h>

#include "warm_heap.hpp"

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "loopsense/core/json.hpp"
#include "loopsense/loopdispatch.hpp"

using namespace loopsense;

namespace {

const std::string kDayPath = std::string(LOOPSENSE_SOURCE_DIR) + "/examples/pi_loop_day.json";

std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string text(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  return text;
}

Value assess(const Value& request) {
  loopdispatch::AssessOptions options;
  options.diagnosis = true;
  options.echo = nullptr;
  return loopdispatch::loopsense_main(request, options);
}

void write_to(std::FILE* out, const Value& response) {
  write_json(response, true, [out](std::string_view chunk) { std::fwrite(chunk.data(), 1, chunk.size(), out); });
  std::fflush(out);
}

// Read, parse, assess, write: what the command does between start and exit.
void BM_DayAllSteps(benchmark::State& state) {
  std::FILE* out = std::fopen("/dev/null", "wb");
  for (auto _ : state) {
    const Value request = parse_json(read_whole(kDayPath));
    write_to(out, assess(request));
  }
  std::fclose(out);
}
BENCHMARK(BM_DayAllSteps)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_DayReadAndParse(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(parse_json(read_whole(kDayPath)));
}
BENCHMARK(BM_DayReadAndParse)->Unit(benchmark::kMillisecond);

// The assessment alone, on a fresh copy of the request each time (the
// assessment writes into it).
void BM_DayAssessment(benchmark::State& state) {
  const Value request = parse_json(read_whole(kDayPath));
  for (auto _ : state) {
    state.PauseTiming();
    const Value copy = request.deep_copy();
    state.ResumeTiming();
    benchmark::DoNotOptimize(assess(copy));
  }
}
BENCHMARK(BM_DayAssessment)->Unit(benchmark::kMillisecond);

void BM_DayWrite(benchmark::State& state) {
  const Value response = assess(parse_json(read_whole(kDayPath)));
  std::FILE* out = std::fopen("/dev/null", "wb");
  for (auto _ : state) write_to(out, response);
  std::fclose(out);
}
BENCHMARK(BM_DayWrite)->Unit(benchmark::kMillisecond);

}  // namespace
