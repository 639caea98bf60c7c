/*
 * Tests loopsense_main and prepare_request from request to answer: which error kind and message
 * each malformed request gets, how series are cleaned and their lengths checked, how the display
 * step is chosen, and which answers and log lines come back. It also covers how request dumps are
 * named, written, numbered and loaded back by Python's pickle. Assessments go through the local
 * wrappers, which send the echo wherever g_echo points. The Dispatcher fixture aims g_echo at a
 * string and captures the library logger for each test. Dump tests run inside InTempDir, so the
 * default csv folder lands in a fresh directory that is removed afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <limits>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.hpp"
#include "loopsense/answerset.hpp"
#include "loopsense/core/errors.hpp"
#include "loopsense/core/json.hpp"
#include "loopsense/core/logging.hpp"
#include "loopsense/internal/request_dump.hpp"
#include "loopsense/loopdispatch.hpp"
#include "test_support.hpp"

using namespace loopsense;
using loopsense::loopdispatch::CustomError;

namespace fs = std::filesystem;

namespace {

// NaN and infinity are the values the cleaning treats as gaps.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Steps by 0.5 from start: ramp(4, 1) is 1.0, 1.5, 2.0, 2.5, so SP, OP and PV can be told apart by
// their first values.
FloatArray ramp(std::size_t n, double start = 0.0) {
  FloatArray a(n);
  for (std::size_t i = 0; i < n; ++i) a[i] = start + 0.5 * static_cast<double>(i);
  return a;
}

// One-second samples, a display step of 60, and the name and id that dump file names are built
// from (TIC101_ID42_...).
Dict make_loop_info() {
  return Dict{{"data_sampling_time", 1}, {"disp_sampling_time", 60}, {"loop_name", "TIC101"}, {"loop_id", 42}};
}

// n samples per series, no WPV or MODE, and an empty loop_property; with ten samples the first
// task ends the sequence.
Dict make_request(std::size_t n) {
  return Dict{{"loop_info", make_loop_info()},
              {"loop_data", Dict{{"SP", ramp(n)}, {"OP", ramp(n, 10)}, {"PV", ramp(n, 1)}}},
              {"loop_property", Dict{}}};
}

// A record that passes the gate tasks and runs the whole sequence: 1800
// samples (by default) of a loop whose PV and OP swing around a fixed SP
// with a period of 97 samples.
Dict make_assessable_request(std::size_t n = 1800) {
  // SP is flat at 50; PV and OP carry a 97-sample sine plus a smaller, faster wave.
  FloatArray sp(n, 50.0), pv(n), op(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i);
    pv[i] = 50.0 + 2.0 * std::sin(2 * M_PI * t / 97.0) + 0.3 * std::sin(1.7 * t);
    op[i] = 40.0 + 5.0 * std::sin(2 * M_PI * t / 97.0 + 1.0) + 0.2 * std::cos(2.3 * t);
  }
  // WPV is absent and is taken from PV, which stays near 50, so every sample lies inside the
  // manual limits 0 and 100.
  return Dict{{"loop_info", make_loop_info()},
              {"loop_data", Dict{{"SP", sp}, {"OP", op}, {"PV", pv}}},
              {"loop_property",
               Dict{{"WPV_High_Limit", Dict{{"manual", 100.0}}},
                    {"WPV_Low_Limit", Dict{{"manual", 0.0}}},
                    {"Three_Sigma", Dict{{"flag", 1}, {"auto", 0.0}, {"manual", 1.5}, {"sppct", 2.0},
                                         {"histbest", 0.9}}}}}};
}

// Whether any task ran: the first one books work_flow_ctrl into the run state.
bool tasks_ran(const Value& response) {
  return response.dict().get("tasks_state_all").dict().contains("work_flow_ctrl");
}

// Hand back the inner dicts of a request by reference, so a test can edit loop_info or loop_data
// and then submit the same request.
Dict& info_of(const Dict& request) { return request.get("loop_info").dict(); }
Dict& data_of(const Dict& request) { return request.get("loop_data").dict(); }

// Where the assessments of the running test send their echo.
std::ostream* g_echo = &std::cout;

// Diagnosis as asked, echo to g_echo, every other option at its default.
loopdispatch::AssessOptions options_with_echo(bool diagnosis = false) {
  loopdispatch::AssessOptions options;
  options.diagnosis = diagnosis;
  options.echo = g_echo;
  return options;
}

// Every assessment made through this wrapper echoes to wherever g_echo points at the time of the
// call.
Value loopsense_main(const Value& request, bool diagnosis = false) {
  return loopdispatch::loopsense_main(request, options_with_echo(diagnosis));
}

// Runs the preparation stage and returns the cleaned series (r.request) and the opening answer
// book (r.book) for the test to inspect.
loopdispatch::PreparedRequest prepare_request(const Value& request) {
  return loopdispatch::prepare_request(request, options_with_echo());
}

// Sends the echo to a string and the library's log lines to another.
class Dispatcher : public ::testing::Test {
 protected:
  // Each test can then compare what was echoed, as text.
  void SetUp() override {
    g_echo = &echo_;
  }
  // Puts the echo back on standard output, so later tests do not write into this fixture's stream
  // after it is destroyed.
  void TearDown() override { g_echo = &std::cout; }

  std::ostringstream echo_;
  // Built with the fixture, so every log line of the test body is kept as "level|message", e.g.
  // "info|ID 42: ...".
  test_support::LogCapture log_{logger(), "%l|%v"};
};

// Runs the test body inside a fresh working directory.
class InTempDir {
 public:
  // The directory name joins the process id with a running counter, so successive uses in one
  // process never share a folder.
  InTempDir() : previous_(fs::current_path()) {
    dir_ = fs::temp_directory_path() / ("loopdispatch_test_" + std::to_string(::getpid()) + "_" +
                                        std::to_string(counter_++));
    // Clears any leftover of the same name before creating it empty.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
  }
  // Steps out first, since the directory being removed is the current one.
  ~InTempDir() {
    fs::current_path(previous_);
    fs::remove_all(dir_);
  }
  const fs::path& path() const { return dir_; }

 private:
  // One counter for the whole test binary, shared by every InTempDir.
  static inline int counter_ = 0;
  fs::path previous_;
  fs::path dir_;
};

// Entries directly inside dir, in the order the directory lists them; an empty list when dir is
// missing or is not a directory.
std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> out;
  if (!fs::is_directory(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
  return out;
}

// Writes the script to a temporary file named by process id, runs it with arg as its one argument,
// and returns its output.
std::string run_python(const std::string& script, const fs::path& arg) {
  const fs::path file = fs::temp_directory_path() / ("loopdispatch_test_" + std::to_string(::getpid()) + ".py");
  std::ofstream(file) << script;
  // 2>&1 merges Python's errors into the returned text, so a failing script shows up in the
  // assertion message.
  const std::string cmd = "/usr/bin/python3 " + file.string() + " '" + arg.string() + "' 2>&1";
  const std::string out = test_support::command_output(cmd);
  fs::remove(file);
  return out;
}

}  // namespace

// ---- argument and request checks -------------------------------------------

TEST_F(Dispatcher, RefusesMalformedRequests) {
  // Requires an Error of the given kind and with exactly the given message; returning without an
  // error is a failure.
  const auto expect_error = [](const Value& request, const char* kind, const std::string& message) {
    try {
      loopsense_main(request);
      ADD_FAILURE() << "no error for " << message;
    } catch (const Error& e) {
      EXPECT_STREQ(e.kind(), kind);
      EXPECT_EQ(std::string(e.what()), message);
    }
  };
  // Null and list requests are refused with messages worded like Python's argument type errors.
  expect_error(Value(), "TypeError",
               "Argument 'loopsense_request' has incorrect type (expected dict, got NoneType)");
  expect_error(Value(List{}), "TypeError",
               "Argument 'loopsense_request' has incorrect type (expected dict, got list)");

  Dict no_info = make_request(4);
  no_info.pop("loop_info");
  // Missing top-level keys raise KeyError; only the type is checked, not the message.
  EXPECT_THROW(loopsense_main(Value(no_info)), KeyError);
  Dict no_property = make_request(4);
  no_property.pop("loop_property");
  EXPECT_THROW(loopsense_main(Value(no_property)), KeyError);

  Dict info_list = make_request(4);
  info_list.set("loop_info", List{});
  expect_error(Value(info_list), "TypeError", "Expected dict, got list");
  Dict property_text = make_request(4);
  property_text.set("loop_property", "x");
  expect_error(Value(property_text), "TypeError", "Expected dict, got str");

  Dict data_null = make_request(4);
  data_null.set("loop_data", Value());
  // Checked twice: once by exception type, once by kind string and message.
  EXPECT_THROW(loopsense_main(Value(data_null)), AttributeError);
  expect_error(Value(data_null), "AttributeError", "loop_data is null");

  // A null loop_info passes the first check and fails where it is indexed,
  // after the echo.
  Dict info_null = make_request(4);
  info_null.set("loop_info", Value());
  EXPECT_THROW(loopsense_main(Value(info_null)), TypeError);
  // The echo prints MODE's raw entries, then WPV's; both are absent here, so both show as [].
  EXPECT_EQ(echo_.str(), "[]\n[]\n");
  expect_error(Value(info_null), "TypeError", "loop_info is null");

  // A null SP has no length and fails as a TypeError.
  Dict sp_null = make_request(4);
  data_of(sp_null).set("SP", Value());
  EXPECT_THROW(loopsense_main(Value(sp_null)), TypeError);
  expect_error(Value(sp_null), "TypeError", "loop_data.SP has no length");

  Dict no_interval = make_request(4);
  info_of(no_interval).pop("data_sampling_time");
  EXPECT_THROW(loopsense_main(Value(no_interval)), KeyError);
  Dict bad_interval = make_request(4);
  info_of(bad_interval).set("disp_sampling_time", "ten");
  // The display step is read like Python's int(), and text that is not a number fails with its
  // message.
  expect_error(Value(bad_interval), "ValueError", "invalid literal for int() with base 10: 'ten'");
}

TEST_F(Dispatcher, ErrorCodesAndMessages) {
  struct Case {
    const char* name;
    std::size_t sp, op, pv, wpv, mode;
    Value data_sampling_time;
    int64_t code;
    const char* message;
  };
  // The Chinese messages are compared byte for byte.
  const char* k1003 = "SP, OP, PV, WPV数据长度不一致。";
  const char* k1004 = "MODE数据长度不正确，应为0或与其它数据长度一致。";
  const char* k1005 = "data_sampling_time必须为正整数。";
  // Code 1003 is any mismatch among SP, OP, PV and WPV, and it is found before MODE is looked at
  // (the case with MODE of length 3). Code 1004 is a MODE whose length is neither 0 nor theirs.
  // Code 1005 is an interval that is not positive after truncation (0.9 gives 0) or after
  // conversion from text.
  const Case cases[] = {
      {"SP longer", 100, 99, 99, 99, 0, Value(1), 1003, k1003},
      {"OP shorter", 100, 99, 100, 100, 0, Value(1), 1003, k1003},
      {"WPV shorter", 100, 100, 100, 99, 0, Value(1), 1003, k1003},
      {"MODE shorter", 100, 100, 100, 100, 99, Value(1), 1004, k1004},
      {"MODE longer than the rest", 99, 99, 99, 99, 100, Value(1), 1004, k1004},
      {"length checked before mode", 100, 99, 99, 99, 3, Value(1), 1003, k1003},
      {"interval zero", 10, 10, 10, 10, 0, Value(0), 1005, k1005},
      {"interval negative", 10, 10, 10, 10, 0, Value(-5), 1005, k1005},
      {"interval truncated to zero", 10, 10, 10, 10, 0, Value(0.9), 1005, k1005},
      {"interval as text", 10, 10, 10, 10, 0, Value("0"), 1005, k1005},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every series starts empty and is then replaced at the case's length.
    Dict request = make_request(0);
    Dict& data = data_of(request);
    data.set("SP", ramp(c.sp));
    data.set("OP", ramp(c.op));
    data.set("PV", ramp(c.pv));
    data.set("WPV", ramp(c.wpv));
    // FloatArray(0, 1.0) is empty, so cases with mode 0 send an empty MODE, which the length check
    // accepts.
    data.set("MODE", FloatArray(c.mode, 1.0));
    info_of(request).set("data_sampling_time", c.data_sampling_time);
    try {
      loopsense_main(Value(request));
      ADD_FAILURE() << "no error";
    } catch (const CustomError& e) {
      EXPECT_EQ(e.error_code, c.code);
      EXPECT_EQ(std::string(e.what()), c.message);
      EXPECT_STREQ(e.kind(), "CustomError");
    }
  }
}

// The saturation message speaks of the valve inside long automatic runs
// only; the oscillation period is stated in seconds at any sampling interval.
TEST_F(Dispatcher, SaturationAndPeriodMessages) {
  const std::string saturated_cn = "自控回路阀门饱和。";
  const std::string saturated_en = "The control loop valve is saturated. ";
  struct Case {
    const char* name;
    std::size_t n;
    int64_t data_sampling_time;
    std::size_t held_from;  // OP held at its top from here on, in automatic throughout
    int64_t saturation_score;
    bool saturated;
    const char* period;  // "" where no oscillation message is expected
  };
  // The 97-sample swing is reported as a period of 93 samples: 93 s at 1 s is 1min33sec, and 930 s
  // at 10 s is 15min30sec. Without an oscillation message the reported period equals the record
  // length.
  const Case cases[] = {
      {"1800 samples at 1 s", 1800, 1, 0, 100, false, "1min33sec"},
      {"1800 samples at 10 s", 1800, 10, 0, 100, false, "15min30sec"},
      {"751 samples at 5 s: no long automatic run", 751, 5, 0, 1, false, ""},
      {"held at the top in a long automatic run", 2400, 1, 1800, 75, true, "1min33sec"},
      {"held at the top, but no long automatic run", 751, 5, 600, 1, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dict request = make_assessable_request(c.n);
    info_of(request).set("data_sampling_time", c.data_sampling_time);
    // Holds OP at 60, above the 40 ± 5 swing it has otherwise, from held_from to the end, and sets
    // MODE to 1 for every sample.
    if (c.held_from > 0) {
      FloatArray op = data_of(request).get("OP").float_array();
      // op is a copy, so the edit only reaches the request through the set that follows.
      std::fill(op.begin() + static_cast<std::ptrdiff_t>(c.held_from), op.end(), 60.0);
      data_of(request).set("OP", op);
      data_of(request).set("MODE", FloatArray(c.n, 1.0));
    }
    const Value response = loopsense_main(Value(request));
    const Dict& results = response.dict().get("tasks_return_all").dict();
    const std::string cn = results.get("Monitor_Res_Msg_CN").as_str();
    const std::string en = results.get("Monitor_Res_Msg_EN").as_str();
    EXPECT_EQ(results.get("OP_saturation_score"), Value(c.saturation_score));
    // Checks absence as well as presence: the saturation sentence must appear exactly when
    // c.saturated is true.
    EXPECT_EQ(cn.find(saturated_cn) != std::string::npos, c.saturated) << cn;
    EXPECT_EQ(en.find(saturated_en) != std::string::npos, c.saturated) << en;
    // 93 is the period found for the 97-sample swing; with no oscillation message the answer is
    // c.n.
    EXPECT_EQ(results.get("Typical_oscillation_period").as_int(), c.period[0] != '\0' ? 93 : c.n);
    if (c.period[0] == '\0') {
      EXPECT_EQ(en.find("oscillat"), std::string::npos) << en;
    } else {
      EXPECT_NE(cn.find(std::string("典型振荡周期约为") + c.period + "。"), std::string::npos) << cn;
      EXPECT_NE(en.find(std::string("with a typical oscillation period of about ") + c.period + ". "),
                std::string::npos)
          << en;
    }
  }
}

// A scalar where a series belongs has no length: the length checks fail on it
// where they first look at it, after any pair of lengths that already differs.
TEST_F(Dispatcher, SeriesWithoutLength) {
  struct Case {
    const char* name;
    const char* key;
    Value scalar;
    std::size_t op_length;  // SP, PV and WPV hold 4 values
    const char* kind;
  };
  // With op_length 3, SP and OP already differ, so the run ends with code 1003 before the scalar
  // is reached; otherwise the scalar is reached and fails as a TypeError.
  const Case cases[] = {
      {"SP null", "SP", Value(), 4, "TypeError"},
      {"PV a number", "PV", Value(2.5), 4, "TypeError"},
      {"PV null after SP and OP differ", "PV", Value(), 3, "CustomError"},
      {"WPV a number", "WPV", Value(1), 4, "TypeError"},
      {"MODE a number", "MODE", Value(1), 4, "TypeError"},
      {"MODE a bool", "MODE", Value(true), 4, "TypeError"},
      {"MODE a number after SP and OP differ", "MODE", Value(1), 3, "CustomError"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dict request = make_request(4);
    Dict& data = data_of(request);
    // WPV gets four values, so it has a length like SP and PV and only the case's key lacks one.
    data.set("WPV", ramp(4));
    data.set("OP", ramp(c.op_length));
    // Set last, so the scalar replaces whatever the key held before.
    data.set(c.key, c.scalar);
    try {
      loopsense_main(Value(request));
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_STREQ(e.kind(), c.kind) << e.what();
      // A CustomError here must be the length mismatch, code 1003.
      if (const auto* custom = dynamic_cast<const CustomError*>(&e)) {
        EXPECT_EQ(custom->error_code, 1003);
      }
    }
  }
}

TEST_F(Dispatcher, OptionalModeAndLoad) {
  struct Case {
    const char* name;
    bool present;
    Value value;
    const char* echo;
  };
  // Absent, null, an empty list and an empty array all leave MODE and WPV empty; only the echo
  // tells them apart, printing None for null.
  const Case cases[] = {
      {"absent", false, Value(), "[]"},
      {"null", true, Value(), "None"},
      {"empty list", true, Value(List{}), "[]"},
      {"empty array", true, Value(FloatArray{}), "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    echo_.str("");
    Dict request = make_request(7);
    Dict& data = data_of(request);
    // The gap at index 2 is filled from index 1: ramp(7, 1)[1] is 1.5, the value checked below.
    data.get("PV").float_array()[2] = kNaN;
    if (c.present) {
      data.set("MODE", c.value);
      data.set("WPV", c.value);
    }
    const auto r = prepare_request(Value(request));
    // Two echo lines, MODE then WPV, each printed as given.
    EXPECT_EQ(echo_.str(), std::string(c.echo) + "\n" + c.echo + "\n");
    // No mode codes: nothing to check or fill, and the result holds the empty array.
    EXPECT_TRUE(r.request.MODE->empty());
    // The result book holds the very array the prepared request uses, not a copy of it.
    EXPECT_TRUE(r.book.results.get("MODE").same_object(Value(r.request.MODE)));
    // The load series is a copy of PV, filled on its own.
    EXPECT_NE(r.request.WPV.get(), r.request.PV.get());
    EXPECT_EQ(*r.request.WPV, *r.request.PV);
    EXPECT_EQ((*r.request.PV)[2], 0.5 + 1.0);
    // A WPV made from PV is not reported back among the results.
    EXPECT_FALSE(r.book.results.contains("WPV"));
  }
}

// List entries are echoed as given (1, 2.5, None); float array entries always get a decimal point
// or an exponent (1.0, 1e-05, 1e+16), as Python prints them.
TEST_F(Dispatcher, EchoShowsTheRawEntries) {
  Dict request = make_request(3);
  data_of(request).set("MODE", List{Value(1), Value(2.5), Value()});
  data_of(request).set("WPV", FloatArray{1.0, 1e-05, 1e16});
  prepare_request(Value(request));
  EXPECT_EQ(echo_.str(), "[1, 2.5, None]\n[1.0, 1e-05, 1e+16]\n");
}

TEST_F(Dispatcher, DisplayStep) {
  struct Case {
    const char* name;
    Value data_sampling_time, disp_sampling_time;
    std::size_t n;
    int64_t step;
    Value loop_info_after;  // what loop_info holds under disp_sampling_time afterwards
  };
  // A display step at or above the interval is kept (600, 5, "5", " +7 ", and 2.7 read as 2).
  // Otherwise the step is the larger of N // 512 and the interval: 86400 // 512 = 168 at 1 s and
  // at 10 s, 300 when the interval is 300, 1 for 1023 samples, and 1 for a 1.9 s interval read as
  // 1.
  const Case cases[] = {
      {"display step kept", Value(1), Value(600), 100, 600, Value(600)},
      {"equal to the interval", Value(5), Value(5), 100, 5, Value(5)},
      {"a day at 1 s", Value(1), Value(0), 86400, 168, Value(168)},
      {"short record", Value(1), Value(0), 1023, 1, Value(1)},
      {"interval wins", Value(10), Value(3), 86400, 168, Value(168)},
      {"interval larger than N // 512", Value(300), Value(60), 86400, 300, Value(300)},
      {"text display step", Value(1), Value("5"), 100, 5, Value("5")},
      {"text with blanks and sign", Value(1), Value(" +7 "), 100, 7, Value(" +7 ")},
      {"float interval", Value(1.9), Value(0), 100, 1, Value(1)},
      {"float display step", Value(1), Value(2.7), 100, 2, Value(2.7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dict request = make_request(c.n);
    Dict& info = info_of(request);
    info.set("data_sampling_time", c.data_sampling_time);
    info.set("disp_sampling_time", c.disp_sampling_time);
    const auto r = prepare_request(Value(request));
    EXPECT_EQ(r.request.disp_sampling_time, c.step);
    // loop_info is written back only when the step was worked out; a kept step stays as the caller
    // wrote it, text or float.
    EXPECT_EQ(info.get("disp_sampling_time"), c.loop_info_after);
    EXPECT_EQ(info.get("data_sampling_time"), c.data_sampling_time);
    // The prepared request refers to the caller's loop_info itself, which is why the write-back
    // shows in info.
    EXPECT_TRUE(r.request.loop_info.is(info));
    EXPECT_EQ(r.book.state.get("disp_sampling_time"), Value(c.step));
    const IntArray& axis = r.book.results.get("disp_x_axis").int_array();
    // The axis has ceil(n / step) points at 0, step, 2·step, and so on; 86400 samples at step 168
    // give 515 points, the last at 86352.
    ASSERT_EQ(axis.size(), (c.n + static_cast<std::size_t>(c.step) - 1) / static_cast<std::size_t>(c.step));
    for (std::size_t i = 0; i < axis.size(); ++i) EXPECT_EQ(axis[i], static_cast<int64_t>(i) * c.step);
  }
}

TEST_F(Dispatcher, EmptyRecord) {
  Dict request = make_request(0);
  const auto r = prepare_request(Value(request));
  EXPECT_EQ(r.book.state.get("data_length"), Value(0));
  EXPECT_TRUE(r.book.results.get("disp_x_axis").int_array().empty());
  // An empty record still gets this state, with its keys in this order, and an empty axis since
  // ceil(0 / step) is 0.
  EXPECT_EQ(r.book.state.keys(), (std::vector<std::string>{"error_code_all", "warning_code_all",
                                                                "data_sampling_time", "disp_sampling_time",
                                                                "data_length"}));
}

TEST_F(Dispatcher, GapsAndInfinitiesAreFilledForward) {
  Dict request = make_request(0);
  Dict& data = data_of(request);
  // SP mixes NaN, infinity, null and an integer in a plain list; after cleaning it is a float
  // array.
  const List raw_sp{Value(kNaN), Value(1.0), Value(kInf), Value(Value()), Value(3)};
  data.set("SP", raw_sp);
  data.set("OP", FloatArray{-kInf, 2.0, kNaN, 4.0, kInf});
  data.set("PV", FloatArray{kNaN, kNaN, kNaN, kNaN, kNaN});
  data.set("MODE", IntArray{1, 1, 0, 1, 1});
  data.set("WPV", FloatArray{5.0, kNaN, kNaN, 6.0, kNaN});
  const auto r = prepare_request(Value(request));
  // Infinities count as gaps. Leading gaps take the first valid value after them (SP[0] becomes
  // 1.0, OP[0] becomes 2.0); later gaps repeat the last valid value. PV, with no valid value at
  // all, becomes zeros.
  EXPECT_EQ(*r.request.SP, (FloatArray{1.0, 1.0, 1.0, 1.0, 3.0}));
  EXPECT_EQ(*r.request.OP, (FloatArray{2.0, 2.0, 2.0, 4.0, 4.0}));
  EXPECT_EQ(*r.request.PV, (FloatArray{0.0, 0.0, 0.0, 0.0, 0.0}));
  EXPECT_EQ(*r.request.WPV, (FloatArray{5.0, 5.0, 5.0, 6.0, 6.0}));
  // MODE given as integers comes back as floats.
  EXPECT_EQ(*r.request.MODE, (FloatArray{1.0, 1.0, 0.0, 1.0, 1.0}));
  // The caller's series are left as they were; the result holds the cleaned ones.
  EXPECT_TRUE(std::isnan(data.get("SP").list()[0].as_float()));
  EXPECT_TRUE(std::isinf(data.get("OP").float_array()[0]));
  for (const char* key : {"SP", "OP", "PV", "MODE"})
    EXPECT_TRUE(r.book.results.get(key).is_float_array()) << key;
  EXPECT_TRUE(r.book.results.get("SP").same_object(Value(r.request.SP)));
  // SP is the first key, as in the template order that AnswerSet.Templates checks.
  EXPECT_EQ(r.book.results.keys()[0], "SP");
}

// A float series with nothing to clean is taken as given, not copied; one
// with a gap is copied and cleaned, and the caller's stays as it was. The
// load copied from PV when absent is a series of its own.
TEST_F(Dispatcher, CleanSeriesAreSharedNotCopied) {
  Dict request = make_request(4);
  Dict& data = data_of(request);
  data.set("OP", FloatArray{1.0, kNaN, 3.0, 4.0});
  const auto r = prepare_request(Value(request));
  // same_object compares identity, so SP and PV, which need no cleaning, are the caller's own
  // arrays.
  EXPECT_TRUE(data.get("SP").same_object(Value(r.request.SP)));
  EXPECT_TRUE(data.get("PV").same_object(Value(r.request.PV)));
  EXPECT_FALSE(data.get("OP").same_object(Value(r.request.OP)));
  EXPECT_TRUE(std::isnan(data.get("OP").float_array()[1]));
  EXPECT_EQ(*r.request.OP, (FloatArray{1.0, 1.0, 3.0, 4.0}));
  EXPECT_EQ(*r.request.WPV, *r.request.PV);
  EXPECT_NE(r.request.WPV.get(), r.request.PV.get());
}

// ---- answers, log line -----------------------------------------------------

TEST_F(Dispatcher, DataOnlyAnswersAndRemarks) {
  struct Case {
    const char* name;
    bool set_remark;
    Value remark;
    bool data_only;
  };
  // Only the exact text get_data_only stops the tasks; capitals, a trailing blank, null or any
  // other text lets them run.
  const Case cases[] = {
      {"no remark", false, Value(), false},
      {"get_data_only", true, Value("get_data_only"), true},
      {"null remark", true, Value(), false},
      {"remark in capitals", true, Value("GET_DATA_ONLY"), false},
      {"remark with a blank", true, Value("get_data_only "), false},
      {"other remark", true, Value("None"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.str("");
    Dict request = make_request(10);
    if (c.set_remark) info_of(request).set("loop_remark_1", c.remark);
    const Value response = loopsense_main(Value(request));
    const Dict& body = response.dict();
    // Exactly these four keys, in this order, whether or not the tasks ran.
    EXPECT_EQ(body.keys(), (std::vector<std::string>{"loop_info", "tasks_return_all", "tasks_update_all",
                                                     "tasks_state_all"}));
    // The response's loop_info is the request's own dict.
    EXPECT_TRUE(body.get("loop_info").dict().is(info_of(request)));
    const Dict& results = body.get("tasks_return_all").dict();
    EXPECT_EQ(results.get("PV").float_array(), ramp(10, 1));
    // Ten samples at display step 60 give a one-point axis: ceil(10 / 60) = 1.
    EXPECT_EQ(results.get("disp_x_axis").int_array(), (IntArray{0}));
    EXPECT_EQ(body.get("tasks_state_all").dict().get("data_length"), Value(10));
    EXPECT_TRUE(body.get("tasks_update_all").dict().empty());
    EXPECT_EQ(tasks_ran(response), !c.data_only);
    // Ten samples are too few: the first task ends the sequence, unlogged.
    EXPECT_TRUE(log_.str().empty()) << log_.str();
  }
}

TEST_F(Dispatcher, LogLine) {
  struct Case {
    const char* name;
    bool has_id;
    Value loop_id;
    const char* line;
  };
  // Without a loop_id the line shows 9999.
  const Case cases[] = {
      {"integer id", true, Value(42), "info|ID 42: "},
      {"text id", true, Value("FIC-7"), "info|ID FIC-7: "},
      {"no id", false, Value(), "info|ID 9999: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.str("");
    Dict request = make_assessable_request();
    if (c.has_id)
      info_of(request).set("loop_id", c.loop_id);
    else
      info_of(request).pop("loop_id");
    // Runs with diagnosis on, so the whole sequence runs and logs one info line.
    const Value response = loopsense_main(Value(request), true);
    const Value& message = response.dict().get("tasks_return_all").dict().get("Monitor_Res_Msg_CN");
    EXPECT_FALSE(message.as_str().empty());
    // The whole log must be this one line: the level, "ID <loop_id>: " and the Chinese message.
    EXPECT_EQ(log_.str(), c.line + message.as_str() + "\n");
  }
}

TEST_F(Dispatcher, EarlyStopsAreNotLogged) {
  // Too short for the validity task.
  const Value short_response = loopsense_main(Value(make_request(10)));
  const Dict& short_state = short_response.dict().get("tasks_state_all").dict();
  // Error code 2 and work_flow_ctrl 2 mark a flow stopped by the validity task.
  EXPECT_EQ(short_state.get("error_code_all"), Value(2));
  EXPECT_EQ(short_state.get("work_flow_ctrl"), Value(2));

  // Long enough, but the load is outside its limits everywhere: no usable
  // sample, so the mode task ends the sequence.
  Dict request = make_assessable_request();
  // WPV is copied from PV, which stays near 50, so a low limit of 90 leaves every sample outside
  // the limits.
  request.get("loop_property").dict().set("WPV_Low_Limit", Dict{{"manual", 90.0}});
  const Value response = loopsense_main(Value(request));
  const Dict& results = response.dict().get("tasks_return_all").dict();
  const Dict& state = response.dict().get("tasks_state_all").dict();
  EXPECT_EQ(state.get("work_flow_ctrl"), Value(2));
  EXPECT_EQ(results.get("Loop_operating_state"), Value(0));
  EXPECT_EQ(results.get("OP_saturation_array").int_array().size(), 0u);  // never reached
  // Neither early stop writes a log line.
  EXPECT_TRUE(log_.str().empty()) << log_.str();
}

TEST(AnswerSet, Templates) {
  const Dict state = answerset::task_state_ini();
  EXPECT_EQ(state.keys(), (std::vector<std::string>{"error_code_all", "warning_code_all"}));
  EXPECT_EQ(state.get("error_code_all"), Value(0));

  const Dict a = answerset::task_return_ini(100);
  const Dict b = answerset::task_return_ini(100);
  // Each call builds a new dict.
  EXPECT_FALSE(a.is(b));
  const auto keys = a.keys();
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 7),
            (std::vector<std::string>{"SP", "OP", "PV", "MODE", "disp_x_axis", "Monitor_Res_Msg_CN",
                                      "Monitor_Res_Msg_EN"}));
  // What the sequence reads back must be there from the start.
  for (const char* key : {"Loop_state_array", "Loop_operating_state", "MODE_EST", "Monitor_Res_Msg_CN"})
    EXPECT_TRUE(a.contains(key)) << key;
  // The decorator's bookkeeping keys never reach the response.
  for (const char* key : {"error_code", "warning", "work_flow_ctrl"}) EXPECT_FALSE(a.contains(key)) << key;
  EXPECT_EQ(a.get("Monitor_Res_Msg_CN"), Value(""));
  EXPECT_TRUE(a.get("Loop_operating_state").is_null());
  EXPECT_TRUE(a.get("MODE_EST").is_int_array());
  // Each template owns its arrays.
  Value a_mode_est = a.get("MODE_EST");  // shares the array
  a_mode_est.int_array().push_back(1);
  // Growing a's array through the shared handle leaves b's untouched.
  EXPECT_TRUE(b.get("MODE_EST").int_array().empty());
}

// ---- request dump ----------------------------------------------------------

namespace {

// Reads the single dump in the folder named by argv[1] and prints, one per line, in the order the
// test reads them: the file count, whether the data opens with pickle protocol 4's header, the
// file name, the keys, the display step with its type, SP, MODE and WPV, and loop_property.
const char* kLoadBack = R"PY(
import glob, math, os, pickle, sys
folder = sys.argv[1]
names = sorted(os.listdir(folder))
print(len(names))
with open(os.path.join(folder, names[0]), 'rb') as f:
    raw = f.read()
print(raw[:2] == b'\x80\x04')
r = pickle.loads(raw)
print(names[0])
print(list(r), list(r['loop_info']))
print(r['loop_info']['disp_sampling_time'], type(r['loop_info']['disp_sampling_time']).__name__)
sp = r['loop_data']['SP']
print(type(sp).__name__, len(sp), math.isnan(sp[0]), sp[1], sp[2], sp[3])
print(r['loop_data']['MODE'], r['loop_data']['WPV'])
print(r['loop_property'])
)PY";

}  // namespace

TEST_F(Dispatcher, DumpLoadsBackInPython) {
  InTempDir cwd;
  Dict request = make_request(4);
  Dict& info = info_of(request);
  info.set("save_csv", 1);
  // A display step of 0 on four samples becomes 1 (4 // 512 = 0, raised to the interval of 1), and
  // the dump shows that written-back value.
  info.set("disp_sampling_time", 0);
  data_of(request).set("SP", List{Value(kNaN), Value(2), Value(kInf), Value()});
  data_of(request).set("MODE", Value());
  data_of(request).set("WPV", FloatArray{0.0, 0.5, 1.0, 1.5});
  // A small loop_property gives a short, exact printed form to compare.
  request.set("loop_property", Dict{{"Three_Sigma", Dict{{"flag", 0}, {"auto", 0.5}}}});
  const Value response = loopsense_main(Value(request));
  // save_csv alone dumps and runs the tasks.
  EXPECT_TRUE(tasks_ran(response));
  ASSERT_FALSE(response.is_null());

  // csv/ under the temporary directory is the default dump folder.
  const std::string out = run_python(kLoadBack, cwd.path() / "csv");
  std::istringstream lines(out);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "1") << out;
  std::getline(lines, line);
  EXPECT_EQ(line, "True") << out;
  std::getline(lines, line);
  // Loop name, ID and id, a year and five two-digit time fields down to the second, then the
  // sample count 4 and the interval 1s.
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(TIC101_ID42_\d{4}(_\d\d){5}_4_1s\.bin)"))) << line;
  std::getline(lines, line);
  EXPECT_EQ(line,
            "['loop_info', 'loop_data', 'loop_property'] ['data_sampling_time', 'disp_sampling_time', "
            "'loop_name', 'loop_id', 'save_csv']");
  // The dump holds the written-back display step and the raw series.
  std::getline(lines, line);
  EXPECT_EQ(line, "1 int");
  std::getline(lines, line);
  // SP is dumped raw as a Python list (NaN, 2, inf, None), not cleaned.
  EXPECT_EQ(line, "list 4 True 2 inf None");
  std::getline(lines, line);
  EXPECT_EQ(line, "None [0.0, 0.5, 1.0, 1.5]");
  std::getline(lines, line);
  EXPECT_EQ(line, "{'Three_Sigma': {'flag': 0, 'auto': 0.5}}");
}

TEST_F(Dispatcher, DumpOptions) {
  struct Case {
    const char* name;
    Value save_csv;
    bool set_remark;
    Value remark;
    bool dumped;
    bool tasks_ran;
  };
  // A dump is made when save_csv is truthy or the remark is export_data_only. The tasks run unless
  // the remark is export_data_only or get_data_only. An empty text save_csv counts as false.
  const Case cases[] = {
      {"nothing asked", Value(0), false, Value(), false, true},
      {"export_data_only", Value(0), true, Value("export_data_only"), true, false},
      {"save_csv with get_data_only", Value(1), true, Value("get_data_only"), true, false},
      {"get_data_only alone", Value(0), true, Value("get_data_only"), false, false},
      {"save_csv as true", Value(true), false, Value(), true, true},
      {"save_csv as empty text", Value(""), false, Value(), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InTempDir cwd;
    log_.str("");
    Dict request = make_request(6);
    info_of(request).set("save_csv", c.save_csv);
    if (c.set_remark) info_of(request).set("loop_remark_1", c.remark);
    const Value response = loopsense_main(Value(request));
    const auto files = files_in(cwd.path() / "csv");
    EXPECT_EQ(files.size(), c.dumped ? 1u : 0u);
    if (!files.empty()) {
      EXPECT_EQ(files[0].extension(), ".bin");
    }
    EXPECT_EQ(tasks_ran(response), c.tasks_ran);
  }
}

namespace {

// The dumps in folder by the order they were made in: by second, and within
// a second the plain name first, then "_1", "_2", ... (which must follow on
// without a gap); the index of the "mark" each holds in its loop_property.
std::vector<int> dumps_in_order(const fs::path& folder, int marks) {
  // Group 1 is the timestamp and group 4 the optional number; 6 and 1s match marked_request's
  // sample count and interval.
  const std::regex name(R"(TIC101_ID42_(\d{4}(_\d\d){5})_6_1s(_(\d+))?\.bin)");
  std::map<std::string, std::map<int, int>> by_second;
  for (const fs::path& file : files_in(folder)) {
    std::smatch m;
    const std::string file_name = file.filename().string();
    if (!std::regex_match(file_name, m, name)) {
      ADD_FAILURE() << "unexpected name " << file_name;
      continue;
    }
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    int mark = -1;
    // The trailing semicolon keeps "dump 1;" from matching inside "dump 10;"; a file holding no
    // mark keeps -1.
    for (int k = 0; k < marks; ++k)
      if (bytes.find("dump " + std::to_string(k) + ";") != std::string::npos) mark = k;
    // An unnumbered file counts as number 0, so the plain name comes before _1.
    by_second[m[1]][m[4].matched ? std::stoi(m[4]) : 0] = mark;
  }
  std::vector<int> order;
  // std::map orders the zero-padded timestamps in time, and the numbers within each second in
  // ascending order.
  for (const auto& [second, numbered] : by_second) {
    int expect_number = 0;
    for (const auto& [number, mark] : numbered) {
      EXPECT_EQ(number, expect_number++) << "in second " << second;
      order.push_back(mark);
    }
  }
  return order;
}

// Six samples, and a loop_property holding a unique text that is looked for again in the dump's
// bytes.
Dict marked_request(int mark) {
  Dict request = make_request(6);
  request.set("loop_property", Dict{{"mark", "dump " + std::to_string(mark) + ";"}});
  return request;
}

}  // namespace

// Dumps of one loop in one second each keep their file: the first under the
// plain name, the next ones numbered before ".bin".
TEST_F(Dispatcher, DumpsInOneSecondEachKeepTheirFile) {
  InTempDir cwd;
  for (int k = 0; k < 3; ++k) {
    Dict request = marked_request(k);
    info_of(request).set("save_csv", 1);
    // export_data_only dumps without running the tasks.
    info_of(request).set("loop_remark_1", "export_data_only");
    loopsense_main(Value(request));
  }
  // Read in name order, the files hold marks 0, 1 and 2: each later dump in the same second takes
  // the next number.
  EXPECT_EQ(dumps_in_order(cwd.path() / "csv", 3), (std::vector<int>{0, 1, 2}));
}

// Writers racing for one name, each its own request, all keep their file.
TEST(RequestDump, RacingDumpsAllKeepTheirFile) {
  constexpr int kWriters = 8;
  InTempDir cwd;
  // The latch releases all eight writers at once, so they race for the same second's name.
  std::latch start(kWriters);
  std::vector<std::thread> writers;
  for (int k = 0; k < kWriters; ++k)
    writers.emplace_back([&start, k] {
      const Dict request = marked_request(k);
      start.arrive_and_wait();
      // Calls the dumper directly with a length of 6 and the folder csv, outside loopsense_main.
      loopdispatch::dump_request(Value(request), info_of(request), 6, "csv");
    });
  for (std::thread& t : writers) t.join();
  std::vector<int> marks = dumps_in_order(cwd.path() / "csv", kWriters);
  // Sorted because racing writers can take the numbers in any order; the test requires only that
  // no dump is lost and that no number is skipped.
  std::sort(marks.begin(), marks.end());
  EXPECT_EQ(marks, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

// The host chooses where the echo goes (or none) and where dumps land; the
// working directory's csv/ is only the default.
TEST_F(Dispatcher, AssessOptionsChooseEchoAndDumpFolder) {
  InTempDir cwd;
  Dict request = make_request(6);
  info_of(request).set("save_csv", 1);
  data_of(request).set("MODE", FloatArray(6, 1.0));
  loopdispatch::AssessOptions options;
  options.echo = nullptr;
  // An absolute dump folder replaces csv/.
  options.dump_folder = cwd.path() / "dumps";
  const Value response = loopdispatch::loopsense_main(Value(request), options);
  // With echo set to nullptr nothing is echoed, so the fixture's stream stays empty.
  EXPECT_TRUE(echo_.str().empty());
  EXPECT_EQ(files_in(cwd.path() / "dumps").size(), 1u);
  EXPECT_FALSE(fs::exists(cwd.path() / "csv"));

  std::ostringstream own_echo;
  options.echo = &own_echo;
  // A relative dump folder is taken from the current directory.
  options.dump_folder = "relative";
  const Value again = loopdispatch::loopsense_main(Value(request), options);
  EXPECT_EQ(own_echo.str(), "[1.0, 1.0, 1.0, 1.0, 1.0, 1.0]\n[]\n");
  EXPECT_EQ(files_in(cwd.path() / "relative").size(), 1u);
  // The echo and folder choices leave the answer unchanged.
  EXPECT_EQ(dump_json(again), dump_json(response));
}

TEST_F(Dispatcher, DumpRefusesUnsafeNamesAndReportsFailures) {
  struct Case {
    const char* name;
    Value loop_name, loop_id;
    const char* kind;
  };
  // Names or ids with a slash, a backslash, a NUL or "..", or that are absolute, fail with
  // ValueError; a name that is not text fails with TypeError.
  const Case cases[] = {
      {"separator in the name", Value("../etc/x"), Value(1), "ValueError"},
      {"absolute name", Value("/tmp/x"), Value(1), "ValueError"},
      {"backslash", Value("a\\b"), Value(1), "ValueError"},
      {"NUL", Value(std::string("a\0b", 3)), Value(1), "ValueError"},
      {"dot-dot id", Value("TIC"), Value(".."), "ValueError"},
      {"separator in the id", Value("TIC"), Value("1/2"), "ValueError"},
      {"name not text", Value(7), Value(1), "TypeError"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InTempDir cwd;
    Dict request = make_request(6);
    info_of(request).set("save_csv", 1);
    info_of(request).set("loop_name", c.loop_name);
    info_of(request).set("loop_id", c.loop_id);
    try {
      loopsense_main(Value(request));
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_STREQ(e.kind(), c.kind) << e.what();
    }
    // Nothing may be created, not even the csv folder.
    EXPECT_TRUE(files_in(cwd.path()).empty());
  }

  {
    SCOPED_TRACE("missing loop_id");
    InTempDir cwd;
    Dict request = make_request(6);
    info_of(request).set("save_csv", 1);
    info_of(request).pop("loop_id");
    EXPECT_THROW(loopsense_main(Value(request)), KeyError);
  }
  {
    SCOPED_TRACE("a file named csv");
    InTempDir cwd;
    // A regular file already named csv stands where the folder belongs, and it must survive
    // untouched.
    std::ofstream(cwd.path() / "csv") << "x";
    Dict request = make_request(6);
    info_of(request).set("save_csv", 1);
    info_of(request).set("disp_sampling_time", 0);
    EXPECT_THROW(loopsense_main(Value(request)), OSError);
    EXPECT_TRUE(fs::is_regular_file(cwd.path() / "csv"));
    // The display step was written back before the dump failed.
    EXPECT_EQ(info_of(request).get("disp_sampling_time"), Value(1));
  }
  {
    SCOPED_TRACE("a dangling link named csv");
    InTempDir cwd;
    // A link named csv that points nowhere is reported by its target, and the link is left in
    // place.
    fs::create_symlink("gone/dumps", cwd.path() / "csv");
    Dict request = make_request(6);
    info_of(request).set("save_csv", 1);
    try {
      loopsense_main(Value(request));
      ADD_FAILURE() << "no error";
    } catch (const OSError& e) {
      EXPECT_STREQ(e.what(), "cannot create the folder 'csv': it is a dangling link to 'gone/dumps'");
    }
    EXPECT_TRUE(fs::is_symlink(cwd.path() / "csv"));
    EXPECT_EQ(files_in(cwd.path()), std::vector<fs::path>{cwd.path() / "csv"});
  }
  {
    SCOPED_TRACE("a folder that cannot be written");
    InTempDir cwd;
    fs::create_directory(cwd.path() / "csv");
    // Read and search only, with no write permission for the owner.
    fs::permissions(cwd.path() / "csv", fs::perms::owner_read | fs::perms::owner_exec);
    Dict request = make_request(6);
    info_of(request).set("save_csv", 1);
    // Root ignores the permission bits, so the error is expected only for other users.
    if (::geteuid() != 0) {
      EXPECT_THROW(loopsense_main(Value(request)), OSError);
    }
    // Restores write permission so that InTempDir's destructor can remove the folder.
    fs::permissions(cwd.path() / "csv", fs::perms::owner_all);
  }
}
