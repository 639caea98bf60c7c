/*
 * Judges strong integral action from the phase between two series. Both series are mean-removed,
 * transformed and scaled by scaled_spectrum, and their bins are ranked by magnitude.
 * get_diff_angle compares only bins that rank among the strongest of both spectra: it averages the
 * phase of CV over MV there, weighted by CV energy, and returns the bilingual message pair when
 * that phase lies near ±90 degrees and those bins carry most of CV's energy. Task_35 runs that
 * check only after the automatic rate and the movement counts of PV and OP pass their thresholds.
 */
#include "loopsense/resetcheck_spectral.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "loopsense/core/errors.hpp"
#include "loopsense/internal/core/pyhelpers.hpp"
#include "loopsense/internal/numeric/average.hpp"
#include "loopsense/internal/numeric/basic.hpp"
#include "loopsense/internal/numeric/complex.hpp"
#include "loopsense/internal/numeric/detrend.hpp"
#include "loopsense/numeric/fft.hpp"
#include "loopsense/internal/numeric/reduce.hpp"
#include "loopsense/resetcheck.hpp"

namespace loopsense::resetcheck {

namespace {

// rfft of the series less its mean, every bin times `scale`.
std::vector<std::complex<double>> scaled_spectrum(std::span<const double> x, double scale) {
  std::vector<std::complex<double>> s = numeric::rfft(numeric::detrend(x, numeric::DetrendType::constant));
  // Both spectra take the 1/N of CVarr's length, so the factor cancels in each bin ratio and in
  // the energy share.
  for (std::complex<double>& v : s) v = {v.real() * scale, v.imag() * scale};
  return s;
}

std::vector<double> magnitudes(const std::vector<std::complex<double>>& s) {
  std::vector<double> m(s.size());
  for (std::size_t k = 0; k < s.size(); ++k) m[k] = std::hypot(s[k].real(), s[k].imag());
  return m;
}

// The n bins of largest magnitude (the last n of a stable ascending sort),
// marked in a table of `bins` entries.
std::vector<char> strongest(const std::vector<double>& mag, std::size_t n, std::size_t bins) {
  std::vector<char> mark(bins, 0);
  const std::vector<int64_t> order = numeric::argsort_stable(mag);
  // Taking the last min(n, size) entries of the ascending order picks the n largest magnitudes.
  // Among equal magnitudes, the stable sort ranks later bins higher.
  for (std::size_t i = order.size() - std::min(n, order.size()); i < order.size(); ++i)
    if (static_cast<std::size_t>(order[i]) < bins) mark[order[i]] = 1;
  return mark;
}

}  // namespace

std::pair<std::string, std::string> get_diff_angle(std::span<const double> CVarr,
                                                   std::span<const double> MVarr) {
  if (CVarr.empty()) throw ZeroDivisionError("division by zero");
  const double scale = 1.0 / static_cast<double>(CVarr.size());
  const std::vector<std::complex<double>> cv = scaled_spectrum(CVarr, scale);
  const std::vector<std::complex<double>> mv = scaled_spectrum(MVarr, scale);
  const std::vector<double> cv_abs = magnitudes(cv), mv_abs = magnitudes(mv);
  // The top 2 % of the bins; none below 50 bins, so then nothing is judged.
  const auto n = static_cast<std::size_t>(static_cast<double>(cv.size()) * 0.02);
  if (n == 0) return {};
  // A bin is read from cv and mv only when both tables mark it, and each table marks only indices
  // below its own spectrum's size, so a shorter MVarr spectrum is never indexed past its end.
  const std::size_t bins = std::max(cv.size(), mv.size());
  const std::vector<char> in_cv = strongest(cv_abs, n, bins), in_mv = strongest(mv_abs, n, bins);

  std::vector<double> diff_angle, weight;
  for (std::size_t k = 0; k < bins; ++k) {
    if (!in_cv[k] || !in_mv[k]) continue;
    // The phase is taken in degrees, as the thresholds against 90 and 30 below assume.
    diff_angle.push_back(numeric::angle(numeric::complex_divide(cv[k], mv[k]), true));
    weight.push_back(cv_abs[k] * cv_abs[k]);
  }
  if (weight.empty()) return {};
  std::vector<double> energy(cv_abs.size());
  for (std::size_t k = 0; k < energy.size(); ++k) energy[k] = cv_abs[k] * cv_abs[k];
  // Example: if the shared bins hold 0.9 of CV's total squared magnitude, this gives 90, which
  // passes the 80 % test.
  const double weight_energy_pct = numeric::sum(weight) / numeric::sum(energy) * 100.0;
  const double cv_mv_angle = numeric::average(diff_angle, weight);
  // Example: a mean angle of 75 or -100 gives 15 or 10, within 30, but an angle of 0 gives 90,
  // which fails.
  const double integral_index = std::fabs(90.0 - std::fabs(cv_mv_angle));
  if (integral_index <= 30.0 && weight_energy_pct >= 80.0)
    return {"控制器积分作用过强。", "The integral action of the controller is too strong. "};
  return {};
}

TaskResult Task_35(std::span<const double> PV, std::span<const double> OP, const Value& auto_rate_arg) {
  const double auto_rate = to_float_arg(auto_rate_arg, "auto_rate");
  Dict result = utilities::task_header();
  result.set("task_msg_CN", "");
  result.set("task_msg_EN", "");
  // OP's count is taken first; if it fails, PV is not counted.
  if (auto_rate >= 70.0 && movement_count(OP) > 10 && movement_count(PV) > 10) {
    auto [cn, en] = get_diff_angle(PV, OP);
    result.set("task_msg_CN", std::move(cn));
    result.set("task_msg_EN", std::move(en));
  }
  // The task returns no dictionary update.
  return TaskResult{std::move(result), Dict()};
}

}  // namespace loopsense::resetcheck
