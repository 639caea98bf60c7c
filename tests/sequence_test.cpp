// The whole assessment on the bundled example day: a PI-controlled loop,
// automatic but for one manual hour, with a 7-minute disturbance that makes it
// oscillate.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "example_day.hpp"
#include "log_capture.hpp"
#include "loopsense/answerset.hpp"
#include "loopsense/core/json.hpp"
#include "loopsense/core/logging.hpp"
#include "loopsense/loopdispatch.hpp"
#include "loopsense/numeric/random.hpp"

using namespace loopsense;

namespace {

class ExampleDay : public ::testing::Test {
 protected:
  // The assessment with its echo kept here.
  Value assess(const Value& request, bool diagnosis) {
    loopdispatch::AssessOptions options;
    options.diagnosis = diagnosis;
    options.echo = &echo_;
    return loopdispatch::loopsense_main(request, options);
  }
  std::ostringstream echo_;
  test_support::LogCapture log_{logger(), "%v"};
};

}  // namespace

TEST_F(ExampleDay, WholeSequenceWithDiagnosis) {
  const Value request = test_support::read_example_day();
  numeric::random_seed(7);
  const Value response = assess(request, true);

  const Dict& body = response.dict();
  const Dict& results = body.get("tasks_return_all").dict();
  const Dict& state = body.get("tasks_state_all").dict();
  const Dict& updates = body.get("tasks_update_all").dict();
  const int64_t N = state.get("data_length").as_int();
  ASSERT_EQ(N, 86400);

  // The template's keys, in their order: tasks only fill them in.
  EXPECT_EQ(results.keys(), answerset::task_return_ini(N).keys());
  EXPECT_EQ(state.get("work_flow_ctrl"), Value(0));

  // Every per-sample series has one value per sample.
  for (const char* key : {"Loop_state_array", "MODE_EST", "OP_saturation_array", "PV_oscillation_score_array",
                          "LOOP_oscillation_score_array", "PV_bias_array", "PV_benchmark_array",
                          "comprehensive_score_array"})
    EXPECT_EQ(results.get(key).size(), static_cast<size_t>(N)) << key;
  // The load limits define a window, so the usability series is integral.
  EXPECT_TRUE(results.get("Loop_state_array").is_int_array());

  // Mostly automatic; clearly oscillating with the disturbance's period.
  EXPECT_EQ(results.get("Loop_operating_state"), Value(2));
  EXPECT_GE(results.get("mode_est_auto_rate").as_int(), 90);
  EXPECT_LT(results.get("LOOP_oscillation_score").as_float(), 70.0);
  const int64_t period = results.get("Typical_oscillation_period").as_int();
  EXPECT_NEAR(static_cast<double>(period), 420.0, 30.0);
  EXPECT_EQ(results.get("SP_oscillation_score"), Value(100.0));

  // Both overall messages are filled; the English one is written to be appended.
  const std::string cn = results.get("Monitor_Res_Msg_CN").as_str();
  const std::string en = results.get("Monitor_Res_Msg_EN").as_str();
  EXPECT_NE(cn.find("振荡"), std::string::npos) << cn;
  EXPECT_NE(en.find("oscillat"), std::string::npos) << en;
  EXPECT_EQ(en.back(), ' ');

  // The learned benchmark is written into the request and comes back as the
  // very same dictionary.
  const Dict& three_sigma = request.dict().get("loop_property").dict().get("Three_Sigma").dict();
  ASSERT_TRUE(updates.contains("Three_Sigma"));
  EXPECT_TRUE(updates.get("Three_Sigma").dict().is(three_sigma));
  EXPECT_GT(three_sigma.get("auto").as_float(), 0.0);

  // The diagnosis display ran, and its texts stay out of the overall messages.
  EXPECT_FALSE(results.get("Diagnosis_freqs").float_array().empty());
  EXPECT_EQ(results.get("Diagnosis_Msg_Str_2"), Value("Beautiful is better than ugly."));
  EXPECT_EQ(cn.find(results.get("Diagnosis_Msg_Str_1").as_str()), std::string::npos);

  EXPECT_EQ(log_.str(), "ID " + std::to_string(request.dict().get("loop_info").dict().get("loop_id").as_int()) +
                            ": " + cn + "\n");
}

TEST_F(ExampleDay, WithoutDiagnosisTheDisplayKeepsTheTemplate) {
  const Value response = assess(test_support::read_example_day(), false);
  const Dict& results = response.dict().get("tasks_return_all").dict();
  EXPECT_TRUE(results.get("Diagnosis_freqs").float_array().empty());
  EXPECT_EQ(results.get("Diagnosis_Msg_Str_1"), Value(""));
  EXPECT_FALSE(results.get("Monitor_Res_Msg_CN").as_str().empty());
}
