#pragma once
// Signal utilities shared by the tasks: run detection, overlapping windows,
// resampling, the moving average and the in-place NaN forward fill. The task
// framework (result type, booking, decorators) is in task_framework.hpp.

#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "loopsense/core/errors.hpp"
#include "loopsense/core/value.hpp"

namespace loopsense::utilities {

// Default tolerance of the earlier run finders.
inline constexpr double SYS_SMALL_VALUE = 1e-05;

// One run of samples: [start, end) and its length end - start.
struct Period {
  int64_t start = 0;
  int64_t end = 0;
  int64_t length = 0;
  friend bool operator==(const Period&, const Period&) = default;
};

// What the run finders return: the total length of the kept periods, the kept
// periods (ascending) and the gap periods that cover every other sample.
struct RunResult {
  int64_t total = 0;
  std::vector<Period> kept;
  std::vector<Period> gaps;
  friend bool operator==(const RunResult&, const RunResult&) = default;
};

// ---- run detection ----------------------------------------------------------

// Keeps the candidate runs [start_index[k], end_index[k]) that are at least
// length_threshold long and lists the gaps between them (N = series length).
RunResult _start_end_index_processing(std::span<const int64_t> start_index,
                                      std::span<const int64_t> end_index, int64_t N,
                                      double length_threshold);

namespace detail {
// Starts and exclusive ends of the runs of 1 in flags (framed by 0 at both
// ends); end_offset is added to every end.
void flag_edges(const std::vector<uint8_t>& flags, int64_t end_offset, std::vector<int64_t>& starts,
                std::vector<int64_t>& ends);
RunResult gaps_around(std::vector<Period> kept, int64_t N);

// flag_edges for flags given by a predicate over 0 .. n - 1, without storing
// them.
template <class Flag>
void predicate_edges(int64_t n, Flag flag, int64_t end_offset, std::vector<int64_t>& starts,
                     std::vector<int64_t>& ends) {
  bool prev = false;
  for (int64_t j = 0; j < n; ++j) {
    const bool f = flag(j);
    if (f != prev) {
      if (f)
        starts.push_back(j);
      else
        ends.push_back(j + end_offset);
      prev = f;
    }
  }
  if (prev) ends.push_back(n + end_offset);
}
}  // namespace detail

// Stretches in which every step |s[i+1] - s[i]| is within const_threshold;
// every kept period is at least 2 samples long.
template <class T>
RunResult const_index_v6(std::span<const T> s, double length_threshold,
                         double const_threshold = 1e-05) {
  const int64_t N = static_cast<int64_t>(s.size());
  std::vector<int64_t> starts, ends;
  detail::predicate_edges(
      N > 1 ? N - 1 : 0,
      [&](int64_t i) {
        return std::abs(static_cast<double>(s[i + 1]) - static_cast<double>(s[i])) <= const_threshold;
      },
      1, starts, ends);
  return _start_end_index_processing(starts, ends, N, length_threshold);
}

// Stretches of samples within const_threshold of c.
template <class T>
RunResult equal_index_v6(std::span<const T> s, double c, double length_threshold = 1,
                         double const_threshold = 1e-05) {
  const int64_t N = static_cast<int64_t>(s.size());
  std::vector<int64_t> starts, ends;
  detail::predicate_edges(
      N, [&](int64_t i) { return std::abs(static_cast<double>(s[i]) - c) <= const_threshold; }, 0,
      starts, ends);
  return _start_end_index_processing(starts, ends, N, length_threshold);
}

template <class T>
RunResult const_index_v6(const std::vector<T>& s, double length_threshold,
                         double const_threshold = 1e-05) {
  return const_index_v6(std::span<const T>(s), length_threshold, const_threshold);
}
template <class T>
RunResult equal_index_v6(const std::vector<T>& s, double c, double length_threshold = 1,
                         double const_threshold = 1e-05) {
  return equal_index_v6(std::span<const T>(s), c, length_threshold, const_threshold);
}

// Earlier run finders, kept for hosts that call them. Same runs as their
// successors; equal_index_v3 keeps every run, single samples included.
RunResult equal_index_v5(std::span<const double> s, double c, double length_threshold = 1,
                         double const_threshold = 1e-05);
RunResult const_index_v5(std::span<const double> U, double length_threshold,
                         double a_small_value = SYS_SMALL_VALUE);
RunResult equal_index_v3(std::span<const double> a, double num, double a_small_value = SYS_SMALL_VALUE);

// ---- windows, resampling, smoothing, NaN fill --------------------------------

// Start and exclusive end indices of overlapping windows.
struct Windows {
  std::vector<int64_t> n_start;
  std::vector<int64_t> n_end;
};

// Windows of nperseg samples over N samples, neighbours sharing at least
// round(overlap_ratio * nperseg) samples (ratio limited to 0 .. 0.99); one
// window [0, N) when nperseg >= N. nperseg < 1 is a ValueError; the overlap is
// capped at nperseg - 1 so that windows always advance.
Windows get_subN_start_end_array(int64_t N, int64_t nperseg, double overlap_ratio = 0.5);

// Every resampling_time-th element (Python slice [::k]; a negative step reads
// from the end backwards).
template <class T>
std::vector<T> XV_resample(std::span<const T> XV, int64_t resampling_time = 60) {
  if (resampling_time == 0) throw ValueError("slice step cannot be zero");
  std::vector<T> out;
  if (XV.empty()) return out;
  if (resampling_time < 0) {  // Python's [::-k]: from the last element backwards
    const std::size_t k = static_cast<std::size_t>(-resampling_time);
    for (std::size_t i = XV.size(); i > 0; i = i > k ? i - k : 0) out.push_back(XV[i - 1]);
    return out;
  }
  out.reserve(XV.size() / resampling_time + 1);
  for (std::size_t i = 0; i < XV.size(); i += static_cast<std::size_t>(resampling_time))
    out.push_back(XV[i]);
  return out;
}

// Trailing moving average of n samples as differences of running sums;
// len(a) - n + 1 values (none when n > len(a)). n < 1 is a ValueError.
std::vector<double> moving_average(std::span<const double> a, int64_t n = 3);

// Fills every NaN with the last valid value before it (leading NaNs take the
// first valid value; all NaN becomes all 0.0). Infinities count as valid.
void nan_forward_fill_1d_inplace(std::span<double> arr);

}  // namespace loopsense::utilities
