#include "loopsense/swingscan.hpp"

#include <algorithm>
#include <array>
#include <cmath>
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

double fractional_peak(std::span<const double> a, int64_t lo, int64_t hi) {
  const int64_t x = first_argmax(lo, hi, [&](int64_t k) { return a[k] + a[k + 1]; });
  const double wa = a[x];
  const double wb = a[x + 1];
  if (wa + wb < 1e-06) return static_cast<double>(x);
  return (static_cast<double>(x) * wa + static_cast<double>(x + 1) * wb) / (wa + wb);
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

void fft_and_find_peak(std::span<const double> y, const Value& sampling_time,
                       std::optional<int64_t> fn_low, std::optional<int64_t> fn_high,
                       bool resample_flag, SpectrumResult& out) {
  if (y.empty()) throw ValueError("zero-size array to reduction operation maximum which has no identity");
  const int64_t len = static_cast<int64_t>(y.size());
  const int64_t rt = resample_flag ? std::max<int64_t>(len / 1000, 1) : 1;

  std::span<const double> decimated = y;
  thread_local std::vector<double> decimation_buffer;
  if (rt > 1) {
    decimation_buffer.clear();
    for (int64_t i = 0; i < len; i += rt) decimation_buffer.push_back(y[i]);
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
  out.freqs.resize(n_fft);
  for (int64_t k = 0; k < n_fft; ++k) out.freqs[k] = static_cast<double>(k) * step;

  const double spread = numeric::max(out.y_detrend) - numeric::min(out.y_detrend);
  if (spread < 1e-05) {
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
  thread_local std::vector<double> squares;
  squares.resize(n_fft - 1);
  for (int64_t k = 0; k < n_fft; ++k) {
    auto& c = out.yfft[k];
    c = {c.real() * scale, c.imag() * scale};
    out.yfft_abs[k] = std::hypot(c.real(), c.imag());
    if (k > 0) squares[k - 1] = out.yfft_abs[k] * out.yfft_abs[k];
  }
  const double total = numeric::sum(squares);
  out.total_energy = total;

  const int64_t lo = fn_low.value_or(1);
  const int64_t hi = fn_high.value_or(n_fft - 1);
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

  const std::span<const double> mag = out.yfft_abs;
  auto share = [&](int64_t bin) { return mag[bin] * mag[bin] / total * 100.0; };

  const int64_t fn0 = peak_bin(mag, lo, hi);
  out.fn0 = fn0;
  out.peak0_energy_pct = share(fn0);
  out.freq0 = out.freqs[fn0];
  out.peak0_abs = mag[fn0];
  out.T_hat = trunc_to_int(1.0 / out.freq0);

  out.fn0_float = fractional_peak(mag, lo, hi);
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

SpectrumResult fft_and_find_peak(std::span<const double> y, const Value& sampling_time,
                                 std::optional<int64_t> fn_low, std::optional<int64_t> fn_high,
                                 bool resample_flag) {
  SpectrumResult out;
  fft_and_find_peak(y, sampling_time, fn_low, fn_high, resample_flag, out);
  return out;
}

}  // namespace loopsense::swingscan
