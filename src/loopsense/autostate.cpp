/*
 * Decides, sample by sample, whether a loop ran automatically, and scores the record from that.
 * The mode estimate comes from one of two sources. When mode codes are given, mode_est_from_codes
 * matches them against the automatic and cascade code lists. When none are given, rebuild_MODE_v11
 * works from OP alone, reading the still stretches that still_stretches finds in one scan.
 * task_05_v3_impl then weighs the estimate against the usability series in score_mode and turns
 * the automatic share into a rate, an operating state and messages. The two Task_05_v3 overloads
 * differ only in how MODE arrives, and both end in that implementation.
 */
#include "loopsense/autostate.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "loopsense/core/errors.hpp"
#include "loopsense/internal/core/pyhelpers.hpp"
#include "loopsense/internal/numeric/basic.hpp"
#include "loopsense/runcodes.hpp"
#include "loopsense/internal/taskseries.hpp"
#include "loopsense/utilities.hpp"

namespace loopsense::autostate {

namespace {

using taskseries::with_series;
using utilities::const_index_v6;
using utilities::Period;

// Zeroes the half-open range [start, end) of a period; the period must lie within mode_est.
void set_zero(std::vector<int64_t>& mode_est, const Period& p) {
  std::fill(mode_est.begin() + p.start, mode_est.begin() + p.end, int64_t{0});
}

// Still stretches at least this long hold OP by hand unless they sit at a limit.
constexpr int64_t kLongStill = 300;
// Still stretches at least this long, joined by a single step, are a manual move.
constexpr int64_t kJoinedStill = 180;

// The still stretches of OP at both length thresholds. Both lists come from one
// scan: the long runs are the joinable runs of at least kLongStill samples.
struct Stills {
  // Runs of at least kLongStill samples, with the sum of their lengths; the rebuilds compare that
  // sum with the record length.
  std::vector<Period> long_runs;
  int64_t long_total = 0;
  std::vector<Period> joinable_runs;
};

// Takes the runs const_index_v6 keeps at the kJoinedStill threshold, in its order, and copies out
// those of kLongStill samples or more; a run of 240 samples is joinable only, while one of 300 is
// in both lists.
Stills still_stretches(std::span<const double> OP) {
  Stills s;
  s.joinable_runs = const_index_v6(OP, static_cast<double>(kJoinedStill)).kept;
  for (const Period& p : s.joinable_runs) {
    if (p.length < kLongStill) continue;
    s.long_runs.push_back(p);
    s.long_total += p.length;
  }
  return s;
}

struct ModeCounts {
  std::vector<int64_t> score;
  int64_t auto_total_time = 0;
  int64_t manual_total_time = 0;
};

// Templated on the usability element type, so an integer or floating series is read without
// conversion; a length mismatch is rejected before any sample is read.
template <class T>
ModeCounts score_mode(const std::vector<int64_t>& mode_est, std::span<const T> loop_state) {
  if (loop_state.size() != mode_est.size())
    throw IndexError("boolean index did not match indexed array along dimension 0; dimension is " +
                     std::to_string(mode_est.size()) + " but corresponding boolean dimension is " +
                     std::to_string(loop_state.size()));
  ModeCounts c;
  c.score.reserve(mode_est.size());
  int64_t usable = 0;
  for (std::size_t i = 0; i < mode_est.size(); ++i) {
    // Any usability value other than 0 keeps the sample counted.
    const bool counted = !(loop_state[i] == T{0});
    const bool automatic = mode_est[i] == 1;
    // Score per sample: 100 for usable automatic, 1 for usable manual, 0 for unusable whatever the
    // mode.
    c.score.push_back(counted ? (automatic ? 100 : 1) : 0);
    usable += counted;
    c.auto_total_time += counted && automatic;
  }
  // Manual time is derived rather than counted: 40 usable samples with 23 automatic give 17
  // manual.
  c.manual_total_time = usable - c.auto_total_time;
  return c;
}

// MODE_given holds the mode codes as a FloatArray (possibly empty); a
// non-empty one is handed back as the result's MODE itself.
TaskResult task_05_v3_impl(std::span<const double> /*SP*/, std::span<const double> OP,
                           std::span<const double> /*PV*/, const Value& MODE_given,
                           const Value& loop_state_array) {
  // A span over the given codes; empty when MODE_given holds an empty array.
  const std::span<const double> MODE(MODE_given.float_array());
  Value mode_est_value;
  Value mode_value;
  if (MODE.empty()) {
    // With no codes the estimate is rebuilt from OP, using the default sampling-time argument.
    mode_est_value = Value(rebuild_MODE_v11(OP));
    mode_value = mode_est_value;  // the estimate itself stands in for the absent codes
  } else {
    mode_est_value = Value(mode_est_from_codes(MODE, runcodes::MODE_AUTO, runcodes::MODE_CAS));
    mode_value = MODE_given;
  }
  // A reference into mode_est_value, which lives to the end of the function, so it stays valid for
  // score_mode.
  const std::vector<int64_t>& mode_est = mode_est_value.int_array();

  // with_series presents the usability series to the lambda as a typed series; a length other than
  // the estimate's raises IndexError from score_mode.
  ModeCounts counts = with_series(loop_state_array, [&](auto series) { return score_mode(mode_est, series); });
  const int64_t valid_time = counts.auto_total_time + counts.manual_total_time;

  int64_t work_flow_ctrl = 0;
  int64_t auto_rate = 0;
  int64_t state = 0;
  const char* msg_cn = "回路无效。";
  const char* msg_en = "The loop is invalid. ";
  // With no usable sample the rate and state stay 0, the invalid-loop messages stand and
  // work_flow_ctrl becomes 2.
  if (valid_time > 0) {
    // Quotient first, then the product: 23 of 40 gives 57.49999... and rounds to 57.
    const double share = static_cast<double>(counts.auto_total_time) /
                         static_cast<double>(counts.auto_total_time + counts.manual_total_time);
    auto_rate = static_cast<int64_t>(numeric::rint(share * 100));
    // Exactly half counts as automatic: 20 automatic of 40 usable gives 50 and state 2, while 18
    // of 40 gives 45 and state 1.
    if (auto_rate >= 50) {
      state = 2;
      msg_cn = "回路自动。";
      msg_en = "The loop is automatic. ";
    } else {
      state = 1;
      msg_cn = "回路手动。";
      msg_en = "The loop is manual. ";
    }
  } else {
    work_flow_ctrl = 2;
  }

  // The task's own keys are added on top of the header built from work_flow_ctrl.
  Dict out = utilities::task_header(work_flow_ctrl);
  out.set("MODE_EST", mode_est_value);
  out.set("MODE", mode_value);
  // Moved, not copied; counts.score is not read afterwards.
  out.set("auto_est_score_array", Value(std::move(counts.score)));
  out.set("mode_est_auto_rate", auto_rate);
  out.set("mode_est_auto_totaltime", counts.auto_total_time);
  out.set("mode_est_manual_totaltime", counts.manual_total_time);
  out.set("Loop_operating_state", state);
  out.set("task_msg_CN", msg_cn);
  out.set("task_msg_EN", msg_en);
  // The second dictionary of the result is left empty.
  return TaskResult{out, Dict()};
}

}  // namespace

std::vector<int64_t> rebuild_MODE_v11(std::span<const double> OP, const Value& data_sampling_time) {
  // Only the type of data_sampling_time is checked; the converted value is discarded.
  to_int_arg(data_sampling_time, "data_sampling_time");
  const auto [max_OP, min_OP] = taskseries::extrema(OP);
  const std::size_t N = OP.size();
  // A constant OP, a single sample included, is all manual and skips the scans.
  if (max_OP == min_OP) return std::vector<int64_t>(N, 0);

  std::vector<int64_t> mode_est(N, 1);
  // A thousandth of the range: OP between 0 and 100 gives 0.1. It serves both as the margin from
  // the limits and as the smallest step that counts as a manual move.
  const double small_range = (max_OP - min_OP) / 1000;

  const Stills stills = still_stretches(OP);
  for (const Period& p : stills.long_runs) {
    const double level = OP[p.start];
    // A long still run counts as manual only when its level keeps that margin from both limits.
    // With range 0-100, a run at 50 is zeroed and one at 99.95 keeps its 1, read as held at a
    // limit.
    if (min_OP + small_range <= level && level <= max_OP - small_range) set_zero(mode_est, p);
  }
  // When long still runs make up the whole record, every sample becomes manual, limits or not;
  // this runs after the margin test and so overrides it.
  if (stills.long_total == static_cast<int64_t>(N)) std::fill(mode_est.begin(), mode_est.end(), 0);

  const std::vector<Period>& joined = stills.joinable_runs;
  for (std::size_t idx = 1; idx < joined.size(); ++idx) {
    const Period& prev = joined[idx - 1];
    const Period& cur = joined[idx];
    // Touching runs (the second starting where the first ends) whose levels differ by at least
    // small_range are read as one manual step, and both are zeroed even if they sit at a limit.
    if (cur.start == prev.end && std::abs(OP[prev.start] - OP[cur.start]) >= small_range) {
      set_zero(mode_est, prev);
      set_zero(mode_est, cur);
    }
  }
  return mode_est;
}

// The same three passes as rebuild_MODE_v11, without the constant-OP return, the margin or the
// step size; data_sampling_time is not read.
ModeRebuild rebuild_MODE_v10(std::span<const double> OP, const Value& /*data_sampling_time*/) {
  const auto [max_OP, min_OP] = taskseries::extrema(OP);
  const std::size_t N = OP.size();
  ModeRebuild r;
  r.MODE_EST.assign(N, 1);

  const Stills stills = still_stretches(OP);
  for (const Period& p : stills.long_runs) {
    const double level = OP[p.start];
    // Strict limits: a run whose level equals the minimum or maximum of OP keeps its 1.
    if (min_OP < level && level < max_OP) set_zero(r.MODE_EST, p);
  }
  if (stills.long_total == static_cast<int64_t>(N)) std::fill(r.MODE_EST.begin(), r.MODE_EST.end(), 0);

  const std::vector<Period>& joined = stills.joinable_runs;
  for (std::size_t idx = 1; idx < joined.size(); ++idx) {
    // Any two touching joinable runs are zeroed, however small the step between them.
    if (joined[idx].start == joined[idx - 1].end) {
      set_zero(r.MODE_EST, joined[idx - 1]);
      set_zero(r.MODE_EST, joined[idx]);
    }
  }
  return r;
}

std::vector<int64_t> mode_est_from_codes(std::span<const double> MODE,
                                         std::span<const double> mode_auto,
                                         std::span<const double> mode_cas) {
  // The two lists joined as one set of codes; a code in both counts once.
  std::vector<double> codes;
  // A linear search keeps the order of first occurrence, mode_auto codes before mode_cas codes.
  for (const auto list : {mode_auto, mode_cas})
    for (const double code : list)
      if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);

  std::vector<int64_t> mode_est;
  mode_est.reserve(MODE.size());
  for (const double x : MODE) {
    int64_t hit = 0;
    // Exact equality: a NaN sample never matches, and hit ends as 0 or 1.
    for (const double code : codes) hit |= x == code;
    mode_est.push_back(hit);
  }
  return mode_est;
}

TaskResult Task_05_v3(std::span<const double> SP, std::span<const double> OP,
                      std::span<const double> PV, std::span<const double> MODE,
                      const Value& loop_state_array, Dict* d1, Dict* d2, Dict* d3) {
  // The codes are copied into a fresh shared array so that both overloads run through one path.
  return Task_05_v3(SP, OP, PV, std::make_shared<FloatArray>(MODE.begin(), MODE.end()), loop_state_array, d1,
                    d2, d3);
}

TaskResult Task_05_v3(std::span<const double> SP, std::span<const double> OP,
                      std::span<const double> PV, const std::shared_ptr<FloatArray>& MODE,
                      const Value& loop_state_array, Dict* d1, Dict* d2, Dict* d3) {
  // A null MODE becomes an empty array, which sends the estimate to the OP rebuild; the result
  // then goes with d1 to d3 through utilities::booked.
  return utilities::booked(
      task_05_v3_impl(SP, OP, PV, MODE ? Value(MODE) : Value(FloatArray{}), loop_state_array), d1, d2, d3);
}

}  // namespace loopsense::autostate
