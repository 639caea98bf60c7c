// The five result figures of the example day (N = 86,400, with the valve
// diagnosis): building the figure model alone, and the model written as five
// PNG files at 100 dpi. bench/charts_side_by_side.sh times the same five
// figures drawn by matplotlib beside this.

#include <benchmark/benchmark.h>

#include "warm_heap.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "loopsense/chartview.hpp"
#include "loopsense/core/json.hpp"
#include "loopsense/loopdispatch.hpp"

using namespace loopsense;
namespace fs = std::filesystem;

namespace {

struct Day {
  Value response;
  fs::path out;
  Day() {
    std::ifstream in(LOOPSENSE_SOURCE_DIR "/examples/pi_loop_day.json", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    loopdispatch::AssessOptions options;
    options.diagnosis = true;
    options.echo = nullptr;
    response = loopdispatch::loopsense_main(parse_json(text.str()), options);
    out = fs::temp_directory_path() / ("chartview_bench_" + std::to_string(::getpid()));
    chartview::settings().output_dir = out;
  }
  ~Day() { fs::remove_all(out); }
  const Dict& info() const { return response.dict().get("loop_info").dict(); }
  const Dict& result() const { return response.dict().get("tasks_return_all").dict(); }
  int64_t n() const { return static_cast<int64_t>(result().get("PV").size()); }
};

Day& day() {
  static Day d;
  return d;
}

void BM_FiveFiguresModel(benchmark::State& state) {
  Day& d = day();
  for (auto _ : state) {
    chartview::plot_results2(d.info(), d.result(), 0, d.n());
    chartview::close_all();
  }
}
BENCHMARK(BM_FiveFiguresModel)->Unit(benchmark::kMillisecond);

void BM_FiveFiguresPng(benchmark::State& state) {
  Day& d = day();
  for (auto _ : state) {
    chartview::plot_results2(d.info(), d.result(), 0, d.n());
    benchmark::DoNotOptimize(chartview::show());
  }
}
BENCHMARK(BM_FiveFiguresPng)->Unit(benchmark::kMillisecond);

}  // namespace
