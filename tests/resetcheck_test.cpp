// The strong-integral task: gates, rounding and messages, the not-judged
// index of a loop whose control error never moves, and a PI-controlled loop.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

#include "loopsense/core/errors.hpp"
#include "loopsense/gainfit.hpp"
#include "loopsense/resetcheck.hpp"
#include "test_support.hpp"

using loopsense::Dict;
using loopsense::TaskResult;
using loopsense::Value;
using loopsense::resetcheck::integral_index_report;
using loopsense::resetcheck::Task_35_v2;

namespace {

using test_support::noise;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// These are the expected texts when the stored index is above the message line; the messages are
// empty strings otherwise.
const char* const kMsgCN = "PID积分作用强。";
const char* const kMsgEN = "The integral action of PID is strong. ";

// A loop under pure integral control: SP moves, PV holds still except for
// `pv_steps` small steps, OP integrates the control error.
struct Loop {
  std::vector<double> sp, pv, op;
};

// Builds n samples. SP is noise(n, 5) lifted by 50, and PV holds at 50 but rises by pv_step at k =
// 100, 200, ... until pv_steps steps are taken. OP starts at 30 and adds 0.2 times the control
// error each sample. With n = 1500 at most 14 steps fit, since k / 100 tops out at 14.
Loop integral_loop(std::size_t n, int pv_steps, double pv_step = 0.01) {
  Loop l{noise(n, 5), std::vector<double>(n, 50.0), std::vector<double>(n, 30.0)};
  for (double& v : l.sp) v += 50.0;
  for (std::size_t k = 1; k < n; ++k) {
    // At k = 250 with pv_steps 11, done is min(11, 2) = 2 and PV is 50.02.
    const int done = std::min<int>(pv_steps, static_cast<int>(k / 100));
    l.pv[k] = 50.0 + pv_step * done;
  }
  for (std::size_t k = 1; k < n; ++k) l.op[k] = l.op[k - 1] + 0.2 * (l.sp[k] - l.pv[k]);
  return l;
}

// Runs the task without the optional dictionaries and returns only the index, which is -1 when the
// loop is not judged.
Value run(const Loop& l, const Value& rate) {
  return Task_35_v2(l.sp, l.pv, l.op, rate).task_return_dict.get("PID_integral_index");
}

}  // namespace

TEST(Task35, GatesOnRateAndMovement) {
  // This loop has eleven PV steps; the ten-step loop below is expected not to be judged, so
  // judging needs more than ten moves.
  const Loop moving = integral_loop(1500, 11);
  struct Case {
    const char* what;
    Loop loop;
    Value rate;
    bool judged;
  };
  Loop ten = integral_loop(1500, 10);
  // Eleven PV steps of exactly 1e-05 (0 <-> 1e-05 is exact, 50 <-> 50.00001
  // is not): none of them moves, so the loop is not judged.
  Loop tiny_steps = integral_loop(1500, 0);
  // SP becomes noise around 0, and PV alternates between 0 and 1e-05 up to k = 11, then stays at
  // 1e-05. That makes eleven changes, and each is expected to count as no move.
  for (std::size_t k = 0; k < tiny_steps.pv.size(); ++k) {
    tiny_steps.sp[k] -= 50.0;
    tiny_steps.pv[k] = k <= 11 ? 1e-05 * static_cast<double>(k % 2) : 1e-05;
  }
  // OP is rebuilt because SP and PV changed; otherwise it would no longer integrate this loop's
  // control error.
  for (std::size_t k = 1; k < tiny_steps.op.size(); ++k)
    tiny_steps.op[k] = tiny_steps.op[k - 1] + 0.2 * (tiny_steps.sp[k] - tiny_steps.pv[k]);
  Loop flat_op = moving;
  std::fill(flat_op.op.begin(), flat_op.op.end(), 30.0);
  // Rates 69.9 and NaN fail the gate while 70 passes, so the rate threshold is 70 inclusive.
  const Case table[] = {
      {"rate 69.9", moving, Value(69.9), false},  {"rate 70", moving, Value(70), true},
      {"rate NaN", moving, Value(kNaN), false},   {"rate 100", moving, Value(100), true},
      {"pv 10 moves", ten, Value(100), false},    {"pv steps of 1e-05", tiny_steps, Value(100), false},
      {"constant op", flat_op, Value(100), false},
  };
  for (const Case& c : table) {
    const Value index = run(c.loop, c.rate);
    if (c.judged) {
      ASSERT_TRUE(index.is_float()) << c.what;
      EXPECT_GT(index.as_float(), 0.9) << c.what;
    } else {
      EXPECT_EQ(index, Value(-1)) << c.what;
    }
  }
  // A one-sample loop returns -1 instead of failing.
  const std::vector<double> one{1.0};
  EXPECT_EQ(Task_35_v2(one, one, one, Value(100)).task_return_dict.get("PID_integral_index"), Value(-1));
}

TEST(Task35, RoundsTheIndexAndSetsTheMessages) {
  struct Case {
    Value index;
    Value stored;
    bool message;
  };
  // The index is stored rounded to two places, so 0.704 becomes 0.7 and 0.706 becomes 0.71. The
  // message appears for 0.71 and 1.0 but not for 0.7, and -1 passes through unchanged without one.
  const Case table[] = {
      {Value(0.704), Value(0.7), false}, {Value(0.706), Value(0.71), true},
      {Value(1.0), Value(1.0), true},    {Value(0.0), Value(0.0), false},
      {Value(-1), Value(-1), false},
  };
  for (const Case& c : table) {
    const Dict d = integral_index_report(c.index);
    EXPECT_EQ(d.keys(), (std::vector<std::string>{"work_flow_ctrl", "error_code", "warning",
                                                  "PID_integral_index", "task_msg_CN", "task_msg_EN"}));
    EXPECT_EQ(d.get("PID_integral_index"), c.stored);
    EXPECT_EQ(d.get("task_msg_CN").as_str(), c.message ? kMsgCN : "");
    EXPECT_EQ(d.get("task_msg_EN").as_str(), c.message ? kMsgEN : "");
  }
}

// SP equal to PV throughout leaves the typical-frequency average without
// weight: the index is not judged instead of failing the request.
TEST(Task35, ControlErrorThatNeverMovesIsNotJudged) {
  Loop l = integral_loop(1500, 0);
  for (std::size_t k = 0; k < l.pv.size(); ++k) l.pv[k] = 50.0 + 0.5 * std::sin(0.05 * k);
  l.sp = l.pv;
  for (std::size_t k = 1; k < l.op.size(); ++k) l.op[k] = 30.0 + 2.0 * std::cos(0.03 * k);
  // ev is this loop's all-zero control error. The gainfit helper divides by zero on it, yet the
  // task is expected to turn that into -1 with no message.
  const std::vector<double> ev(l.sp.size(), 0.0);
  EXPECT_THROW(loopsense::gainfit::controller_typical_angle_detection(ev, l.op),
               loopsense::ZeroDivisionError);
  const TaskResult r = Task_35_v2(l.sp, l.pv, l.op, Value(100));
  EXPECT_EQ(r.task_return_dict.get("PID_integral_index"), Value(-1));
  EXPECT_EQ(r.task_return_dict.get("task_msg_EN").as_str(), "");
}

TEST(Task35, PiControlledLoopMatchesReferenceAndIsBooked) {
  std::ifstream in(std::string(LOOPSENSE_TEST_DATA) + "/integral_index_cases.json");
  const nlohmann::json c = nlohmann::json::parse(in)["pi_loop"];
  const auto sp = c["SP"].get<std::vector<double>>(), pv = c["PV"].get<std::vector<double>>(),
             op = c["OP"].get<std::vector<double>>();
  // When d1, d2 and d3 are handed over, d1's entries are filled in place and d3's work_flow_ctrl
  // goes from 2 to 0, while d2 stays empty. The returned dictionary then has d1's three keys;
  // without the dictionaries it has six.
  Dict d1{{"PID_integral_index", Value()}, {"task_msg_CN", ""}, {"task_msg_EN", ""}};
  Dict d2;
  Dict d3{{"error_code_all", 0}, {"warning_code_all", 0}, {"work_flow_ctrl", 2}};
  const TaskResult r = Task_35_v2(sp, pv, op, Value(87), &d1, &d2, &d3);
  const Value want(c["PID_integral_index"].get<double>());
  EXPECT_EQ(r.task_return_dict.keys(),
            (std::vector<std::string>{"PID_integral_index", "task_msg_CN", "task_msg_EN"}));
  EXPECT_EQ(r.task_return_dict.get("PID_integral_index"), want);
  EXPECT_EQ(d1.get("PID_integral_index"), want);
  EXPECT_EQ(d1.get("task_msg_EN").as_str(), kMsgEN);
  EXPECT_EQ(d3.get("work_flow_ctrl"), Value(0));
  EXPECT_EQ(d3.get("error_code_all"), Value(0));
  EXPECT_TRUE(d2.empty());
  EXPECT_TRUE(r.loop_property_update.empty());

  // Dictionaries not handed over are left alone; the result is the same.
  const TaskResult bare = Task_35_v2(sp, pv, op, Value(87));
  EXPECT_EQ(bare.task_return_dict.get("PID_integral_index"), want);
  EXPECT_EQ(bare.task_return_dict.size(), 6u);
}

TEST(Task35, ArgumentErrors) {
  const Loop l = integral_loop(1500, 11);
  // The rate must be numeric: both an empty Value and a string throw TypeError.
  EXPECT_THROW(Task_35_v2(l.sp, l.pv, l.op, Value()), loopsense::TypeError);
  EXPECT_THROW(Task_35_v2(l.sp, l.pv, l.op, Value("80")), loopsense::TypeError);
  const std::vector<double> short_sp(l.sp.begin(), l.sp.end() - 1);
  // A short SP throws ValueError once the gate is passed at rate 100.
  EXPECT_THROW(Task_35_v2(short_sp, l.pv, l.op, Value(100)), loopsense::ValueError);
  // The gate is passed before anything is subtracted.
  EXPECT_EQ(Task_35_v2(short_sp, l.pv, l.op, Value(50)).task_return_dict.get("PID_integral_index"),
            Value(-1));
}
