// Each task of the sequence on its own, on the example day (86,400 samples at
// 1 s) with the inputs that the sequence hands it: where the time of the
// whole assessment (loopdispatch_bench) goes. Run with OPENBLAS_NUM_THREADS=1
// for the one-core split; LOOPSENSE_BENCH_REQUEST names another request.

#include <benchmark/benchmark.h>

#include "warm_heap.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "loopsense/autostate.hpp"
#include "loopsense/clampcheck.hpp"
#include "loopsense/core/json.hpp"
#include "loopsense/internal/core/pyhelpers.hpp"
#include "loopsense/curvecheck.hpp"
#include "loopsense/inputgate.hpp"
#include "loopsense/loopdispatch.hpp"
#include "loopsense/offsetcheck.hpp"
#include "loopsense/resetcheck.hpp"
#include "loopsense/rootcause.hpp"
#include "loopsense/sidechecks.hpp"
#include "loopsense/spreadscore.hpp"
#include "loopsense/swingscan.hpp"

using namespace loopsense;

namespace {

struct Example {
  Value request;
  Dict results;  // tasks_return_all of one whole run
  FloatArray SP, OP, PV, MODE, WPV;
  Value loop_property;
};

const Example& example() {
  static const Example ex = [] {
    Example e;
    // Another request (a week, to see what grows faster than its length)
    // from LOOPSENSE_BENCH_REQUEST.
    const char* other = std::getenv("LOOPSENSE_BENCH_REQUEST");
    std::ifstream in(other != nullptr ? std::string(other)
                                      : std::string(LOOPSENSE_SOURCE_DIR) + "/examples/pi_loop_day.json");
    std::stringstream text;
    text << in.rdbuf();
    e.request = parse_json(text.str());
    static std::ostringstream sink;
    loopdispatch::AssessOptions options;
    options.diagnosis = true;
    options.echo = &sink;
    const Value response = loopdispatch::loopsense_main(e.request.deep_copy(), options);
    e.results = response.dict().get("tasks_return_all").dict();
    e.SP = e.results.get("SP").float_array();
    e.OP = e.results.get("OP").float_array();
    e.PV = e.results.get("PV").float_array();
    e.MODE = to_float_vector(e.request.dict().get("loop_data").dict().get("MODE"));
    e.WPV = to_float_vector(e.request.dict().get("loop_data").dict().get("WPV"));
    e.loop_property = e.request.dict().get("loop_property");
    return e;
  }();
  return ex;
}

// The scratch memory the tasks share from call to call, as a host keeps it.
loopdispatch::AssessWorkspace& workspace() {
  static loopdispatch::AssessWorkspace ws;
  return ws;
}

// One task at a time, unbooked (no dictionaries), on the example's inputs.
#define TASK_BENCH(name, call)                           \
  void BM_##name(benchmark::State& state) {              \
    const Example& e = example();                        \
    const Value ls = e.results.get("Loop_state_array");  \
    const Value los = e.results.get("Loop_operating_state"); \
    (void)ls;                                            \
    (void)los;                                           \
    for (auto _ : state) benchmark::DoNotOptimize(call); \
  }                                                      \
  BENCHMARK(BM_##name)->Unit(benchmark::kMillisecond);

TASK_BENCH(Task_01A, inputgate::Task_01A(e.PV, 1))
TASK_BENCH(Task_01B, inputgate::Task_01B(e.PV, e.OP, e.WPV, 1, e.loop_property))
TASK_BENCH(Task_05_v3, autostate::Task_05_v3(e.SP, e.OP, e.PV, e.MODE, ls))
TASK_BENCH(Task_03_v2, sidechecks::Task_03_v2(e.PV, e.WPV, ls, e.loop_property))
TASK_BENCH(Task_06_v2, sidechecks::Task_06_v2(e.SP, e.OP, e.PV, ls, Value(60)))
TASK_BENCH(Task_11B_v2,
           clampcheck::Task_11B_v2(e.OP,
                                   Value(Dict{{"MODE_EST", e.results.get("MODE_EST")},
                                              {"mode_est_auto_rate", e.results.get("mode_est_auto_rate")}}),
                                   ls))
TASK_BENCH(Task_19_v2, swingscan::Task_19_v2(e.SP, e.OP, e.PV, ls, nullptr, nullptr, nullptr,
                                              &workspace().oscillation))
TASK_BENCH(Task_28_v2, offsetcheck::Task_28_v2(e.SP, e.OP, e.PV, ls, los))
TASK_BENCH(Task_31_v2, spreadscore::Task_31_v2(e.SP, e.OP, e.PV, ls, e.loop_property.deep_copy()))
TASK_BENCH(Task_35_v2, resetcheck::Task_35_v2(e.SP, e.PV, e.OP, e.results.get("mode_est_auto_rate"), nullptr,
                                              nullptr, nullptr, &workspace().fit))
TASK_BENCH(Task_41_v2,
           sidechecks::Task_41_v2(e.results.get("PV_bias_array"), e.results.get("LOOP_oscillation_score_array"),
                                  e.results.get("PV_benchmark_array"), ls))
TASK_BENCH(Task_42, sidechecks::Task_42(los, e.results.get("SP_tracking_flag_array"),
                                        e.results.get("OP_saturation_array"), e.results.get("PV_bias_array"),
                                        e.results.get("overall_bias_flag")))
TASK_BENCH(Task_45, curvecheck::Task_45(e.SP, e.OP, e.PV, e.results.get("MODE_EST"), ls))
TASK_BENCH(Loop_rootcause, rootcause::Loop_rootcause(e.SP, e.OP, e.PV, ls, los))

}  // namespace
