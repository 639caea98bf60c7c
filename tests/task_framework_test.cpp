/*
 * Tests the task framework. task_header builds a new dictionary of reserved keys on each call. A
 * task wrapped with task_decorator2, or its result passed to booked, has its returned codes added
 * to the run counters in d3 and its stop value copied there. Its other result keys are copied into
 * matching keys of d1, and its updates are stored in d2. timer logs how long a call took through
 * the shared logger, at info level for slow calls and at debug level for the rest.
 */
#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

#include "loopsense/core/errors.hpp"
#include "loopsense/core/logging.hpp"
#include "loopsense/task_framework.hpp"

using namespace loopsense;
using namespace loopsense::utilities;

namespace {
// A task that returns what it is told to.
TaskResult scripted_task(Dict ret, Dict upd, Dict*, Dict*, Dict*) { return {ret, upd}; }
// Wrapping scripted_task lets each test choose exactly what the task returns and what it updates.
const auto scripted = task_decorator2(&scripted_task);

// Booking adds codes to these two counters, so each test starts from a fresh pair set to zero.
Dict run_state() { return Dict{{"error_code_all", 0}, {"warning_code_all", 0}}; }
}  // namespace

TEST(TaskHeader, KeysInOrderAndTheStopValue) {
  EXPECT_EQ(task_header().keys(), (std::vector<std::string>{"work_flow_ctrl", "error_code", "warning"}));
  EXPECT_EQ(task_header().get("work_flow_ctrl"), Value(0));
  EXPECT_EQ(task_header(2).get("work_flow_ctrl"), Value(2));
  EXPECT_EQ(task_header().get("warning"), Value(0));
  // Each call is a dictionary of its own.
  EXPECT_FALSE(task_header().is(task_header()));
}

// The explicit booking call books as the decorator does and hands the
// result back.
TEST(TaskDecorator, BookedIsTheDecoratorsBooking) {
  Dict d1{{"b", 0}};
  Dict d3 = run_state();
  Dict ret = task_header(2);
  ret.set("b", 1);
  // d2 is null here, so this call books only into d1 and d3.
  const TaskResult r = booked({ret, Dict{}}, &d1, nullptr, &d3);
  EXPECT_TRUE(r.task_return_dict.is(ret));
  EXPECT_EQ(d1.get("b"), Value(1));
  EXPECT_EQ(d3.get("work_flow_ctrl"), Value(2));
  // The reserved keys are removed from the returned dictionary itself, which leaves only "b".
  EXPECT_EQ(r.task_return_dict.keys(), (std::vector<std::string>{"b"}));
}

TEST(TaskDecorator, BooksCodesResultsAndUpdates) {
  Dict d1{{"a", 0}, {"b", 0}, {"warning", "keep"}};
  Dict d2;
  Dict d3 = run_state();
  // "zz" has no match in d1, so it is not added to d1. "warning" is reserved, so it is added to
  // warning_code_all rather than written over d1's "warning".
  Dict ret{{"warning", 8}, {"b", 2.5}, {"error_code", 2}, {"zz", 1}, {"work_flow_ctrl", 2}};
  Dict upd{{"Three_Sigma", Dict{{"auto", 1.0}}}};
  TaskResult r = scripted(ret, upd, &d1, &d2, &d3);
  // 0 + 2 from the returned error_code.
  EXPECT_EQ(d3.get("error_code_all"), Value(2));
  EXPECT_EQ(d3.get("warning_code_all"), Value(8));
  EXPECT_EQ(d3.get("work_flow_ctrl"), Value(2));
  EXPECT_EQ(d1.keys(), (std::vector<std::string>{"a", "b", "warning"}));
  EXPECT_EQ(d1.get("b"), Value(2.5));
  EXPECT_EQ(d1.get("warning"), Value("keep"));  // removed before the copy
  EXPECT_TRUE(r.task_return_dict.is(ret));
  EXPECT_FALSE(ret.contains("error_code"));
  // d2 holds the very same nested dictionary as upd, not an equal one.
  EXPECT_TRUE(d2.get("Three_Sigma").dict().is(upd.get("Three_Sigma").dict()));

  // A later task without codes adds 0 and clears the stop value.
  scripted(Dict{{"a", 1}}, Dict{}, &d1, &d2, &d3);
  // 2 + 0 = 2, because a missing error_code counts as 0.
  EXPECT_EQ(d3.get("error_code_all"), Value(2));
  EXPECT_EQ(d3.get("work_flow_ctrl"), Value(0));
  // An empty update adds nothing, so d2 keeps its single key.
  EXPECT_EQ(d2.size(), 1u);
}

TEST(TaskDecorator, WithoutDictionariesNothingIsBooked) {
  Dict ret{{"error_code", 2}, {"work_flow_ctrl", 1}};
  // With no dictionaries given, nothing is booked and nothing is removed from the result.
  TaskResult r = scripted(ret, Dict{}, nullptr, nullptr, nullptr);
  EXPECT_TRUE(r.task_return_dict.contains("error_code"));

  // Given d1 but not d3, the reserved keys travel into the result dictionary.
  Dict d1{{"error_code", 0}};
  scripted(Dict{{"error_code", 4}}, Dict{}, &d1, nullptr, nullptr);
  // The value moves from the result into d1's existing key, so 0 becomes 4.
  EXPECT_EQ(d1.get("error_code"), Value(4));
}

TEST(TaskDecorator, MissingCountersFailAfterWhatWasBooked) {
  Dict no_error;
  Dict ret{{"error_code", 1}};
  // When error_code_all is missing, a KeyError is thrown before error_code is removed.
  EXPECT_THROW(scripted(ret, Dict{}, nullptr, nullptr, &no_error), KeyError);
  EXPECT_TRUE(ret.contains("error_code"));

  Dict no_warning{{"error_code_all", 0}};
  Dict ret2{{"error_code", 1}, {"warning", 2}};
  // The error is booked (0 to 1) and removed first. The lookup of warning_code_all then fails, so
  // "warning" is left in ret2.
  EXPECT_THROW(scripted(ret2, Dict{}, nullptr, nullptr, &no_warning), KeyError);
  EXPECT_EQ(no_warning.get("error_code_all"), Value(1));
  EXPECT_FALSE(ret2.contains("error_code"));
  EXPECT_TRUE(ret2.contains("warning"));
}

TEST(Timer, LogsSlowCallsAtInfoAndOthersAtDebug) {
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  sink->set_pattern("%l %v");
  // A sink is added to the shared logger and its level lowered to debug so debug lines get
  // captured. Both changes are undone at the end so other tests see the logger as before.
  auto log = logger();
  log->sinks().push_back(sink);
  const auto old_level = log->level();
  log->set_level(spdlog::level::debug);

  double now = 0.0;
  double step = 0.0;
  // Each read returns now and then moves it forward by step, so two reads differ by exactly step.
  auto clock = [&] {
    const double t = now;
    now += step;
    return t;
  };
  // 0.25 s is above the threshold, so this call is logged at info with two decimals.
  auto timed = timer([](int x) { return x * 2; }, "double_it", clock);
  step = 0.25;
  EXPECT_EQ(timed(21), 42);
  // Exactly 0.1 s (0.1 - 0.0, with no rounding in the difference) is not slow.
  now = 0.0;
  step = 0.1;
  // Logged at debug, as "finished." with no time.
  timed(1);
  // A function that returns nothing is timed as well.
  int calls = 0;
  auto timed_void = timer([&calls] { ++calls; }, "count_it", clock);
  step = 0.5;
  timed_void();
  EXPECT_EQ(calls, 1);

  log->sinks().pop_back();
  log->set_level(old_level);
  EXPECT_EQ(out.str(),
            "info double_it finished in 0.25 seconds.\ndebug double_it finished.\n"
            "info count_it finished in 0.50 seconds.\n");
}
