/*
 * Builds the data for the valve-diagnosis display. local_linear_kernel_regression fits, at each
 * evaluation point, a Gaussian-weighted straight line through the training pairs and keeps its
 * value at that point. loop_rootcause_impl decimates PV and OP, takes their spectra through
 * swingscan::fft_and_find_peak, derives a bandwidth from OP's decimated variance, and draws the
 * regression curve across OP's full range. It then adds a fixed four-segment stiction outline and
 * two texts. Loop_rootcause passes the result through utilities::booked with the three optional
 * dictionaries.
 */
#include "loopsense/rootcause.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "loopsense/core/errors.hpp"
#include "loopsense/internal/core/pyhelpers.hpp"
#include "loopsense/internal/numeric/basic.hpp"
#include "loopsense/numeric/random.hpp"
#include "loopsense/internal/numeric/reduce.hpp"
#include "loopsense/swingscan.hpp"

namespace loopsense::rootcause {

std::vector<double> local_linear_kernel_regression(std::span<const double> x_train,
                                                   std::span<const double> y_train,
                                                   std::span<const double> x_eval, double bandwidth) {
  const std::size_t n = x_train.size();
  const std::size_t ny = y_train.size();
  // x and y pair up as NumPy broadcasts them: equal lengths, or one of them a
  // single value.
  const bool pairs_fit = n == ny || n == 1 || ny == 1;
  // m is the number of pairs after broadcasting.
  const std::size_t m = std::max(n, ny);

  std::vector<double> y_pred(x_eval.size());
  // The buffers are allocated once and reused for every evaluation point. wy and wxy are sized to
  // the broadcast pair count.
  std::vector<double> x_shift(n), w(n), wx(n), wx2(n), wy(m), wxy(m);
  for (std::size_t idx = 0; idx < x_eval.size(); ++idx) {
    const double x0 = x_eval[idx];
    bool all_zero = true;
    for (std::size_t i = 0; i < n; ++i) {
      x_shift[i] = x_train[i] - x0;
      const double u = x_shift[i] / bandwidth;
      w[i] = std::exp(-0.5 * u * u);
      // Example: with bandwidth 1, a point 40 away from every training input gets exp(-800), which
      // underflows to exactly 0.
      all_zero = all_zero && w[i] == 0.0;
    }
    if (all_zero) {
      y_pred[idx] = numeric::mean(y_train);
      continue;
    }
    for (std::size_t i = 0; i < n; ++i) {
      wx[i] = w[i] * x_shift[i];
      wx2[i] = w[i] * (x_shift[i] * x_shift[i]);
    }
    const double S0 = numeric::sum(w);
    const double S1 = numeric::sum(wx);
    const double S2 = numeric::sum(wx2);
    // The length check sits after the all-zero branch, so mismatched lengths raise only at a point
    // with non-zero weights.
    if (!pairs_fit)
      throw ValueError("operands could not be broadcast together with shapes (" + std::to_string(n) +
                       ",) (" + std::to_string(ny) + ",) ");
    for (std::size_t i = 0; i < m; ++i) {
      // A length-1 side is reused for every pair, as broadcasting repeats it.
      const std::size_t ix = n == 1 ? 0 : i;
      const double y = y_train[ny == 1 ? 0 : i];
      wy[i] = w[ix] * y;
      wxy[i] = wx[ix] * y;
    }
    const double T0 = numeric::sum(wy);
    const double T1 = numeric::sum(wxy);
    // The weighted normal equations [S0 S1; S1 S2][a; b] = [T0; T1] are solved by Cramer's rule.
    // Because x is shifted to x0, the intercept a is the fitted value at x0.
    const double det = S0 * S2 - S1 * S1;
    // Example: if every training x equals x0, then S1 = S2 = 0 and det = 0, so the result is
    // T0/S0, the weighted mean of y.
    y_pred[idx] = std::abs(det) < 1e-12 ? T0 / S0 : (T0 * S2 - T1 * S1) / det;
  }
  return y_pred;
}

namespace {

std::vector<double> every_nth(std::span<const double> x, std::size_t step) {
  std::vector<double> out;
  out.reserve(x.size() / step + 1);
  // step must be at least 1; the caller's resample_interval always is.
  for (std::size_t i = 0; i < x.size(); i += step) out.push_back(x[i]);
  return out;
}

std::vector<double> joined(std::initializer_list<std::vector<double>> parts) {
  std::vector<double> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Python's "{:.1f}" (exact value, ties to even), which printf also gives.
std::string one_decimal(double x) {
  char buf[512];
  // 512 bytes holds "%.1f" of any finite double, whose integer part has at most 309 digits.
  std::snprintf(buf, sizeof buf, "%.1f", x);
  return buf;
}

TaskResult loop_rootcause_impl(std::span<const double> /*SP*/, std::span<const double> OP,
                               std::span<const double> PV, const Value& /*loop_state_array*/,
                               const Value& loop_state) {
  // Called only to validate the argument, so a non-number raises TypeError; the value is
  // discarded.
  to_int_arg(loop_state, "loop_state");
  Dict diagnosis_return_dict = utilities::task_header();

  const int64_t N = static_cast<int64_t>(PV.size());
  // Examples: N = 10000 gives 25, N = 100 gives 1, and N = 100000 gives 250, capped to 60.
  const int64_t resample_interval = std::min<int64_t>(std::max<int64_t>(N / 400, 1), 60);
  const std::vector<double> PV2 = every_nth(PV, static_cast<std::size_t>(resample_interval));
  const std::vector<double> OP2 = every_nth(OP, static_cast<std::size_t>(resample_interval));

  // Both spectra are handed the decimation step along with the decimated series.
  swingscan::SpectrumResult PV2_fft_res = swingscan::fft_and_find_peak(PV2, Value(resample_interval));
  swingscan::SpectrumResult OP2_fft_res = swingscan::fft_and_find_peak(OP2, Value(resample_interval));
  diagnosis_return_dict.set("Diagnosis_freqs", std::move(PV2_fft_res.freqs));
  diagnosis_return_dict.set("Diagnosis_PVfft", std::move(PV2_fft_res.yfft_abs));
  diagnosis_return_dict.set("Diagnosis_OPfft", std::move(OP2_fft_res.yfft_abs));

  // Normal-reference bandwidth of a Gaussian kernel, std * (4 / 3L)^(1/5),
  // formed as the square root of the scaled variance.
  const int64_t Ratio = 1;
  const double L = static_cast<double>(OP2.size());
  // Example: L = 400 and variance 4 (std 2) give 2 * (4/1200)^0.2 ≈ 0.64. A constant OP2 gives H =
  // 0.
  const double H = std::pow(static_cast<double>(Ratio) * numeric::var(OP2) * std::pow(4.0 / (3.0 * L), 0.4), 0.5);

  // The curve spans the undecimated OP's range, while the fit uses only the decimated samples.
  std::vector<double> line_x = numeric::linspace(numeric::min(OP), numeric::max(OP), 200);
  std::vector<double> line_y = local_linear_kernel_regression(OP2, PV2, line_x, H);
  diagnosis_return_dict.set("Diagnosis_Scatter_OP", OP2);
  diagnosis_return_dict.set("Diagnosis_Scatter_PV", PV2);
  diagnosis_return_dict.set("Diagnosis_Scatter_PrdLine_OP", std::move(line_x));
  diagnosis_return_dict.set("Diagnosis_Scatter_PrdLine_PV", std::move(line_y));

  // The four 20-point segments join into an 80-point closed loop: (-10,-1) to (10,-1), up to
  // (20,1), back to (5,1), and down to (-10,-1).
  const auto x1 = numeric::linspace(-10, 10, 20), y1 = numeric::linspace(-1, -1, 20);
  const auto x2 = numeric::linspace(10, 20, 20), y2 = numeric::linspace(-1, 1, 20);
  const auto x3 = numeric::linspace(20, 5, 20), y3 = numeric::linspace(1, 1, 20);
  const auto x4 = numeric::linspace(5, -10, 20);
  const auto y4 = numeric::linspace(1, -1, static_cast<int64_t>(x4.size()));

  const double minOP = numeric::min(OP2);
  const double maxOP = numeric::max(OP2);
  // Scaled by 0.15 and applied to the decimated OP span, this gives the dead band stated in the
  // first text. The draw makes that text differ between calls.
  const double pct = 0.15 * numeric::random_rand();
  const double valve_stiction = pct * (maxOP - minOP);
  // The range and the band use one decimal, while the percentage uses the full float repr.
  std::string msg = "功能测试中。当前阀门运行区间(" + one_decimal(minOP) + " - " + one_decimal(maxOP) +
                    ")存在死区" + one_decimal(valve_stiction) + ", (占比" + py_float_repr(pct * 100) +
                    "%)。";

  diagnosis_return_dict.set("Diagnosis_Msg_Str_1", std::move(msg));
  diagnosis_return_dict.set("Diagnosis_Msg_Str_2", "Beautiful is better than ugly.");
  diagnosis_return_dict.set("Diagnosis_Valve_Stiction_x", joined({x1, x2, x3, x4}));
  diagnosis_return_dict.set("Diagnosis_Valve_Stiction_y", joined({y1, y2, y3, y4}));
  return {diagnosis_return_dict, Dict()};
}

}  // namespace

TaskResult Loop_rootcause(std::span<const double> SP, std::span<const double> OP,
                          std::span<const double> PV, const Value& loop_state_array,
                          const Value& loop_state, Dict* d1, Dict* d2, Dict* d3) {
  // utilities::booked receives the result together with the three optional dictionaries.
  return utilities::booked(loop_rootcause_impl(SP, OP, PV, loop_state_array, loop_state), d1, d2, d3);
}

}  // namespace loopsense::rootcause
