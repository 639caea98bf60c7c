#include "loopsense/swingscan.hpp"
#include "loopsense/utilities.hpp"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <limits>
#include <numeric>
#include <functional>
#include <string>

#include "loopsense/core/errors.hpp"
#include "loopsense/core/pyhelpers.hpp"
#include "loopsense/numeric/basic.hpp"
#include "loopsense/numeric/detrend.hpp"
#include "loopsense/numeric/fft.hpp"
#include "loopsense/numeric/reduce.hpp"

namespace loopsense::swingscan {

namespace {

// np.argmax over positions lo .. hi - 1 of value(x): the first largest, or
// the first NaN when there is one.
template <class F>
int64_t first_argmax(int64_t lo, int64_t hi, F value) {
  int64_t best = lo;
  double best_value = value(lo);
  if (std::isnan(best_value)) return lo;
  for (int64_t x = lo + 1; x < hi; ++x) {
    const double v = value(x);
    if (std::isnan(v)) return x;
    if (v > best_value) {
      best_value = v;
      best = x;
    }
  }
  return best;
}

void check_search_band(int64_t lo, int64_t hi, int64_t last_bin) {
  if (hi <= lo) throw ValueError("attempt to get argmax of an empty sequence");
  if (lo < 0 || hi > last_bin + 1)
    throw IndexError("peak band " + std::to_string(lo) + " .. " + std::to_string(hi) +
                     " lies outside the spectrum's bins 0 .. " + std::to_string(last_bin));
}

int64_t peak_bin(std::span<const double> a, int64_t lo, int64_t hi) {
  return first_argmax(lo, hi, [&](int64_t x) { return a[x]; });
}

// np.argmax fed consecutive runs of positions, in order: the same answer as
// first_argmax over all of them.
class RunningArgmax {
 public:
  template <class F>
  void take(int64_t from, int64_t to, F value) {
    if (settled_ || from >= to) return;
    // Locals, so that the loop keeps them in registers.
    int64_t best = best_;
    double best_value = best_value_;
    bool settled = false;
    int64_t x = from;
    if (best < 0) {
      best = x;
      best_value = value(x);
      settled = std::isnan(best_value);
      ++x;
    }
    for (; x < to && !settled; ++x) {
      const double v = value(x);
      if (std::isnan(v)) {
        best = x;
        settled = true;
      } else if (v > best_value) {
        best_value = v;
        best = x;
      }
    }
    best_ = best;
    best_value_ = best_value;
    settled_ = settled;
  }
  int64_t best() const { return best_; }

 private:
  int64_t best_ = -1;
  double best_value_ = 0.0;
  bool settled_ = false;
};

// The weighted position of the peak pair that starts at x.
double pair_position(std::span<const double> a, int64_t x) {
  const double wa = a[x];
  const double wb = a[x + 1];
  if (wa + wb < 1e-06) return static_cast<double>(x);
  return (static_cast<double>(x) * wa + static_cast<double>(x + 1) * wb) / (wa + wb);
}

double fractional_peak(std::span<const double> a, int64_t lo, int64_t hi) {
  return pair_position(a, first_argmax(lo, hi, [&](int64_t k) { return a[k] + a[k + 1]; }));
}

// max(x) - min(x) < limit, as NumPy's max and min would decide it (a NaN
// makes the difference NaN, so the answer false). Stops as soon as the answer
// is known; x must not be empty.
bool spans_less_than(std::span<const double> x, double limit) {
  double lo = x[0];
  double hi = x[0];
  for (const double v : x) {
    if (v < lo)
      lo = v;
    else if (v > hi)
      hi = v;
    else if (v != v)
      return false;
    else
      continue;
    if (!(hi - lo < limit)) return false;
  }
  return hi - lo < limit;
}

// |re + i im|; hypot only where the squares would overflow or lose precision.
inline double magnitude(double re, double im) {
  const double s = re * re + im * im;
  if (s >= DBL_MIN && s <= DBL_MAX) return std::sqrt(s);
  return std::hypot(re, im);
}

// The peak fields of a result that has no peak to report (flat series or a
// band without a bin).
void set_no_peak(SpectrumResult& out) {
  out.fn0 = 1;
  out.peak0_energy_pct = 0.0;
  out.peak0_energy_pct2 = 0.0;
  out.freq0 = 1.0;
  out.peak0_abs = 0.0;
  out.T_hat = 0;
  out.fn0_float = 1.0;
  out.fn0_float_energy_pct = 0.0;
  out.fnx_list.clear();
  out.fnx_energy_pct_list.clear();
  out.has_peak = false;
}

}  // namespace

// ---- spectrum and peak search -----------------------------------------------

int64_t arg_peak2(std::span<const double> yfft_abs, std::optional<int64_t> fn_low,
                  std::optional<int64_t> fn_high) {
  const int64_t last = static_cast<int64_t>(yfft_abs.size()) - 1;
  const int64_t lo = fn_low.value_or(1);
  const int64_t hi = fn_high.value_or(last);
  check_search_band(lo, hi, last);
  return peak_bin(yfft_abs, lo, hi);
}

double arg_peak1(std::span<const double> yfft_abs, int64_t fn_low, std::optional<int64_t> fn_high) {
  const int64_t last = static_cast<int64_t>(yfft_abs.size()) - 1;
  const int64_t hi = fn_high.value_or(last);
  // The pair at the band's last position reaches one bin further.
  check_search_band(fn_low, hi, last - 1);
  return fractional_peak(yfft_abs, fn_low, hi);
}

std::pair<std::vector<int64_t>, std::vector<int64_t>> get_fn_start_end_list(int64_t fn_low,
                                                                            int64_t fn_high) {
  if (fn_low < 1) throw ValueError("fn_low must be at least 1, got " + std::to_string(fn_low));
  std::vector<int64_t> starts;
  std::vector<int64_t> ends;
  int64_t fn_end = fn_high;
  while (true) {
    // ceil(fn_end / 2) for any sign, in integers.
    const int64_t fn_start = -floordiv(-fn_end, 2);
    ends.push_back(fn_end);
    if (fn_start <= fn_low) {
      starts.push_back(fn_low);
      break;
    }
    starts.push_back(fn_start);
    fn_end = fn_start;
  }
  return {std::move(starts), std::move(ends)};
}

namespace {

// fft_and_find_peak. Without keep_arrays, out.freqs and out.yfft are left as
// they fall (stale frequencies, unscaled terms) and only the peak fields and
// magnitudes are filled: the scoring reads nothing else, and on a long
// segment writing those two arrays is a pass through memory each.
void spectrum(std::span<const double> y, const Value& sampling_time, std::optional<int64_t> fn_low,
              std::optional<int64_t> fn_high, bool resample_flag, SpectrumResult& out,
              bool keep_arrays) {
  if (y.empty()) throw ValueError("zero-size array to reduction operation maximum which has no identity");
  const int64_t len = static_cast<int64_t>(y.size());
  const int64_t rt = resample_flag ? std::max<int64_t>(len / 1000, 1) : 1;

  std::span<const double> decimated = y;
  thread_local std::vector<double> decimation_buffer;
  if (rt > 1) {
    decimation_buffer.resize(static_cast<std::size_t>((len + rt - 1) / rt));
    for (int64_t i = 0, k = 0; i < len; i += rt, ++k) decimation_buffer[k] = y[i];
    decimated = decimation_buffer;
  }
  numeric::detrend(decimated, out.y_detrend, numeric::DetrendType::linear);
  const int64_t n = static_cast<int64_t>(out.y_detrend.size());
  const int64_t n_fft = n / 2 + 1;

  out.sampling_time = sampling_time;
  out.resampling_time = rt;
  out.fn_low = fn_low;
  out.fn_high = fn_high;
  // rfftfreq(n, rt): the reciprocal first, then times the bin number.
  const double step = 1.0 / static_cast<double>(n * rt);
  if (keep_arrays) {
    out.freqs.resize(n_fft);
    for (int64_t k = 0; k < n_fft; ++k) out.freqs[k] = static_cast<double>(k) * step;
  }

  if (spans_less_than(out.y_detrend, 1e-05)) {
    out.yfft.assign(n_fft, {0.0, 0.0});
    out.yfft_abs.assign(n_fft, 0.0);
    out.yfft[0] = {std::abs(out.y_detrend[0]), 0.0};
    out.yfft_abs[0] = std::abs(out.y_detrend[0]);
    out.total_energy = 1.0;
    set_no_peak(out);
    out.flat = true;
    return;
  }
  out.flat = false;

  numeric::rfft(out.y_detrend, out.yfft);
  const double scale = 1.0 / static_cast<double>(n);
  out.yfft_abs.resize(n_fft);
  // The energy of bins 1 .. n_fft - 1 is summed as np.sum sums an array:
  // pairwise within blocks of 8192 squares, the block sums in order. The
  // squares of one block at a time stay in a small buffer.
  constexpr int64_t block = 8192;
  thread_local std::array<double, block> squares;
  double total = 0.0;
  auto take_bin = [&](int64_t k) {
    auto& c = out.yfft[k];
    const double re = c.real() * scale;
    const double im = c.imag() * scale;
    if (keep_arrays) c = {re, im};
    out.yfft_abs[k] = magnitude(re, im);
  };
  // The band does not depend on the spectrum, so both peak searches run
  // block by block behind the magnitudes, while those are still in cache:
  // on a long series a separate pass for each would read them from memory.
  const int64_t lo = fn_low.value_or(1);
  const int64_t hi = fn_high.value_or(n_fft - 1);
  const bool searched = lo >= 1 && hi <= n_fft - 1 && lo < hi;
  RunningArgmax bin_search;   // over mag[x], x in lo .. hi - 1
  RunningArgmax pair_search;  // over mag[x] + mag[x + 1], x in lo .. hi - 1
  int64_t bin_next = lo;
  int64_t pair_next = lo;
  const std::span<const double> mag = out.yfft_abs;
  take_bin(0);
  for (int64_t first = 1; first < n_fft; first += block) {
    const int64_t count = std::min(block, n_fft - first);
    for (int64_t i = 0; i < count; ++i) {
      take_bin(first + i);
      squares[i] = out.yfft_abs[first + i] * out.yfft_abs[first + i];
    }
    total += numeric::pairwise_sum(squares.data(), static_cast<std::size_t>(count));
    if (searched) {
      const int64_t done = first + count;  // magnitudes 0 .. done - 1 are known
      const int64_t bin_stop = std::min(hi, done);
      bin_search.take(bin_next, bin_stop, [&](int64_t x) { return mag[x]; });
      bin_next = std::max(bin_next, bin_stop);
      const int64_t pair_stop = std::min(hi, done - 1);
      pair_search.take(pair_next, pair_stop, [&](int64_t x) { return mag[x] + mag[x + 1]; });
      pair_next = std::max(pair_next, pair_stop);
    }
  }
  out.total_energy = total;

  out.fn_low = lo;
  out.fn_high = hi;
  if (lo < 1 || hi > n_fft - 1)
    throw IndexError("peak band " + std::to_string(lo) + " .. " + std::to_string(hi) +
                     " lies outside the spectrum's bins 1 .. " + std::to_string(n_fft - 1));
  if (hi <= lo) {
    set_no_peak(out);
    return;
  }
  out.has_peak = true;

  auto share = [&](int64_t bin) { return mag[bin] * mag[bin] / total * 100.0; };

  const int64_t fn0 = bin_search.best();
  out.fn0 = fn0;
  out.peak0_energy_pct = share(fn0);
  out.freq0 = static_cast<double>(fn0) * step;  // freqs[fn0]
  out.peak0_abs = mag[fn0];
  out.T_hat = trunc_to_int(1.0 / out.freq0);

  out.fn0_float = pair_position(mag, pair_search.best());
  const int64_t f_floor = trunc_to_int(std::floor(out.fn0_float));
  const int64_t f_ceil = trunc_to_int(std::ceil(out.fn0_float));
  out.fn0_float_energy_pct =
      (mag[f_floor] * mag[f_floor] + mag[f_ceil] * mag[f_ceil]) / total * 100.0;

  // Noise floor: the weakest bin within three of the peak.
  static constexpr std::array<int64_t, 6> noise_offsets{-3, -2, -1, 1, 2, 3};
  double noise_abs = 0.0;
  bool noise_set = false;
  for (const int64_t off : noise_offsets) {
    const int64_t b = fn0 + off;
    if (b < lo || b > hi) continue;
    if (!noise_set || mag[b] < noise_abs) {
      noise_abs = mag[b];
      noise_set = true;
    }
  }

  // Neighbour candidates by falling magnitude, equal ones in offset order.
  static constexpr std::array<int64_t, 4> neighbour_offsets{-2, -1, 1, 2};
  std::array<int64_t, 4> tops{};
  std::size_t count = 0;
  for (const int64_t off : neighbour_offsets) {
    const int64_t b = fn0 + off;
    if (b < lo || b > hi) continue;
    std::size_t pos = count++;
    while (pos > 0 && mag[b] > mag[tops[pos - 1]]) {
      tops[pos] = tops[pos - 1];
      --pos;
    }
    tops[pos] = b;
  }

  out.fnx_list.clear();
  out.fnx_list.push_back(fn0);
  const double peak_abs = out.peak0_abs;
  for (std::size_t i = 0; i < std::min<std::size_t>(count, 2); ++i) {
    const double m = mag[tops[i]];
    if (m >= 0.5 * peak_abs && m >= 4.0 * noise_abs) out.fnx_list.push_back(tops[i]);
  }
  out.fnx_energy_pct_list.clear();
  double clustered = 0.0;
  for (const int64_t b : out.fnx_list) {
    const double pct = share(b);
    out.fnx_energy_pct_list.push_back(pct);
    clustered += pct;
  }
  out.peak0_energy_pct2 = clustered;
}

}  // namespace

void fft_and_find_peak(std::span<const double> y, const Value& sampling_time,
                       std::optional<int64_t> fn_low, std::optional<int64_t> fn_high,
                       bool resample_flag, SpectrumResult& out) {
  spectrum(y, sampling_time, fn_low, fn_high, resample_flag, out, true);
}

SpectrumResult fft_and_find_peak(std::span<const double> y, const Value& sampling_time,
                                 std::optional<int64_t> fn_low, std::optional<int64_t> fn_high,
                                 bool resample_flag) {
  SpectrumResult out;
  fft_and_find_peak(y, sampling_time, fn_low, fn_high, resample_flag, out);
  return out;
}

// ---- peak score and frame score ---------------------------------------------

PeakScore get_peak_score(double fn0, double energy_pct) {
  static constexpr std::array<double, 10> bins{1, 2, 3, 4, 5, 6, 7, 12, 20, 40};
  static constexpr std::array<double, 10> pct_bound_A{100, 95, 85, 60, 55, 52, 50, 50, 50, 50};
  static constexpr std::array<double, 10> pct_bound_B{100, 100, 100, 95, 90, 90, 90, 90, 90, 90};
  PeakScore r;
  r.rangeL = numeric::interp(fn0, bins, pct_bound_A);
  r.rangeH = numeric::interp(fn0, bins, pct_bound_B);
  const std::array<double, 2> xp{r.rangeL, r.rangeH};
  static constexpr std::array<double, 2> fp{100.0, 1.0};
  r.score = numeric::interp(energy_pct, xp, fp);
  return r;
}

namespace {

// get_oscillation_score_v12; keep_arrays as for spectrum().
FrameScore score_frame(const FrameRequest& d, FrameWorkspace& workspace, bool keep_arrays) {
  FrameScore r;
  if (d.data.empty()) throw ValueError("zero-size array to reduction operation maximum which has no identity");
  if (d.data_spread ? *d.data_spread < 1e-05 : spans_less_than(d.data, 1e-05)) {
    r.constant = true;
    return r;
  }
  SpectrumResult& fft1 = workspace.fft1;
  spectrum(d.data, d.sampling_time, d.fn_low, d.fn_high, d.auto_resample, fft1, keep_arrays);
  const SpectrumResult* chosen = &fft1;

  const double f = fft1.fn0_float;
  const double p = fft1.fn0_float_energy_pct;
  if (f < 10 && p >= 30 && std::abs(f - numeric::rint(f)) > 0.1) {
    const double n = static_cast<double>(d.data.size());
    const double whole = std::floor(f);
    const int64_t cut = trunc_to_int(numeric::rint((f - whole) * (n / whole)));
    SpectrumResult& fft2 = workspace.fft2;
    spectrum(d.data.subspan(static_cast<std::size_t>(cut)), d.sampling_time, d.fn_low, d.fn_high,
             d.auto_resample, fft2, keep_arrays);
    r.fft2_taken = true;
    r.truncate_length = cut;
    if (fft2.peak0_energy_pct > fft1.peak0_energy_pct) {
      chosen = &fft2;
      r.truncate_flag = true;
    }
  }
  const SpectrumResult& fft = *chosen;
  const double fn0 = static_cast<double>(fft.fn0);
  r.multi_peak_score = get_peak_score(fn0, fft.peak0_energy_pct2).score;
  r.single_peak_score = get_peak_score(fn0, fft.peak0_energy_pct).score;
  r.score = r.multi_peak_score;
  r.T_hat = fft.T_hat;
  return r;
}

}  // namespace

FrameScore get_oscillation_score_v12(const FrameRequest& d, FrameWorkspace& workspace) {
  return score_frame(d, workspace, true);
}

// ---- frame grid and segment detection ---------------------------------------

namespace {

struct FrameLength {
  int64_t length;
  double overlap_ratio;
  int64_t fn_low;
  int64_t fn_high;
};

constexpr std::array<FrameLength, 5> frame_lengths{{{1024, 0.0, 7, 170},
                                                    {2048, 0.1, 7, 14},
                                                    {4096, 0.5, 7, 14},
                                                    {8192, 0.7, 7, 14},
                                                    {16384, 0.85, 7, 14}}};

}  // namespace

std::vector<FrameRow> get_empty_oscl_mtx(int64_t N) {
  std::vector<FrameRow> rows;
  for (const auto& fl : frame_lengths) {
    if (N <= fl.length) continue;
    const auto w = utilities::get_subN_start_end_array(N, fl.length, fl.overlap_ratio);
    for (std::size_t i = 0; i < w.n_start.size(); ++i)
      rows.push_back({w.n_start[i], w.n_end[i], fl.fn_low, fl.fn_high, 100, std::nullopt});
  }
  rows.push_back({0, N, 4, std::nullopt, 100, std::nullopt});
  return rows;
}

namespace {

// Where a segment's per-sample scores go, in order from its first sample:
// into an array of the segment's length, or onto the end of a record's array
// that is built up period by period. The latter writes every sample once;
// an array made at full length would first be filled with zeros, which on a
// week of samples is a pass through memory of its own.
class ScoreSink {
 public:
  explicit ScoreSink(std::span<int64_t> fixed) : fixed_(fixed), n_(static_cast<int64_t>(fixed.size())) {}
  ScoreSink(IntArray& grown, int64_t n) : grown_(&grown), n_(n) {}

  int64_t size() const { return n_; }

  void put(int64_t count, int64_t value) {
    if (count <= 0) return;
    if (grown_)
      grown_->insert(grown_->end(), static_cast<std::size_t>(count), value);
    else
      std::fill_n(fixed_.begin() + written_, count, value);
    written_ += count;
  }

 private:
  std::span<int64_t> fixed_;
  IntArray* grown_ = nullptr;
  int64_t n_ = 0;
  int64_t written_ = 0;
};

// condense_rows, also giving the sum of the scores it writes.
FrameRow condense(const std::vector<FrameRow>& rows, ScoreSink& score_array, int64_t& total) {
  check(!rows.empty(), "the frame grid has no row");
  const int64_t n = score_array.size();
  std::vector<std::size_t> candidates;
  candidates.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].score < 100) candidates.push_back(i);
  std::stable_sort(candidates.begin(), candidates.end(),
                   [&](std::size_t a, std::size_t b) { return rows[a].score < rows[b].score; });

  // Each sample gets the lowest score of the candidate rows that cover it
  // (as painting the rows from the highest score down would leave it), 100
  // where none does. A sweep over the row edges writes every sample once.
  struct Edge {
    int64_t pos;
    int64_t score;
    bool opens;
  };
  std::vector<Edge> edges;
  edges.reserve(2 * candidates.size());
  for (const std::size_t i : candidates) {
    const FrameRow& row = rows[i];
    check(0 <= row.n_start && row.n_start <= row.n_end && row.n_end <= n, "frame row outside the segment");
    edges.push_back({row.n_start, row.score, true});
    edges.push_back({row.n_end, row.score, false});
  }
  std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.pos < b.pos; });
  // The scores of the rows covering the current position: a min-heap, with
  // closed rows' scores held in a second heap until they reach the top.
  std::vector<int64_t> active;
  std::vector<int64_t> closed;
  active.reserve(candidates.size());
  closed.reserve(candidates.size());
  const std::greater<int64_t> later;
  auto lowest_active = [&]() -> int64_t {
    while (!closed.empty() && active.front() == closed.front()) {
      std::pop_heap(active.begin(), active.end(), later);
      active.pop_back();
      std::pop_heap(closed.begin(), closed.end(), later);
      closed.pop_back();
    }
    return active.empty() ? 100 : active.front();
  };
  int64_t pos = 0;
  total = 0;
  for (std::size_t e = 0; e < edges.size();) {
    const int64_t next = edges[e].pos;
    const int64_t value = lowest_active();
    score_array.put(next - pos, value);
    total += value * (next - pos);
    for (; e < edges.size() && edges[e].pos == next; ++e) {
      std::vector<int64_t>& heap = edges[e].opens ? active : closed;
      heap.push_back(edges[e].score);
      std::push_heap(heap.begin(), heap.end(), later);
    }
    pos = next;
  }
  score_array.put(n - pos, 100);
  total += 100 * (n - pos);
  return candidates.empty() ? rows.back() : rows[candidates.front()];
}

// Extremes of fixed blocks of a segment, so that the range of any frame costs
// two partial blocks and a walk over whole ones instead of a pass over the
// frame. Only used for segments without NaN.
class BlockExtremes {
 public:
  static constexpr int64_t block = 256;

  // False when x holds a NaN; the extremes are then not to be used.
  bool build(std::span<const double> x) {
    x_ = x;
    const std::size_t nb = (x.size() + block - 1) / block;
    lo_.resize(nb);
    hi_.resize(nb);
    bool nan = false;
    for (std::size_t b = 0; b < nb; ++b) {
      const auto part = x.subspan(b * block, std::min<std::size_t>(block, x.size() - b * block));
      double lo = part[0];
      double hi = part[0];
      for (const double v : part) {
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
        nan |= v != v;
      }
      lo_[b] = lo;
      hi_[b] = hi;
    }
    return !nan;
  }

  double spread(int64_t start, int64_t end) const {
    double lo = x_[start];
    double hi = x_[start];
    auto take = [&](double l, double h) {
      lo = std::min(lo, l);
      hi = std::max(hi, h);
    };
    const int64_t first_full = (start + block - 1) / block;
    const int64_t last_full = end / block;  // blocks [first_full, last_full) lie inside
    if (first_full >= last_full) {
      for (int64_t i = start; i < end; ++i) take(x_[i], x_[i]);
      return hi - lo;
    }
    for (int64_t i = start; i < first_full * block; ++i) take(x_[i], x_[i]);
    for (int64_t b = first_full; b < last_full; ++b) take(lo_[b], hi_[b]);
    for (int64_t i = last_full * block; i < end; ++i) take(x_[i], x_[i]);
    return hi - lo;
  }

 private:
  std::span<const double> x_;
  std::vector<double> lo_, hi_;
};

// Everything a segment detection reuses from one segment to the next.
struct DetectionWorkspace {
  FrameWorkspace whole;   // buffers of the segment's length
  FrameWorkspace frames;  // buffers of about 1024 points
  BlockExtremes extremes;
  std::vector<std::size_t> frame_order;
};

struct Detection {
  FrameRow top;
  int64_t total = 0;  // sum of the per-sample scores
};

// The segment detection writing its per-sample scores into score_array
// (as long as XV).
Detection detect_segment(std::span<const double> XV, ScoreSink& score_array,
                         DetectionWorkspace& ws) {
  const int64_t N = static_cast<int64_t>(XV.size());
  if (N == 0) throw ValueError("zero-size array to reduction operation maximum which has no identity");
  if (N < 1024 || spans_less_than(XV, 1e-05)) {
    score_array.put(N, 100);
    return {{0, N, 4, 30, 100, N}, 100 * N};
  }

  const bool hints = ws.extremes.build(XV);
  std::vector<FrameRow> rows = get_empty_oscl_mtx(N);
  auto score_row = [&](FrameRow& row, bool auto_resample, FrameWorkspace& buffers) {
    FrameRequest req;
    req.data = XV.subspan(static_cast<std::size_t>(row.n_start),
                          static_cast<std::size_t>(row.n_end - row.n_start));
    req.fn_low = row.fn_low;
    req.fn_high = row.fn_high;
    req.start_index = row.n_start;
    req.end_index = row.n_end;
    req.auto_resample = auto_resample;
    if (hints) req.data_spread = ws.extremes.spread(row.n_start, row.n_end);
    const FrameScore fs = score_frame(req, buffers, false);
    row.score = trunc_to_int(numeric::rint(fs.score));
    row.T_hat = fs.T_hat;
  };
  // The whole segment first, undecimated; then the frames by where they
  // start, whatever their length. Each frame is scored on its own, so the
  // order leaves the scores as they are, but going along the segment once
  // keeps the samples that overlapping frames share in cache; taken length by
  // length, a long segment would be read from memory once per frame length.
  score_row(rows.back(), false, ws.whole);
  std::vector<std::size_t>& order = ws.frame_order;
  order.resize(rows.size() - 1);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return rows[a].n_start < rows[b].n_start;
  });
  for (const std::size_t i : order) score_row(rows[i], true, ws.frames);

  Detection d;
  d.top = condense(rows, score_array, d.total);
  return d;
}

}  // namespace

SegmentResult oscillation_detection_v12(std::span<const double> XV) {
  SegmentResult out;
  out.score_array.reserve(XV.size());
  ScoreSink sink(out.score_array, static_cast<int64_t>(XV.size()));
  DetectionWorkspace ws;
  out.top_oscl_mtx = detect_segment(XV, sink, ws).top;
  return out;
}

namespace detail {

FrameRow condense_rows(const std::vector<FrameRow>& rows, std::span<int64_t> score_array) {
  int64_t total = 0;
  ScoreSink sink(score_array);
  return condense(rows, sink, total);
}

}  // namespace detail

// ---- oscillation task ---------------------------------------------------------

namespace detail {

std::string period_text(int64_t seconds) {
  if (seconds < 60) return std::to_string(seconds) + "sec";
  int64_t m = floordiv(seconds, 60);
  const int64_t s = pymod(seconds, 60);
  if (seconds < 3600) return std::to_string(m) + "min" + std::to_string(s) + "sec";
  const int64_t h = floordiv(m, 60);
  m = pymod(m, 60);
  return std::to_string(h) + "h" + std::to_string(m) + "min" + std::to_string(s) + "sec";
}

std::pair<std::string, std::string> oscillation_messages(double loop_score, int64_t seconds) {
  if (loop_score < 70) {
    const std::string text = period_text(seconds);
    return {"回路存在严重振荡，典型振荡周期约为" + text + "。",
            "The loop is severely oscillating, with a typical oscillation period of about " + text + ". "};
  }
  if (loop_score < 90) {
    const std::string text = period_text(seconds);
    return {"回路存在振荡，典型振荡周期约为" + text + "。",
            "The loop is oscillating, with a typical oscillation period of about " + text + ". "};
  }
  return {"", ""};
}

}  // namespace detail

namespace {

// One signal's findings over the record.
struct SignalRecord {
  const char* name;
  std::span<const double> x;
  std::shared_ptr<IntArray> score_array;
  int64_t typical_period = 0;
  double score = 0.0;
  double best_period_score = 0.0;  // lowest mean score of a load period so far
  bool has_period = false;
  int64_t total = 0;  // sum and count of the load-period scores
  int64_t count = 0;
};

template <class T>
utilities::RunResult load_periods(std::span<const T> s) {
  return utilities::equal_index_v6(s, 1.0);
}

TaskResult task_19_v2_impl(std::span<const double> SP, std::span<const double> OP,
                           std::span<const double> PV, const Value& loop_state_array) {
  const std::size_t N = PV.size();
  utilities::RunResult runs;
  if (loop_state_array.is_int_array())
    runs = load_periods(std::span<const int64_t>(loop_state_array.int_array()));
  else if (loop_state_array.is_float_array())
    runs = load_periods(std::span<const double>(loop_state_array.float_array()));
  else
    throw TypeError(argument_type_message("loop_state_array", "numpy.ndarray", loop_state_array));
  check(!runs.kept.empty());
  // Segments are cut from the signals at the load periods' positions.
  if (loop_state_array.size() != N || SP.size() != N || OP.size() != N)
    throw ValueError("SP, OP, PV and loop_state_array must be equally long");

  // Load periods come in order and apart, so each score array can be built
  // from its start, zeros only in the gaps. Should they ever not, the arrays
  // are made at full length and written in place.
  bool in_order = true;
  int64_t reached = 0;
  for (const auto& period : runs.kept) {
    if (period.start < reached || period.length < 0) in_order = false;
    reached = period.start + period.length;
  }
  if (reached > static_cast<int64_t>(N)) in_order = false;
  auto make_scores = [&] {
    if (!in_order) return std::make_shared<IntArray>(N, 0);
    auto a = std::make_shared<IntArray>();
    a->reserve(N);
    return a;
  };
  std::array<SignalRecord, 3> records{{{"PV", PV, make_scores()},
                                       {"OP", OP, make_scores()},
                                       {"SP", SP, make_scores()}}};

  // Kept per thread: the whole-segment spectrum needs buffers of the
  // record's length, and fresh pages for them cost more than the transform.
  thread_local DetectionWorkspace ws;
  for (const auto& period : runs.kept) {
    for (auto& rec : records) {
      const auto seg = rec.x.subspan(static_cast<std::size_t>(period.start),
                                     static_cast<std::size_t>(period.length));
      IntArray& arr = *rec.score_array;
      std::optional<ScoreSink> sink;
      if (in_order) {
        arr.insert(arr.end(), static_cast<std::size_t>(period.start) - arr.size(), 0);
        sink.emplace(arr, period.length);
      } else {
        sink.emplace(std::span<int64_t>(arr.data() + period.start,
                                        static_cast<std::size_t>(period.length)));
      }
      const Detection found = detect_segment(seg, *sink, ws);
      // The typical period comes from the period that oscillates most (lowest
      // mean score), the earliest of equals, not merely from the last one.
      const double period_score =
          static_cast<double>(found.total) / static_cast<double>(period.length);
      if (!rec.has_period || period_score < rec.best_period_score) {
        rec.best_period_score = period_score;
        rec.typical_period = found.top.T_hat.value_or(0);
        rec.has_period = true;
      }
      // Every score of a load period is 1 .. 100, so these are the sum and
      // count of the positive entries of the record's array.
      rec.total += found.total;
      rec.count += period.length;
    }
  }

  for (auto& rec : records) {
    if (in_order) rec.score_array->resize(N, 0);
    rec.score = static_cast<double>(rec.total) / static_cast<double>(rec.count);
  }

  const SignalRecord* worst = &records[0];
  for (const auto& rec : records)
    if (rec.score < worst->score) worst = &rec;
  const auto [msg_cn, msg_en] = detail::oscillation_messages(worst->score, worst->typical_period);

  Dict result = utilities::task_header();
  for (const auto& rec : records) {
    const std::string name = rec.name;
    result.set(name + "_oscillation_score", rec.score);
    result.set(name + "_oscillation_score_array", Value(rec.score_array));
  }
  result.set("Typical_oscillation_period", worst->typical_period);
  result.set("LOOP_oscillation_score_array", Value(worst->score_array));
  result.set("LOOP_oscillation_score", worst->score);
  result.set("task_msg_CN", msg_cn);
  result.set("task_msg_EN", msg_en);
  return {result, Dict()};
}

}  // namespace

TaskResult Task_19_v2(std::span<const double> SP, std::span<const double> OP,
                      std::span<const double> PV, const Value& loop_state_array, Dict* d1, Dict* d2,
                      Dict* d3) {
  return utilities::booked(task_19_v2_impl(SP, OP, PV, loop_state_array), d1, d2, d3);
}

}  // namespace loopsense::swingscan
