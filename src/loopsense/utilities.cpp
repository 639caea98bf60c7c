/*
 * Finds runs of samples that stay near a constant or change little from step to step, and turns
 * them into kept periods with the gaps between them. flag_edges turns a flag vector into run
 * starts and exclusive ends, periods_of pairs those into periods, and gaps_around or
 * _start_end_index_processing totals the kept periods and fills the gaps up to N. The rest cuts a
 * series into overlapping windows, averages it with running sums, and fills NaNs in place.
 */
#include "loopsense/utilities.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "loopsense/internal/core/pyhelpers.hpp"
#include "loopsense/internal/numeric/basic.hpp"

namespace loopsense::utilities {

// ---- run detection ----------------------------------------------------------

RunResult _start_end_index_processing(std::span<const int64_t> start_index,
                                      std::span<const int64_t> end_index, int64_t N,
                                      double length_threshold) {
  // Each start pairs with the end at the same position, so unequal lengths are refused before any
  // run is read.
  check(start_index.size() == end_index.size());
  RunResult r;
  for (std::size_t k = 0; k < start_index.size(); ++k) {
    const int64_t x = end_index[k] - start_index[k];
    // A run exactly as long as the threshold is kept: length 3 passes a threshold of 3.
    if (static_cast<double>(x) >= length_threshold) {
      r.kept.push_back({start_index[k], end_index[k], x});
      r.total += x;
    }
  }
  // Gaps between the kept periods, framed by the sentinels [-1, 0) and [N, N+1).
  int64_t prev_end = 0;
  for (const Period& p : r.kept) {
    // A kept run starting at 0 leaves no leading gap; touching runs leave no gap between them.
    if (p.start - prev_end > 0) r.gaps.push_back({prev_end, p.start, p.start - prev_end});
    prev_end = p.end;
  }
  if (N - prev_end > 0) r.gaps.push_back({prev_end, N, N - prev_end});
  return r;
}

namespace detail {

// A run of 1s at j .. m-1 gives start j and end m + end_offset. Flags 0,1,1,0 with offset 0 give
// start 1 and end 3.
void flag_edges(const std::vector<uint8_t>& flags, int64_t end_offset, std::vector<int64_t>& starts,
                std::vector<int64_t>& ends) {
  uint8_t prev = 0;
  const int64_t n = static_cast<int64_t>(flags.size());
  for (int64_t j = 0; j < n; ++j) {
    const uint8_t f = flags[j];
    if (f && !prev) starts.push_back(j);
    if (!f && prev) ends.push_back(j + end_offset);
    prev = f;
  }
  // A run still open at the last flag is closed at n, so starts and ends always come out equally
  // many.
  if (prev) ends.push_back(n + end_offset);
}

// Expects the kept periods ascending and not overlapping, as periods_of produces them, and fills
// the gaps between them with prev_end starting at 0.
RunResult gaps_around(std::vector<Period> kept, int64_t N) {
  RunResult r;
  r.kept = std::move(kept);
  int64_t prev_end = 0;
  for (const Period& p : r.kept) {
    r.total += p.length;
    if (p.start - prev_end > 0) r.gaps.push_back({prev_end, p.start, p.start - prev_end});
    prev_end = p.end;
  }
  if (N - prev_end > 0) r.gaps.push_back({prev_end, N, N - prev_end});
  return r;
}

}  // namespace detail

namespace {
std::vector<uint8_t> equal_flags(std::span<const double> s, double c, double tol) {
  std::vector<uint8_t> flags(s.size());
  // The tolerance is inclusive, and a NaN sample is never equal.
  for (std::size_t i = 0; i < s.size(); ++i) flags[i] = std::abs(s[i] - c) <= tol;
  return flags;
}

std::vector<Period> periods_of(const std::vector<uint8_t>& flags, int64_t end_offset) {
  std::vector<int64_t> starts, ends;
  detail::flag_edges(flags, end_offset, starts, ends);
  std::vector<Period> out;
  out.reserve(starts.size());
  for (std::size_t k = 0; k < starts.size() && k < ends.size(); ++k)
    out.push_back({starts[k], ends[k], ends[k] - starts[k]});
  return out;
}
}  // namespace

RunResult equal_index_v5(std::span<const double> s, double c, double length_threshold,
                         double const_threshold) {
  std::vector<Period> kept;
  for (const Period& p : periods_of(equal_flags(s, c, const_threshold), 0))
    if (static_cast<double>(p.length) >= length_threshold) kept.push_back(p);
  return detail::gaps_around(std::move(kept), static_cast<int64_t>(s.size()));
}

RunResult const_index_v5(std::span<const double> U, double length_threshold, double a_small_value) {
  const int64_t N = static_cast<int64_t>(U.size());
  std::vector<uint8_t> flags(N > 1 ? N - 1 : 0);
  // Flag i covers the step from U[i] to U[i+1]. With end_offset 1, U = 1,1,1,2 gives flags 1,1,0
  // and the period [0, 3), which is three samples.
  for (int64_t i = 0; i + 1 < N; ++i) flags[i] = std::abs(U[i + 1] - U[i]) <= a_small_value;

  std::vector<int64_t> starts, ends;
  detail::flag_edges(flags, 1, starts, ends);
  check(starts.size() == ends.size(), "Error at const_index, NO. 002.");
  for (std::size_t k = 0; k < starts.size(); ++k)
    check(starts[k] < ends[k], "Error at const_index, NO. 003.");

  // Short candidates are removed by clearing their flags and detecting again.
  for (std::size_t k = 0; k < starts.size(); ++k)
    if (static_cast<double>(ends[k] - starts[k]) < length_threshold)
      std::fill(flags.begin() + starts[k], flags.begin() + (ends[k] - 1), uint8_t{0});
  RunResult r = detail::gaps_around(periods_of(flags, 1), N);

  if (!r.gaps.empty()) {
    int64_t gap_total = 0;
    for (const Period& g : r.gaps) gap_total += g.length;
    // The kept periods and the gaps must cover all N samples with no overlap.
    check(gap_total + r.total == N, "Error at const_index, NO. 004.");
  } else {
    check(r.total == N, "Error at const_index, NO. 005.");
  }
  return r;
}

// There is no length filter, so single samples are kept as runs.
RunResult equal_index_v3(std::span<const double> a, double num, double a_small_value) {
  return detail::gaps_around(periods_of(equal_flags(a, num, a_small_value), 0),
                             static_cast<int64_t>(a.size()));
}

// ---- windows, resampling, smoothing, NaN fill --------------------------------

Windows get_subN_start_end_array(int64_t N, int64_t nperseg, double overlap_ratio) {
  if (nperseg < 1) throw ValueError("nperseg must be at least 1, got " + std::to_string(nperseg));
  if (nperseg >= N) return {{0}, {N}};
  double ratio = overlap_ratio;
  // A negative or NaN ratio fails the comparison and becomes 0.
  if (!(ratio > 0.0)) ratio = 0.0;  // NaN too
  if (ratio > 0.99) ratio = 0.99;
  int64_t noverlap = static_cast<int64_t>(numeric::rint(ratio * static_cast<double>(nperseg)));
  // A full overlap would never advance; keep one new sample per window.
  noverlap = std::min(noverlap, nperseg - 1);
  const double quotient =
      static_cast<double>(N - nperseg) / static_cast<double>(nperseg - noverlap);
  // For N = 10, nperseg = 4 and ratio 0.5: noverlap = 2, quotient = 6 / 2 = 3 and num = 4.
  // Linspace over 0 .. 6 gives the windows [0,4), [2,6), [4,8) and [6,10).
  const int64_t num = static_cast<int64_t>(std::ceil(quotient)) + 1;
  const std::vector<double> starts = numeric::linspace(0.0, static_cast<double>(N - nperseg), num);
  Windows w;
  w.n_start.resize(num);
  w.n_end.resize(num);
  for (int64_t k = 0; k < num; ++k) {
    // The flooring keeps every window inside [0, N), and the last window always ends at N.
    w.n_start[k] = static_cast<int64_t>(std::floor(starts[k]));
    w.n_end[k] = w.n_start[k] + nperseg;
  }
  return w;
}

std::vector<double> moving_average(std::span<const double> a, int64_t n) {
  if (n < 1) throw ValueError("n must be at least 1");
  const int64_t len = static_cast<int64_t>(a.size());
  if (n > len) return {};
  std::vector<double> c(a.size());
  double running = 0.0;
  for (int64_t j = 0; j < len; ++j) {
    running += a[j];
    c[j] = running;
  }
  std::vector<double> out(len - n + 1);
  out[0] = c[n - 1] / static_cast<double>(n);
  // Each window sum is a difference of prefix sums. For a = 1,2,3,4 and n = 3: c = 1,3,6,10, so
  // the output is 6/3 = 2 and (10 - 1)/3 = 3.
  for (int64_t j = n; j < len; ++j) out[j - n + 1] = (c[j] - c[j - n]) / static_cast<double>(n);
  return out;
}

void nan_forward_fill_1d_inplace(std::span<double> arr) {
  const std::size_t n = arr.size();
  std::size_t first_valid = n;
  bool any_nan = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::isnan(arr[i])) {
      any_nan = true;
    } else if (first_valid == n) {
      first_valid = i;
    }
  }
  // A series with no NaN is left untouched, infinities included.
  if (!any_nan) return;
  if (first_valid == n) {
    std::fill(arr.begin(), arr.end(), 0.0);
    return;
  }
  // Walking forward reads each source before any later position is written,
  // which matches gathering all values first.
  double last = arr[first_valid];
  // Starting from the first valid value, NaN,2,NaN becomes 2,2,2.
  for (std::size_t i = 0; i < n; ++i) {
    if (std::isnan(arr[i]))
      arr[i] = last;
    else
      last = arr[i];
  }
}

}  // namespace loopsense::utilities
