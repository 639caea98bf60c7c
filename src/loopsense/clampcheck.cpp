#include "loopsense/clampcheck.hpp"

#include <algorithm>
#include <string>

#include "loopsense/core/errors.hpp"
#include "loopsense/internal/core/pyhelpers.hpp"
#include "loopsense/internal/numeric/basic.hpp"
#include "loopsense/internal/taskseries.hpp"
#include "loopsense/utilities.hpp"

namespace loopsense::clampcheck {

namespace {

using taskseries::with_series;
using utilities::const_index_v6;
using utilities::equal_index_v6;
using utilities::Period;

constexpr int64_t kSaturated = 1;
constexpr int64_t kFree = 100;

void mark(std::span<int64_t> marks, int64_t begin, int64_t end) {
  if (end > begin) std::fill(marks.begin() + begin, marks.begin() + end, kSaturated);
}

// One long automatic run: OP_x its OP values, marks its slice of the result
// (all 100 on entry). Windows of W samples, evenly spread from 0 to L - W,
// look for constant stretches at the run's own extremes; stretches at one
// level closer than B samples within a window are joined.
void assess_run(std::span<const double> OP_x, std::span<int64_t> marks, int64_t W, int64_t B) {
  const int64_t L = static_cast<int64_t>(OP_x.size());
  const auto [OP_x_max, OP_x_min] = taskseries::extrema(OP_x);
  const int64_t p = L / W + 1;
  const std::vector<double> starts = numeric::linspace(0.0, static_cast<double>(L - W), p);

  std::vector<Period> saturation_list;
  for (const double start_value : starts) {
    const auto start = static_cast<int64_t>(start_value);
    const auto stretches = const_index_v6(OP_x.subspan(start, W), 2);
    saturation_list.clear();
    for (const Period& q : stretches.kept) {
      const double level = OP_x[start + q.start];
      if (level == OP_x_max || level == OP_x_min)
        saturation_list.push_back({start + q.start, start + q.end, q.length});
    }
    for (std::size_t k = 0; k < saturation_list.size(); ++k) {
      const Period& cur = saturation_list[k];
      mark(marks, cur.start, cur.end);
      if (k + 1 == saturation_list.size()) break;
      const Period& next = saturation_list[k + 1];
      if (next.start - cur.end <= B && OP_x[next.start] == OP_x[cur.start]) mark(marks, cur.end, next.start);
    }
  }
}

template <class T>
void check_lengths(std::span<const double> OP, std::span<const T> MODE_EST, int64_t data_sampling_time) {
  if (OP.size() != MODE_EST.size())
    throw ValueError("OP and MODE_EST differ in length: " + std::to_string(OP.size()) + " and " +
                     std::to_string(MODE_EST.size()));
  if (data_sampling_time < 1 || data_sampling_time > 1800)
    throw ValueError("data_sampling_time must lie between 1 and 1800, got " +
                     std::to_string(data_sampling_time));
}

// Appends the marks of OP to out; the arguments are checked. Appending spares
// the week-long arrays a first pass of zeros. Returns whether a sample inside
// a long automatic run was marked, that is whether the valve sat at a limit
// (or in a gap bridged between two such stretches) while the loop ran in
// automatic; the marks outside the runs say nothing about the valve.
template <class T>
bool mark_saturation(std::span<const double> OP, std::span<const T> MODE_EST, int64_t data_sampling_time,
                     std::vector<int64_t>& out) {
  const int64_t W = 1800 / data_sampling_time;
  const int64_t B = std::max<int64_t>(300 / data_sampling_time, 120);
  if (static_cast<int64_t>(OP.size()) < W) {  // too short to hold a long automatic run
    out.insert(out.end(), OP.size(), kSaturated);
    return false;
  }
  // The long automatic runs: constant stretches of MODE_EST at 1 of at least W
  // samples; marked stretches that touch (possible only where MODE_EST drifts
  // within the tolerance) form one run.
  std::vector<Period> auto_list;
  for (const Period& q : const_index_v6(MODE_EST, 2).kept) {
    if (!(MODE_EST[q.start] == T{1} && q.length >= W)) continue;
    if (!auto_list.empty() && auto_list.back().end == q.start) {
      auto_list.back().end = q.end;
      auto_list.back().length = q.end - auto_list.back().start;
    } else {
      auto_list.push_back(q);
    }
  }

  const std::size_t base = out.size();
  int64_t done = 0;
  bool saturated_in_run = false;
  for (const Period& run : auto_list) {
    out.insert(out.end(), static_cast<std::size_t>(run.start - done), kSaturated);
    out.insert(out.end(), static_cast<std::size_t>(run.length), kFree);
    const auto marks = std::span<int64_t>(out).subspan(base + run.start, run.length);
    assess_run(OP.subspan(run.start, run.length), marks, W, B);
    saturated_in_run = saturated_in_run || std::ranges::find(marks, kSaturated) != marks.end();
    done = run.end;
  }
  out.insert(out.end(), OP.size() - static_cast<std::size_t>(done), kSaturated);
  return saturated_in_run;
}

template <class T>
Saturation clampcheck_impl(std::span<const double> OP, std::span<const T> MODE_EST,
                           int64_t data_sampling_time) {
  check_lengths(OP, MODE_EST, data_sampling_time);
  Saturation r;
  r.OP_saturation_array.reserve(OP.size());
  mark_saturation(OP, MODE_EST, data_sampling_time, r.OP_saturation_array);
  return r;
}

bool greater_than(const Value& v, double bound) {
  if (!v.is_number() && !v.is_bool())
    throw TypeError("'>' not supported between instances of '" + py_type_name(v) + "' and 'int'");
  return v.as_float() > bound;
}

TaskResult task_11b_v2_impl(std::span<const double> OP, const Value& task_return_dict_05,
                            const Value& loop_state_array) {
  const Dict& dict_05 = require_dict_arg(task_return_dict_05, "task_return_dict_05");
  const Value& mode_est = dict_05.get("MODE_EST");
  const std::size_t N = OP.size();

  std::vector<int64_t> OP_saturation_array;
  OP_saturation_array.reserve(N);
  bool saturated_in_run = false;
  with_series(mode_est, [&](auto MODE_EST) {
    with_series(loop_state_array, [&](auto loop_state) {
      if (MODE_EST.size() != N || loop_state.size() != N)
        throw ValueError("OP, MODE_EST and loop_state_array differ in length: " + std::to_string(N) +
                         ", " + std::to_string(MODE_EST.size()) + " and " +
                         std::to_string(loop_state.size()));
      // Each load period is marked as clampcheck_v2 marks it, appended in place;
      // zeros fill the samples between them.
      for (const Period& load : equal_index_v6(loop_state, 1).kept) {
        OP_saturation_array.resize(static_cast<std::size_t>(load.start), 0);
        if (mark_saturation(OP.subspan(load.start, load.length), MODE_EST.subspan(load.start, load.length), 1,
                            OP_saturation_array))
          saturated_in_run = true;
      }
      OP_saturation_array.resize(N, 0);
    });
  });

  int64_t positive_sum = 0;
  int64_t positive_count = 0;
  int64_t low_count = 0;
  for (const int64_t x : OP_saturation_array) {
    if (x <= 0) continue;
    positive_sum += x;
    ++positive_count;
    if (x < 50) ++low_count;
  }
  if (positive_count == 0)
    throw ValueError("OP_saturation_score needs at least one load period");
  const int64_t score = trunc_to_int(static_cast<double>(positive_sum) / static_cast<double>(positive_count));

  // The score counts every sample outside a long automatic run as saturated,
  // so a record without such a run scores 1 whatever its valve did: the
  // message also asks for a saturated sample inside a run.
  std::string msg_cn;
  std::string msg_en;
  if (greater_than(dict_05.get("mode_est_auto_rate"), 50) && score >= 1 && score < 80 && saturated_in_run) {
    msg_cn += "自控回路阀门饱和。";
    msg_en += "The control loop valve is saturated. ";
  }

  Dict out = utilities::task_header();
  out.set("OP_saturation_array", Value(std::move(OP_saturation_array)));
  out.set("OP_saturation_score", score);
  out.set("OP_saturation_len", low_count);
  out.set("task_msg_CN", msg_cn);
  out.set("task_msg_EN", msg_en);
  return TaskResult{out, Dict()};
}

}  // namespace

Saturation clampcheck_v2(std::span<const double> OP, std::span<const int64_t> MODE_EST,
                         int64_t data_sampling_time) {
  return clampcheck_impl(OP, MODE_EST, data_sampling_time);
}

Saturation clampcheck_v2(std::span<const double> OP, std::span<const double> MODE_EST,
                         int64_t data_sampling_time) {
  return clampcheck_impl(OP, MODE_EST, data_sampling_time);
}

TaskResult Task_11B_v2(std::span<const double> OP, const Value& task_return_dict_05,
                       const Value& loop_state_array, Dict* d1, Dict* d2, Dict* d3) {
  return utilities::booked(task_11b_v2_impl(OP, task_return_dict_05, loop_state_array), d1, d2, d3);
}

}  // namespace loopsense::clampcheck
