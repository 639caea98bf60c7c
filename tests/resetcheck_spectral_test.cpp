// The older spectral check of strong integral action and its task.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "loopsense/core/errors.hpp"
#include "loopsense/resetcheck_spectral.hpp"
#include "test_support.hpp"

using namespace loopsense::resetcheck;
using loopsense::Value;

namespace {

const std::pair<std::string, std::string> kStrong{"控制器积分作用过强。",
                                                   "The integral action of the controller is too strong. "};
const std::pair<std::string, std::string> kNone{};

// amplitude * sin(2 pi periods i / n + phase) + offset
std::vector<double> wave(std::size_t n, double periods, double phase, double offset = 0.0) {
  std::vector<double> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = offset + std::sin(2.0 * std::numbers::pi * periods * i / static_cast<double>(n) + phase);
  return v;
}

}  // namespace

TEST(DiffAngle, PhaseOfPvAgainstOp) {
  const double quarter = std::numbers::pi / 2.0;
  struct Case {
    std::size_t n;
    double pv_phase;  // OP is a cosine; PV lags it by a quarter period at phase 0
    std::pair<std::string, std::string> want;
  };
  const Case table[] = {
      {200, 0.0, kStrong},                       // PV a sine, OP a cosine: -90 degrees
      {200, quarter, kNone},                     // PV equal to OP: 0 degrees
      {200, quarter - std::numbers::pi / 3.0, kStrong},  // -60 degrees: index exactly 30
      {200, quarter - std::numbers::pi / 4.0, kNone},    // -45 degrees
      {98, 0.0, kStrong},                        // 50 bins: the top one of each
      {97, 0.0, kNone},                          // 49 bins: no bin in the top 2 %
      {40, 0.0, kNone},
  };
  for (const Case& c : table) {
    const std::vector<double> pv = wave(c.n, 5.0, c.pv_phase, 50.0), op = wave(c.n, 5.0, quarter, 30.0);
    EXPECT_EQ(get_diff_angle(pv, op), c.want) << c.n << " " << c.pv_phase;
  }
  // Dominant bins that differ between the two spectra: nothing in common.
  EXPECT_EQ(get_diff_angle(wave(200, 5.0, 0.0), wave(200, 9.0, 0.0)), kNone);
  // Less than 80 % of PV's energy in the common bins.
  std::vector<double> mixed = wave(200, 5.0, 0.0);
  const std::vector<double> other = wave(200, 11.0, 0.0);
  for (std::size_t i = 0; i < mixed.size(); ++i) mixed[i] = 0.9 * mixed[i] + 0.8 * other[i];
  EXPECT_EQ(get_diff_angle(mixed, wave(200, 5.0, quarter)), kNone);
  EXPECT_THROW(get_diff_angle(std::vector<double>{}, std::vector<double>{1.0}), loopsense::ZeroDivisionError);
}

TEST(SpectralIntegralTask, GatesAndMessages) {
  // PV a square wave that lags OP by a quarter period: 10 moves, about 81 %
  // of its energy in the fundamental, so the check alone gives the messages.
  std::vector<double> pv(200), op(200);
  for (std::size_t i = 0; i < pv.size(); ++i) {
    const double theta = 2.0 * std::numbers::pi * (static_cast<double>(i) - 9.5) / 40.0;
    pv[i] = std::sin(theta) > 0.0 ? 1.0 : -1.0;
    op[i] = std::cos(theta);
  }
  ASSERT_EQ(get_diff_angle(pv, op), kStrong);
  std::vector<double> pv11 = pv;
  pv11.back() += 2e-05;  // an eleventh move
  struct Case {
    double auto_rate;
    const std::vector<double>* pv;
    bool messages;
  };
  const Case table[] = {{70.0, &pv11, true}, {69.9, &pv11, false}, {NAN, &pv11, false},
                        {100.0, &pv, false}};
  for (const Case& c : table) {
    const loopsense::TaskResult r = Task_35(*c.pv, op, Value(c.auto_rate));
    EXPECT_EQ(r.task_return_dict.keys(),
              (std::vector<std::string>{"work_flow_ctrl", "error_code", "warning", "task_msg_CN", "task_msg_EN"}));
    EXPECT_EQ(r.task_return_dict.get("task_msg_CN").as_str(), c.messages ? kStrong.first : "");
    EXPECT_EQ(r.task_return_dict.get("task_msg_EN").as_str(), c.messages ? kStrong.second : "");
    EXPECT_EQ(r.loop_property_update.size(), 0u);
  }
  EXPECT_THROW(Task_35(pv, op, Value()), loopsense::TypeError);
}
