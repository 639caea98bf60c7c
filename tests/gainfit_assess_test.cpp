// The PID tuning task reached through the assessment (--pid).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

#include "loopsense/core/json.hpp"
#include "loopsense/loopdispatch.hpp"
#include "test_support.hpp"

using namespace loopsense;

namespace {

struct Loop {
  double setpoint_high;  // SP alternates between 50 and this every 400 samples
  double process_gain;
};

// Two hours at 1 s of a first-order process (time constant 50 s, dead time
// 3 s) under a PI controller with gain 1.2 and integral time 60 s, with a
// slow load disturbance and measurement noise; OP is limited to 0 .. 100.
Dict pi_loop_request(const Loop& loop) {
  const std::size_t n = 7200;
  const double kc = 1.2, ti = 60.0, tau = 50.0;
  const std::vector<double> noise = test_support::noise(n, 41);
  FloatArray sp(n), pv(n), op(n);
  std::vector<double> x(n, 0.0);
  double e_prev = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    sp[k] = (k / 400) % 2 == 0 ? 50.0 : loop.setpoint_high;
    const double disturbance = 2.0 * std::sin(2.0 * M_PI * static_cast<double>(k) / 500.0);
    pv[k] = (k == 0 ? 50.0 : loop.process_gain * x[k - 1] + disturbance) + 0.05 * noise[k];
    const double e = sp[k] - pv[k];
    // Velocity form: each step adds kc (e(k) - e(k-1)) + kc / ti e(k).
    op[k] = k == 0 ? 40.0 : std::clamp(op[k - 1] + kc * (e - e_prev) + kc / ti * e, 0.0, 100.0);
    e_prev = e;
    const double drive = k >= 3 ? op[k - 3] : op[0];
    const double prev = k > 0 ? x[k - 1] : 50.0 / loop.process_gain;
    x[k] = prev + (drive - prev) / tau;
  }
  return Dict{{"loop_info", Dict{{"data_sampling_time", 1}, {"disp_sampling_time", 60}, {"loop_name", "FIC7"},
                                 {"loop_id", 7}}},
              {"loop_data", Dict{{"SP", sp}, {"OP", op}, {"PV", pv}}},
              {"loop_property",
               Dict{{"WPV_High_Limit", Dict{{"manual", 1000.0}}},
                    {"WPV_Low_Limit", Dict{{"manual", -1000.0}}},
                    {"Three_Sigma", Dict{{"flag", 0}, {"auto", 0.0}, {"manual", 1.5}, {"sppct", 2.0},
                                         {"histbest", 0.9}}}}}};
}

Value assess(const Dict& request, bool pid) {
  std::ostringstream echo;
  loopdispatch::AssessOptions options;
  options.pid = pid;
  options.echo = &echo;
  return loopdispatch::loopsense_main(Value(request), options);
}

const Dict& results_of(const Value& response) { return response.dict().get("tasks_return_all").dict(); }

}  // namespace

TEST(PidAssessment, GainsOfAPiLoopComeBack) {
  const Value response = assess(pi_loop_request({60.0, 1.5}), true);
  const Dict& results = results_of(response);
  EXPECT_EQ(results.keys().back(), "gainfit");
  const Dict& block = results.get("gainfit").dict();
  ASSERT_NE(block.size(), 0u);
  EXPECT_NEAR(block.get("P").as_float(), 1.2, 0.05 * 1.2);
  EXPECT_NEAR(block.get("I").as_float(), 60.0, 0.05 * 60.0);
  EXPECT_EQ(block.get("DCSType").as_str().rfind("Estimated PID (ERR: ", 0), 0u);

  // Without --pid the block is null and nothing else differs.
  const Value plain = assess(pi_loop_request({60.0, 1.5}), false);
  EXPECT_TRUE(results_of(plain).get("gainfit").is_null());
  Dict with = results;
  with.set("gainfit", Value());
  EXPECT_EQ(dump_json(Value(with), false), dump_json(plain.dict().get("tasks_return_all"), false));
  EXPECT_EQ(dump_json(response.dict().get("tasks_state_all"), false),
            dump_json(plain.dict().get("tasks_state_all"), false));
}

TEST(PidAssessment, NoFreeStretchGivesAnEmptyBlock) {
  // SP 90 cannot be reached (PV tops out at 80): OP sits at 100 every other
  // 400 samples, so no free stretch is 600 samples long.
  const Value response = assess(pi_loop_request({90.0, 0.8}), true);
  const Value& block = results_of(response).get("gainfit");
  ASSERT_TRUE(block.is_dict());
  EXPECT_EQ(block.dict().size(), 0u);

  // A record the gate tasks refuse (too short) is asked but has nothing to give.
  Dict short_request = pi_loop_request({60.0, 1.5});
  Dict& data = short_request.get("loop_data").dict();
  for (const char* key : {"SP", "OP", "PV"}) {
    FloatArray cut(data.get(key).float_array().begin(), data.get(key).float_array().begin() + 100);
    data.set(key, Value(cut));
  }
  const Value refused = assess(short_request, true);
  EXPECT_EQ(refused.dict().get("tasks_state_all").dict().get("work_flow_ctrl").as_int(), 2);
  EXPECT_EQ(results_of(refused).get("gainfit").dict().size(), 0u);

  // A data-only answer estimates nothing either: asked, so {} rather than null.
  Dict data_only = pi_loop_request({60.0, 1.5});
  data_only.get("loop_info").dict().set("loop_remark_1", "get_data_only");
  const Value data_answer = assess(data_only, true);
  const Value& data_block = results_of(data_answer).get("gainfit");
  ASSERT_TRUE(data_block.is_dict());
  EXPECT_EQ(data_block.dict().size(), 0u);
  EXPECT_TRUE(results_of(assess(data_only, false)).get("gainfit").is_null());
}

TEST(PidAssessment, CommandLineOnTheExampleDay) {
  const std::string cmd = std::string(LOOPSENSE_BINARY_DIR) + "/loopsense assess " + LOOPSENSE_SOURCE_DIR +
                          "/examples/pi_loop_day.json";
  const Value with = parse_json(test_support::command_output(cmd + " --pid 2>/dev/null"));
  const Dict& block = with.dict().get("tasks_return_all").dict().get("gainfit").dict();
  EXPECT_EQ(block.keys(), (std::vector<std::string>{"P", "I", "D", "DCSType", "MVsim_var", "MVsim_P_var",
                                                    "MVsim_I_var", "MVsim_D_var"}));
  EXPECT_NEAR(block.get("P").as_float(), 0.9, 0.045);
  EXPECT_NEAR(block.get("I").as_float(), 85.0, 4.25);
  const Value without = parse_json(test_support::command_output(cmd + " 2>/dev/null"));
  EXPECT_TRUE(without.dict().get("tasks_return_all").dict().get("gainfit").is_null());
}
