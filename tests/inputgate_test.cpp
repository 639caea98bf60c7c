/*
 * Tests the loop validity gate in three parts: Task_01A, which rejects a record for being too
 * short or for a constant PV; loop_state_estimation, which marks each sample as usable or not; and
 * Task_01B, which wraps that estimation and books it into the run-state dicts. Each table case
 * runs under SCOPED_TRACE, so a failure names its row. The limit and props helpers build the
 * nested {"manual": value} shape that the limit parsing reads. Warnings are bit flags that add up.
 * For example, 12 means a constant-PV run (8) plus no usable load run (4).
 */
#include "loopsense/inputgate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "gate_series.hpp"
#include "loopsense/core/errors.hpp"

using namespace loopsense;
using inputgate::loop_state_estimation;
using inputgate::Task_01A;
using inputgate::Task_01B;

using namespace gate_series;

namespace {

// The expected messages must match byte for byte. That includes the trailing space each English
// text ends with.
const std::string SHORT_CN = "回路无效。数据长度过短。";
const std::string SHORT_EN = "The loop is invalid. The data length is too short. ";
const std::string CONST_CN = "回路无效。PV长时间为常数。";
const std::string CONST_EN = "The loop is invalid. The PV is constant for a long time. ";
const std::string IDLE_CN = "回路无效。操作变量动作过少。";
const std::string IDLE_EN = "The loop is invalid. The OP moves too little. ";
const std::string LOAD_CN = "负荷数据在界线外。";
const std::string LOAD_EN = "The load data is outside the boundary. ";



// Wraps one limit value as {"manual": value}, the shape the limit lookups need. Any Value type can
// be passed here, which lets the tests feed in null, strings or integers.
Value limit(Value manual) { return Value(Dict{{"manual", std::move(manual)}}); }
// Builds loop properties that hold both WPV limits, with the upper limit first, as Task_01B takes
// them.
Value props(Value high, Value low) {
  return Value(Dict{{"WPV_High_Limit", limit(std::move(high))}, {"WPV_Low_Limit", limit(std::move(low))}});
}

constexpr double IN = 50.0;    // inside the window 0 .. 100
constexpr double OUT = 200.0;  // outside it

}  // namespace

// ---- Task_01A -------------------------------------------------------------------

TEST(Task01A, LengthAndConstantPvFindings) {
  // One row for each record: the sampling interval, the PV series and the codes and messages
  // expected back.
  struct Case {
    const char* name;
    int64_t dst;
    Series PV;
    int64_t error_code, warning, work_flow_ctrl;
    std::string cn, en;
  };
  // In these rows the minimum length is 1800 divided by dst, rounded down. For dst 7 that is 257,
  // so 256 samples fail. For dst 1801 it is 0, so even an empty record passes the length test and
  // fails as constant instead. The length test comes first: a short, constant record gets only
  // error 2.
  const std::vector<Case> cases = {
      {"dst 1, 1799 samples", 1, zigzag(1799), 2, 0, 2, SHORT_CN, SHORT_EN},
      {"dst 1, 1800 samples", 1, zigzag(1800), 0, 0, 0, "", ""},
      {"short and constant: only error 2", 1, flat(1799), 2, 0, 2, SHORT_CN, SHORT_EN},
      {"long enough, constant", 1, flat(1800, 3.0), 0, 1, 2, CONST_CN, CONST_EN},
      {"drift of 1e-05 per step is no move", 1,
       [] {
         // Alternates 0 and 1e-05, so every step is exactly 1e-05. The case expects a step of that
         // size not to count as a move.
         Series s(1800);
         for (std::size_t i = 0; i < s.size(); ++i) s[i] = (i % 2) * 1e-05;
         return s;
       }(),
       0, 1, 2, CONST_CN, CONST_EN},
      {"dst 5, 359", 5, zigzag(359), 2, 0, 2, SHORT_CN, SHORT_EN},
      {"dst 5, 360", 5, zigzag(360), 0, 0, 0, "", ""},
      {"dst 7, 256", 7, zigzag(256), 2, 0, 2, SHORT_CN, SHORT_EN},
      {"dst 7, 257", 7, zigzag(257), 0, 0, 0, "", ""},
      {"dst 60, 29", 60, zigzag(29), 2, 0, 2, SHORT_CN, SHORT_EN},
      {"dst 60, 30", 60, zigzag(30), 0, 0, 0, "", ""},
      {"dst 1000, empty", 1000, {}, 2, 0, 2, SHORT_CN, SHORT_EN},
      {"dst 1000, one sample", 1000, {5.0}, 0, 1, 2, CONST_CN, CONST_EN},
      {"dst 1800, empty", 1800, {}, 2, 0, 2, SHORT_CN, SHORT_EN},
      {"dst 1801, empty passes length test", 1801, {}, 0, 1, 2, CONST_CN, CONST_EN},
      {"dst 2000, two samples with a move", 2000, {0.0, 1.0}, 0, 0, 0, "", ""},
      {"dst 2000, step of exactly 1e-05", 2000, {0.0, 1e-05}, 0, 1, 2, CONST_CN, CONST_EN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Called without run-state dicts, the result goes back only in task_return_dict. The keys must
    // appear in the listed order.
    const TaskResult r = Task_01A(c.PV, c.dst);
    const Dict& d = r.task_return_dict;
    EXPECT_EQ(d.keys(), (std::vector<std::string>{"work_flow_ctrl", "error_code", "warning",
                                                  "Monitor_Res_Msg_CN", "Monitor_Res_Msg_EN"}));
    EXPECT_EQ(d.get("error_code"), Value(c.error_code));
    EXPECT_EQ(d.get("warning"), Value(c.warning));
    EXPECT_EQ(d.get("work_flow_ctrl"), Value(c.work_flow_ctrl));
    EXPECT_EQ(d.get("Monitor_Res_Msg_CN"), Value(c.cn));
    EXPECT_EQ(d.get("Monitor_Res_Msg_EN"), Value(c.en));
    EXPECT_TRUE(r.loop_property_update.empty());
  }
}

// dst is a divisor, so 0 throws ZeroDivisionError rather than returning an error code.
TEST(Task01A, ZeroIntervalIsADivisionError) {
  EXPECT_THROW(Task_01A(zigzag(10), 0), ZeroDivisionError);
}

// With dicts passed in, 100 samples at dst 1 are short. The error code is added to error_code_all
// and work_flow_ctrl is set in d3. The messages overwrite d1's existing keys without adding any,
// and d2 is left untouched.
TEST(Task01A, BooksIntoTheRunStateAndResult) {
  Dict d1{{"Monitor_Res_Msg_CN", "old"}, {"Monitor_Res_Msg_EN", "old"}, {"Loop_state_array", IntArray{}}};
  Dict d2;
  Dict d3{{"error_code_all", 0}, {"warning_code_all", 0}};
  Task_01A(zigzag(100), 1, &d1, &d2, &d3);
  EXPECT_EQ(d3.get("error_code_all"), Value(2));
  EXPECT_EQ(d3.get("warning_code_all"), Value(0));
  EXPECT_EQ(d3.get("work_flow_ctrl"), Value(2));
  EXPECT_EQ(d1.get("Monitor_Res_Msg_CN"), Value(SHORT_CN));
  EXPECT_EQ(d1.get("Monitor_Res_Msg_EN"), Value(SHORT_EN));
  EXPECT_EQ(d1.keys().size(), 3u);
  EXPECT_TRUE(d2.empty());
}

// ---- loop_state_estimation ------------------------------------------------------

TEST(LoopStateEstimation, WithoutWindowOpMovementDecides) {
  // With high equal to or below low there is no WPV window. OP movement alone then fills the whole
  // state array with one float value: 1.0 for usable, 0.0 otherwise.
  struct Case {
    const char* name;
    double high, low;
    Series OP;
    double value;
    int64_t warning;
    std::string cn, en;
  };
  // Two moves are too few and give warning 2. Three steps of exactly 1e-05 are enough, so the OP
  // test counts steps of a size that Task_01A's constant-PV test ignores.
  const Series two_moves = {0.0, 1.0, 1.0, 0.0, 0.0};
  const Series three_small_moves = {0.0, 1e-05, 0.0, 1e-05};
  const std::vector<Case> cases = {
      {"equal limits, two moves", 100.0, 100.0, two_moves, 0.0, 2, IDLE_CN, IDLE_EN},
      {"equal limits, three steps of exactly 1e-05", 100.0, 100.0, three_small_moves, 1.0, 0, "", ""},
      {"reversed limits, no move", 0.0, 100.0, flat(7, 4.0), 0.0, 2, IDLE_CN, IDLE_EN},
      {"reversed limits, many moves", 0.0, 100.0, zigzag(7), 1.0, 0, "", ""},
      {"empty record", 1.0, 1.0, {}, 0.0, 2, IDLE_CN, IDLE_EN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // PV, WPV and the interval play no part here, a zero interval included.
    const auto r = loop_state_estimation(flat(3), c.OP, flat(1), 0, limit(c.high), limit(c.low));
    ASSERT_TRUE(r.Loop_state_array.is_float_array());
    EXPECT_EQ(r.Loop_state_array.float_array(), FloatArray(c.OP.size(), c.value));
    EXPECT_EQ(r.error_code, 0);
    EXPECT_EQ(r.warning, c.warning);
    EXPECT_EQ(r.msg_CN, c.cn);
    EXPECT_EQ(r.msg_EN, c.en);
  }
}

// With a window of low 0 and high 100, a load run is a stretch of WPV samples inside it, both ends
// included. A NaN sample is outside. A run is kept, as 1s, only if it is long enough (1800 at dst
// 1, 30 at dst 60, 257 at dst 7) and the PV moves within it. A run dropped for a constant PV adds
// 8. A run dropped for length adds nothing. If no run is kept, 4 is added.
TEST(LoopStateEstimation, WithWindowLoadRunsAreCheckedOneByOne) {
  struct Case {
    const char* name;
    int64_t dst;
    Series PV, WPV;
    IntArray expected;
    int64_t warning;
  };
  // For example, two constant-PV runs give 8 + 8. Nothing is kept, so 4 more is added, for 20. The
  // PV step at the single OUT sample between the runs does not rescue either run.
  const std::vector<Case> cases = {
      {"whole record in the window", 1, zigzag(1800), flat(1800, IN), runs({{1, 1800}}), 0},
      {"a run of 1799 is dropped without 8", 1, zigzag(1805), cat({flat(1799, IN), flat(6, OUT)}),
       runs({{0, 1805}}), 4},
      {"1800 kept, 1799 dropped", 1, zigzag(3600), cat({flat(1800, IN), flat(1, OUT), flat(1799, IN)}),
       runs({{1, 1800}, {0, 1800}}), 0},
      {"samples at Low and High are inside", 1, zigzag(1800),
       cat({flat(900, 0.0), flat(900, 100.0)}), runs({{1, 1800}}), 0},
      {"a NaN sample splits the run", 1, zigzag(3601),
       cat({flat(1800, IN), flat(1, NaN), flat(1800, IN)}), runs({{1, 1800}, {0, 1}, {1, 1800}}), 0},
      {"a NaN sample leaves parts too short", 1, zigzag(3599),
       cat({flat(1800, IN), flat(1, NaN), flat(1798, IN)}), runs({{1, 1800}, {0, 1799}}), 0},
      {"constant PV in the only run: 8 + 4", 1, flat(1800, 2.0), flat(1800, IN), runs({{0, 1800}}), 12},
      {"two constant-PV runs and nothing else: 8 + 8 + 4", 1,
       cat({flat(1800, 2.0), flat(1, 7.0), flat(1800, 3.0)}),
       cat({flat(1800, IN), flat(1, OUT), flat(1800, IN)}), runs({{0, 3601}}), 20},
      {"one constant-PV run beside a live one", 1, cat({flat(1800, 2.0), zigzag(1801)}),
       cat({flat(1800, IN), flat(1, OUT), flat(1800, IN)}), runs({{0, 1801}, {1, 1800}}), 8},
      {"a PV step just past the run is not its move", 1, cat({flat(1800, 2.0), flat(5, 9.0)}),
       cat({flat(1800, IN), flat(5, OUT)}), runs({{0, 1805}}), 12},
      {"all samples outside", 1, zigzag(2000), flat(2000, OUT), runs({{0, 2000}}), 4},
      {"dst 60: a 1000-sample run is kept", 60, zigzag(1000), flat(1000, IN), runs({{1, 1000}}), 0},
      {"dst 60: 30 kept, 29 dropped", 60, zigzag(60), cat({flat(30, IN), flat(1, OUT), flat(29, IN)}),
       runs({{1, 30}, {0, 30}}), 0},
      {"dst 7: 257 kept, 256 dropped", 7, zigzag(514), cat({flat(257, IN), flat(1, OUT), flat(256, IN)}),
       runs({{1, 257}, {0, 257}}), 0},
      {"dst 1000: a two-sample run with a move is kept", 1000, {0.0, 1.0, 0.0},
       {IN, IN, OUT}, runs({{1, 2}, {0, 1}}), 0},
      {"dst 2000: a one-sample run has no move", 2000, {0.0, 1.0, 0.0}, {IN, OUT, OUT},
       runs({{0, 3}}), 12},
      {"empty record", 1, {}, {}, {}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // OP does not count once the limits define a window.
    const auto r = loop_state_estimation(c.PV, flat(2), c.WPV, c.dst, limit(100.0), limit(0.0));
    ASSERT_TRUE(r.Loop_state_array.is_int_array());
    EXPECT_EQ(r.Loop_state_array.int_array(), c.expected);
    EXPECT_EQ(r.error_code, 0);
    EXPECT_EQ(r.warning, c.warning);
    // The load message appears exactly when bit 4 is set. A warning of 8 alone carries no message.
    const bool empty = (c.warning & 4) != 0;
    EXPECT_EQ(r.msg_CN, empty ? LOAD_CN : "");
    EXPECT_EQ(r.msg_EN, empty ? LOAD_EN : "");
  }
}

// A NaN on either limit leaves no sample inside the window. The record is then all 0 with warning
// 4, even though WPV is at 50.
TEST(LoopStateEstimation, NanLimitDefinesAnEmptyWindow) {
  for (const auto& [high, low] : {std::pair{NaN, 0.0}, std::pair{100.0, NaN}}) {
    const auto r = loop_state_estimation(zigzag(1800), zigzag(1800), flat(1800, IN), 1, limit(high),
                                         limit(low));
    ASSERT_TRUE(r.Loop_state_array.is_int_array());
    EXPECT_EQ(r.Loop_state_array.int_array(), runs({{0, 1800}}));
    EXPECT_EQ(r.warning, 4);
    EXPECT_EQ(r.msg_EN, LOAD_EN);
  }
}

// Integer limit values are accepted the same way as floats.
TEST(LoopStateEstimation, IntegerLimitsWork) {
  const auto r = loop_state_estimation(zigzag(1800), flat(1800), flat(1800, IN), 1, limit(100), limit(0));
  EXPECT_EQ(r.Loop_state_array.int_array(), runs({{1, 1800}}));
}

// A limit dict without "manual" throws KeyError. A null manual value, or a limit that is not a
// dict, throws TypeError.
TEST(LoopStateEstimation, MalformedLimits) {
  EXPECT_THROW(loop_state_estimation(flat(3), flat(3), flat(3), 1, Value(Dict{}), limit(0.0)), KeyError);
  EXPECT_THROW(loop_state_estimation(flat(3), flat(3), flat(3), 1, limit(1.0), Value(Dict{})), KeyError);
  EXPECT_THROW(loop_state_estimation(flat(3), flat(3), flat(3), 1, limit(nullptr), limit(0.0)), TypeError);
  EXPECT_THROW(loop_state_estimation(flat(3), flat(3), flat(3), 1, Value(5), limit(0.0)), TypeError);
  // The errors name the setting, not Python's operators.
  const struct {
    Value high, low;
    const char* message;
  } named[] = {
      {Value(), limit(0.0), "WPV_High_Limit is null"},
      {limit(1.0), Value(List{}), "WPV_Low_Limit is a list, not a dict"},
      {limit(1.0), limit(Value("0")),
       "WPV_High_Limit.manual and WPV_Low_Limit.manual must be numbers (got float and str)"},
  };
  // Each malformed case must throw TypeError with exactly its message. Returning normally is
  // itself a failure.
  for (const auto& c : named) {
    try {
      loop_state_estimation(flat(3), flat(3), flat(3), 1, c.high, c.low);
      ADD_FAILURE() << c.message;
    } catch (const TypeError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // The zero interval divides only once a load run exists.
  EXPECT_THROW(loop_state_estimation(zigzag(3), flat(3), flat(3, IN), 0, limit(100.0), limit(0.0)),
               ZeroDivisionError);
  // WPV is all outside, so no run reaches the division by dst, and a zero interval passes.
  EXPECT_NO_THROW(loop_state_estimation(zigzag(3), flat(3), flat(3, OUT), 0, limit(100.0), limit(0.0)));
}

// ---- Task_01B -------------------------------------------------------------------

TEST(Task01B, ResultKeysAndBookingKeepTheElementType) {
  // Each case sets the properties and WPV, whether the booked state should be an int array (a
  // window exists) or a float array (OP decided), and the warning expected.
  struct Case {
    const char* name;
    Value properties;
    Series WPV;
    bool int_array;
    int64_t warning;
    std::string cn;
  };
  const std::vector<Case> cases = {
      {"window", props(100.0, 0.0), flat(1800, IN), true, 0, ""},
      {"window, nothing inside", props(100.0, 0.0), flat(1800, OUT), true, 4, LOAD_CN},
      {"no window, OP moves", props(5.0, 5.0), flat(1800, OUT), false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dict d1{{"Loop_state_array", IntArray{}}, {"Monitor_Res_Msg_CN", "old"}, {"Monitor_Res_Msg_EN", "old"}};
    Dict d2;
    Dict d3{{"error_code_all", 0}, {"warning_code_all", 1}, {"work_flow_ctrl", 2}};
    // All three dicts are passed, so the codes are booked into d3. The returned dict keeps only
    // the state array and the messages.
    const TaskResult r = Task_01B(zigzag(1800), zigzag(1800), c.WPV, 1, c.properties, &d1, &d2, &d3);
    EXPECT_EQ(r.task_return_dict.keys(),
              (std::vector<std::string>{"Loop_state_array", "Monitor_Res_Msg_CN", "Monitor_Res_Msg_EN"}));
    EXPECT_TRUE(r.loop_property_update.empty());
    EXPECT_EQ(d1.get("Loop_state_array").is_int_array(), c.int_array);
    EXPECT_EQ(d1.get("Loop_state_array").size(), 1800u);
    EXPECT_EQ(d1.get("Monitor_Res_Msg_CN"), Value(c.cn));
    EXPECT_EQ(d3.get("error_code_all"), Value(0));
    // The warning is added to the existing warning_code_all of 1, error_code_all stays 0, and the
    // preset work_flow_ctrl of 2 is reset to 0.
    EXPECT_EQ(d3.get("warning_code_all"), Value(1 + c.warning));
    EXPECT_EQ(d3.get("work_flow_ctrl"), Value(0));  // never stops the sequence
    EXPECT_TRUE(d2.empty());
  }
}

TEST(Task01B, UnbookedResultKeepsItsCodes) {
  // The PV is constant over the one 1800-sample run, so the warning is 8 + 4 = 12. Without dicts,
  // all six keys are returned.
  const TaskResult r = Task_01B(flat(1800), flat(1800), flat(1800, IN), 1, props(100.0, 0.0));
  EXPECT_EQ(r.task_return_dict.keys(),
            (std::vector<std::string>{"work_flow_ctrl", "error_code", "warning", "Loop_state_array",
                                      "Monitor_Res_Msg_CN", "Monitor_Res_Msg_EN"}));
  EXPECT_EQ(r.task_return_dict.get("warning"), Value(12));
  EXPECT_EQ(r.task_return_dict.get("work_flow_ctrl"), Value(0));
  EXPECT_EQ(r.task_return_dict.get("error_code"), Value(0));
}

// The lookup order is WPV_High_Limit, then WPV_Low_Limit, then manual. Each KeyError names the
// first missing key, in quotes. Null properties throw TypeError.
TEST(Task01B, MissingOrMalformedProperties) {
  const Series s = zigzag(4);
  const auto call = [&](const Value& p) { return Task_01B(s, s, s, 1, p); };
  // The upper limit is looked up first.
  try {
    call(Value(Dict{}));
    FAIL();
  } catch (const KeyError& e) {
    EXPECT_EQ(std::string(e.what()), "'WPV_High_Limit'");
  }
  try {
    call(Value(Dict{{"WPV_High_Limit", limit(1.0)}}));
    FAIL();
  } catch (const KeyError& e) {
    EXPECT_EQ(std::string(e.what()), "'WPV_Low_Limit'");
  }
  try {
    call(Value(Dict{{"WPV_High_Limit", Value(Dict{})}, {"WPV_Low_Limit", limit(1.0)}}));
    FAIL();
  } catch (const KeyError& e) {
    EXPECT_EQ(std::string(e.what()), "'manual'");
  }
  EXPECT_THROW(call(Value()), TypeError);
}
