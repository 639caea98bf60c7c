#pragma once
// Largest and smallest value of each window of a grid whose starts and ends
// both ascend, in one pass over the samples (a monotonic queue per extreme).
// Same values as np.max / np.min of each window: a window holding a NaN gets
// NaN. The samples come from a callable, so a derived series (SP - PV, say)
// need not be stored; the queues hold at most one window and one step.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "loopsense/core/errors.hpp"

namespace loopsense::numeric {

struct WindowExtrema {
  std::vector<double> max;
  std::vector<double> min;
};

namespace detail {
// A queue of (index, value) pairs in a ring of fixed capacity.
class ExtremeQueue {
 public:
  explicit ExtremeQueue(std::size_t capacity) : idx_(capacity), val_(capacity) {}
  bool empty() const { return size_ == 0; }
  int64_t front_index() const { return idx_[head_]; }
  double front_value() const { return val_[head_]; }
  double back_value() const { return val_[slot(size_ - 1)]; }
  void pop_front() {
    head_ = slot(1);
    --size_;
  }
  void pop_back() { --size_; }
  void push_back(int64_t i, double v) {
    const std::size_t s = slot(size_);
    idx_[s] = i;
    val_[s] = v;
    ++size_;
  }

 private:
  std::size_t slot(std::size_t k) const {
    const std::size_t s = head_ + k;
    return s >= idx_.size() ? s - idx_.size() : s;
  }
  std::vector<int64_t> idx_;
  std::vector<double> val_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};
}  // namespace detail

// Windows [starts[k], ends[k]): non-empty, starts and ends non-decreasing
// (AssertionError otherwise). value_at(i) gives sample i, each asked once.
template <class ValueAt>
WindowExtrema window_extrema_by(ValueAt value_at, std::span<const int64_t> starts, std::span<const int64_t> ends) {
  check(starts.size() == ends.size(), "window starts and ends differ in number");
  const std::size_t K = starts.size();
  WindowExtrema r;
  r.max.resize(K);
  r.min.resize(K);
  if (K == 0) return r;
  // Before the front is trimmed the queues span at most from the previous
  // start to the current end.
  int64_t span = ends[0] - starts[0];
  for (std::size_t k = 1; k < K; ++k) span = std::max(span, ends[k] - starts[k - 1]);
  detail::ExtremeQueue hi(static_cast<std::size_t>(span) + 1), lo(static_cast<std::size_t>(span) + 1);
  std::vector<int64_t> nan_at;  // positions of NaN samples not yet left behind
  std::size_t nan_front = 0;
  int64_t pushed = starts[0];
  for (std::size_t k = 0; k < K; ++k) {
    const int64_t s = starts[k];
    const int64_t e = ends[k];
    check(s < e && (k == 0 || (s >= starts[k - 1] && e >= ends[k - 1])), "windows must ascend");
    pushed = std::max(pushed, s);
    for (; pushed < e; ++pushed) {
      const double v = value_at(pushed);
      if (std::isnan(v)) {
        nan_at.push_back(pushed);
        continue;
      }
      while (!hi.empty() && hi.back_value() <= v) hi.pop_back();
      hi.push_back(pushed, v);
      while (!lo.empty() && lo.back_value() >= v) lo.pop_back();
      lo.push_back(pushed, v);
    }
    while (!hi.empty() && hi.front_index() < s) hi.pop_front();
    while (!lo.empty() && lo.front_index() < s) lo.pop_front();
    while (nan_front < nan_at.size() && nan_at[nan_front] < s) ++nan_front;
    if (nan_front < nan_at.size()) {
      r.max[k] = r.min[k] = std::numeric_limits<double>::quiet_NaN();
    } else {
      r.max[k] = hi.front_value();
      r.min[k] = lo.front_value();
    }
  }
  return r;
}

inline WindowExtrema window_extrema(std::span<const double> x, std::span<const int64_t> starts,
                                    std::span<const int64_t> ends) {
  for (std::size_t k = 0; k < starts.size(); ++k)
    check(0 <= starts[k] && ends[k] <= static_cast<int64_t>(x.size()), "window outside the series");
  return window_extrema_by([x](int64_t i) { return x[i]; }, starts, ends);
}

}  // namespace loopsense::numeric
