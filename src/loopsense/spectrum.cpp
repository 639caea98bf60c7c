#include "loopsense/spectrum.hpp"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <string>

#include "loopsense/core/errors.hpp"
#include "loopsense/internal/core/pyhelpers.hpp"
#include "loopsense/internal/numeric/detrend.hpp"
#include "loopsense/numeric/fft.hpp"
#include "loopsense/internal/numeric/reduce.hpp"

namespace loopsense::spectrum {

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

// |re + i im|; hypot only where the squares would overflow or lose precision.
inline double magnitude(double re, double im) {
  const double s = re * re + im * im;
  if (s >= DBL_MIN && s <= DBL_MAX) return std::sqrt(s);
  return std::hypot(re, im);
}

// The peak fields of a result that has no peak to report (flat series or a
// band without a bin).
void set_no_peak(SpectrumPeak& out) {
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

// The spectrum of y into y_detrend, yfft and yfft_abs, its peak into out.
// With freqs given, the terms are scaled in place and the frequency axis is
// written: a whole spectrum. Without, yfft keeps the transform's unscaled
// terms as scratch: the scoring reads only the peak, and on a long segment
// writing those two arrays is a pass through memory each.
void spectrum(std::span<const double> y, std::optional<int64_t> fn_low, std::optional<int64_t> fn_high,
              bool resample_flag, SpectrumPeak& out, std::vector<double>& y_detrend,
              std::vector<std::complex<double>>& yfft, std::vector<double>& yfft_abs,
              std::vector<double>* freqs, SpectrumWorkspace& ws) {
  if (y.empty()) throw ValueError("zero-size array to reduction operation maximum which has no identity");
  const int64_t len = static_cast<int64_t>(y.size());
  const int64_t rt = resample_flag ? std::max<int64_t>(len / 1000, 1) : 1;

  std::span<const double> decimated = y;
  if (rt > 1) {
    ws.decimated.resize(static_cast<std::size_t>((len + rt - 1) / rt));
    for (int64_t i = 0, k = 0; i < len; i += rt, ++k) ws.decimated[k] = y[i];
    decimated = ws.decimated;
  }
  numeric::detrend(decimated, y_detrend, numeric::DetrendType::linear);
  const int64_t n = static_cast<int64_t>(y_detrend.size());
  const int64_t n_fft = n / 2 + 1;

  out.resampling_time = rt;
  out.fn_low = fn_low;
  out.fn_high = fn_high;
  // rfftfreq(n, rt): the reciprocal first, then times the bin number.
  const double step = 1.0 / static_cast<double>(n * rt);
  if (freqs != nullptr) {
    freqs->resize(n_fft);
    for (int64_t k = 0; k < n_fft; ++k) (*freqs)[k] = static_cast<double>(k) * step;
  }

  if (spans_less_than(y_detrend, 1e-05)) {
    yfft.assign(n_fft, {0.0, 0.0});
    yfft_abs.assign(n_fft, 0.0);
    yfft[0] = {std::abs(y_detrend[0]), 0.0};
    yfft_abs[0] = std::abs(y_detrend[0]);
    out.total_energy = 1.0;
    set_no_peak(out);
    out.flat = true;
    return;
  }
  out.flat = false;

  numeric::rfft(y_detrend, yfft, ws.fft);
  const double scale = 1.0 / static_cast<double>(n);
  yfft_abs.resize(n_fft);
  // The energy of bins 1 .. n_fft - 1 is summed as np.sum sums an array:
  // pairwise within blocks of 8192 squares, the block sums in order. The
  // squares of one block at a time stay in a small buffer.
  constexpr int64_t block = 8192;
  ws.squares.resize(static_cast<std::size_t>(std::min(block, n_fft)));
  double* const squares = ws.squares.data();
  double total = 0.0;
  auto take_bin = [&](int64_t k) {
    auto& c = yfft[k];
    const double re = c.real() * scale;
    const double im = c.imag() * scale;
    if (freqs != nullptr) c = {re, im};
    yfft_abs[k] = magnitude(re, im);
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
  const std::span<const double> mag = yfft_abs;
  take_bin(0);
  for (int64_t first = 1; first < n_fft; first += block) {
    const int64_t count = std::min(block, n_fft - first);
    for (int64_t i = 0; i < count; ++i) {
      take_bin(first + i);
      squares[i] = yfft_abs[first + i] * yfft_abs[first + i];
    }
    total += numeric::pairwise_sum(squares, static_cast<std::size_t>(count));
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
                       bool resample_flag, SpectrumResult& out, SpectrumWorkspace& workspace) {
  spectrum(y, fn_low, fn_high, resample_flag, out, out.y_detrend, out.yfft, out.yfft_abs, &out.freqs,
           workspace);
  out.sampling_time = sampling_time;
}

void fft_and_find_peak(std::span<const double> y, const Value& sampling_time,
                       std::optional<int64_t> fn_low, std::optional<int64_t> fn_high,
                       bool resample_flag, SpectrumResult& out) {
  SpectrumWorkspace workspace;
  fft_and_find_peak(y, sampling_time, fn_low, fn_high, resample_flag, out, workspace);
}

SpectrumResult fft_and_find_peak(std::span<const double> y, const Value& sampling_time,
                                 std::optional<int64_t> fn_low, std::optional<int64_t> fn_high,
                                 bool resample_flag) {
  SpectrumResult out;
  fft_and_find_peak(y, sampling_time, fn_low, fn_high, resample_flag, out);
  return out;
}

void find_peak(std::span<const double> y, std::optional<int64_t> fn_low, std::optional<int64_t> fn_high,
               bool resample_flag, SpectrumPeak& out, SpectrumWorkspace& workspace) {
  spectrum(y, fn_low, fn_high, resample_flag, out, workspace.y_detrend, workspace.terms,
           workspace.magnitudes, nullptr, workspace);
}

}  // namespace loopsense::spectrum
