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

FrameScore get_oscillation_score_v12(const FrameRequest& d, FrameWorkspace& workspace) {
  FrameScore r;
  if (numeric::max(d.data) - numeric::min(d.data) < 1e-05) {
    r.constant = true;
    return r;
  }
  SpectrumResult& fft1 = workspace.fft1;
  fft_and_find_peak(d.data, d.sampling_time, d.fn_low, d.fn_high, d.auto_resample, fft1);
  const SpectrumResult* chosen = &fft1;

  const double f = fft1.fn0_float;
  const double p = fft1.fn0_float_energy_pct;
  if (f < 10 && p >= 30 && std::abs(f - numeric::rint(f)) > 0.1) {
    const double n = static_cast<double>(d.data.size());
    const double whole = std::floor(f);
    const int64_t cut = trunc_to_int(numeric::rint((f - whole) * (n / whole)));
    SpectrumResult& fft2 = workspace.fft2;
    fft_and_find_peak(d.data.subspan(static_cast<std::size_t>(cut)), d.sampling_time, d.fn_low,
                      d.fn_high, d.auto_resample, fft2);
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

SegmentResult oscillation_detection_v12(std::span<const double> XV) {
  SegmentResult out;
  const int64_t N = static_cast<int64_t>(XV.size());
  const double spread = numeric::max(XV) - numeric::min(XV);
  if (spread < 1e-05 || N < 1024) {
    out.score_array.assign(XV.size(), 100);
    out.top_oscl_mtx = {0, N, 4, 30, 100, N};
    return out;
  }

  std::vector<FrameRow> rows = get_empty_oscl_mtx(N);
  FrameWorkspace workspace;
  auto score_row = [&](FrameRow& row, bool auto_resample) {
    FrameRequest req;
    req.data = XV.subspan(static_cast<std::size_t>(row.n_start),
                          static_cast<std::size_t>(row.n_end - row.n_start));
    req.fn_low = row.fn_low;
    req.fn_high = row.fn_high;
    req.start_index = row.n_start;
    req.end_index = row.n_end;
    req.auto_resample = auto_resample;
    const FrameScore fs = get_oscillation_score_v12(req, workspace);
    row.score = trunc_to_int(numeric::rint(fs.score));
    row.T_hat = fs.T_hat;
  };
  // The whole segment first, undecimated; then the frames in grid order.
  score_row(rows.back(), false);
  for (std::size_t i = 0; i + 1 < rows.size(); ++i) score_row(rows[i], true);

  out.score_array.assign(XV.size(), 100);
  out.top_oscl_mtx = detail::condense_rows(rows, out.score_array);
  return out;
}

namespace detail {

FrameRow condense_rows(const std::vector<FrameRow>& rows, std::span<int64_t> score_array) {
  check(!rows.empty(), "the frame grid has no row");
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].score < 100) candidates.push_back(i);
  std::stable_sort(candidates.begin(), candidates.end(),
                   [&](std::size_t a, std::size_t b) { return rows[a].score < rows[b].score; });

  // Painting from the highest score down leaves every sample with the lowest
  // score of the candidate rows that cover it.
  for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
    const FrameRow& row = rows[*it];
    check(0 <= row.n_start && row.n_start <= row.n_end &&
              row.n_end <= static_cast<int64_t>(score_array.size()),
          "frame row outside the segment");
    std::fill(score_array.begin() + row.n_start, score_array.begin() + row.n_end, row.score);
  }
  return candidates.empty() ? rows.back() : rows[candidates.front()];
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
};

template <class T>
utilities::RunResult load_periods(std::span<const T> s) {
  return utilities::equal_index_v6(s, 1.0);
}

TaskResult task_19_v2_impl(std::span<const double> SP, std::span<const double> OP,
                           std::span<const double> PV, const Value& loop_state_array, Dict*, Dict*,
                           Dict*) {
  const std::size_t N = PV.size();
  utilities::RunResult runs;
  if (loop_state_array.is_int_array()) {
    const IntArray& a = loop_state_array.int_array();
    if (a.size() != N) throw ValueError("loop_state_array must be as long as PV");
    runs = load_periods(std::span<const int64_t>(a));
  } else if (loop_state_array.is_float_array()) {
    const FloatArray& a = loop_state_array.float_array();
    if (a.size() != N) throw ValueError("loop_state_array must be as long as PV");
    runs = load_periods(std::span<const double>(a));
  } else {
    throw TypeError(argument_type_message("loop_state_array", "numpy.ndarray", loop_state_array));
  }
  if (SP.size() != N || OP.size() != N) throw ValueError("SP, OP and PV must be equally long");

  std::array<SignalRecord, 3> records{{{"PV", PV, std::make_shared<IntArray>(N, 0)},
                                       {"OP", OP, std::make_shared<IntArray>(N, 0)},
                                       {"SP", SP, std::make_shared<IntArray>(N, 0)}}};
  check(!runs.kept.empty());

  for (const auto& period : runs.kept) {
    for (auto& rec : records) {
      const auto seg = rec.x.subspan(static_cast<std::size_t>(period.start),
                                     static_cast<std::size_t>(period.length));
      const SegmentResult res = oscillation_detection_v12(seg);
      std::copy(res.score_array.begin(), res.score_array.end(),
                rec.score_array->begin() + period.start);
      // The typical period comes from the period that oscillates most (lowest
      // mean score), the earliest of equals, not merely from the last one.
      const double period_score = numeric::mean(std::span<const int64_t>(res.score_array));
      if (!rec.has_period || period_score < rec.best_period_score) {
        rec.best_period_score = period_score;
        rec.typical_period = res.top_oscl_mtx.T_hat.value_or(0);
        rec.has_period = true;
      }
    }
  }

  for (auto& rec : records) {
    int64_t total = 0;
    int64_t count = 0;
    for (const int64_t v : *rec.score_array)
      if (v > 0) {
        total += v;
        ++count;
      }
    rec.score = static_cast<double>(total) / static_cast<double>(count);
  }

  const SignalRecord* worst = &records[0];
  for (const auto& rec : records)
    if (rec.score < worst->score) worst = &rec;
  const auto [msg_cn, msg_en] = detail::oscillation_messages(worst->score, worst->typical_period);

  Dict result;
  result.set("work_flow_ctrl", 0);
  result.set("error_code", 0);
  result.set("warning", 0);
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
  static const auto wrapped = utilities::task_decorator2(&task_19_v2_impl);
  return wrapped(SP, OP, PV, loop_state_array, d1, d2, d3);
}

}  // namespace loopsense::swingscan
