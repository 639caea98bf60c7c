#include "loopsense/gainfit_pid.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>

#include "loopsense/numeric/basic.hpp"
#include "loopsense/numeric/reduce.hpp"
#include "loopsense/taskseries.hpp"

namespace loopsense::gainfit {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// NaN and +/-inf are gaps of a series, as the request intake treats them.
bool missing(double x) { return !std::isfinite(x); }

// The "unbias" join of arr into out (values only).
void join_unbiased(std::span<const double> arr, std::vector<double>& out,
                   std::vector<int64_t>* positions = nullptr) {
  out.clear();
  bool written = false;
  double b0 = 0.0, bias = 0.0;
  for (std::size_t k = 0; k < arr.size(); ++k) {
    const double x = arr[k];
    if (missing(x)) continue;
    if (k > 0 && written && missing(arr[k - 1])) bias = x - b0;
    b0 = x - bias;
    out.push_back(b0);
    if (positions != nullptr) positions->push_back(static_cast<int64_t>(k));
    written = true;
  }
}

// var of the "unbias" join of a series, through a buffer reused across calls.
double joined_var(std::span<const double> series, std::vector<double>& buffer) {
  join_unbiased(series, buffer);
  return numeric::var(buffer);
}

// The 0/1 mask of the samples of the periods, slice bounds as Python takes them.
std::vector<double> period_mask(const std::vector<utilities::Period>& periods, int64_t n) {
  std::vector<double> mask(static_cast<std::size_t>(n), 0.0);
  const auto clip = [n](int64_t i) { return i < 0 ? std::max<int64_t>(i + n, 0) : std::min(i, n); };
  for (const utilities::Period& p : periods) {
    const int64_t lo = clip(p.start), hi = clip(p.end);
    for (int64_t k = lo; k < hi; ++k) mask[static_cast<std::size_t>(k)] = 1.0;
  }
  return mask;
}

PidFit fit_of_type(std::span<const double> dMV, std::span<const double> EV, double TS,
                   const std::optional<std::vector<double>>& mask, std::string_view pid_type) {
  std::optional<std::span<const double>> m;
  if (mask) m = std::span<const double>(*mask);
  return estimate_PID_param(dMV, EV, TS, m, pid_type);
}

bool negative_times(const PidFit& d) { return d.param2[1] < 0.0 || d.param2[2] < 0.0; }

std::string two_decimals(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", x);
  return buf;
}

TaskResult task_43_impl(std::span<const double> SP, std::span<const double> OP,
                        std::span<const double> PV, const Value& /*MODE*/,
                        const Value& OP_saturation_array) {
  Dict block;
  const utilities::RunResult free_runs =
      taskseries::with_series(OP_saturation_array, [](auto s) {
        return utilities::equal_index_v6(s, 100.0, 600.0);
      });
  if (!free_runs.kept.empty()) {
    if (SP.size() != PV.size())
      throw ValueError("operands could not be broadcast together with shapes (" +
                       std::to_string(SP.size()) + ",) (" + std::to_string(PV.size()) + ",) ");
    std::vector<double> ev(SP.size());
    for (std::size_t i = 0; i < ev.size(); ++i) ev[i] = SP[i] - PV[i];
    std::optional<PidEstimate> d;
    try {
      d.emplace(PID_estimator(ev, OP, 1.0, free_runs.kept));
    } catch (const NoValidPidFit&) {
      // A loop that held still over its free stretches has nothing to fit.
    }
    if (d) block = gainfit_block(*d);
  }
  Dict result;
  result.set("gainfit", std::move(block));
  return TaskResult{std::move(result), Dict()};
}

}  // namespace

// ---- velocity-form fit --------------------------------------------------------------

std::optional<PidMatrix> get_pid_matrix(double TS, std::string_view pid_type) {
  if (TS == 0.0) throw ZeroDivisionError("float division by zero");
  numeric::Matrix M = numeric::Matrix::zeros(3, 3);
  M(0, 0) = 1.0;
  M(0, 1) = TS;
  M(0, 2) = 1.0 / TS;
  M(1, 0) = -1.0;
  M(1, 2) = -2.0 / TS;
  M(2, 2) = 1.0 / TS;
  const auto part = [&M](int64_t rows, int64_t cols) {
    numeric::Matrix p(rows, cols);
    for (int64_t j = 0; j < cols; ++j)
      for (int64_t i = 0; i < rows; ++i) p(i, j) = M(i, j);
    return p;
  };
  if (pid_type == "PID") return PidMatrix{3, std::move(M)};
  if (pid_type == "PI") return PidMatrix{2, part(2, 2)};
  if (pid_type == "P") return PidMatrix{2, part(2, 1)};
  return std::nullopt;
}

PidFit _estimate_PID_param(std::span<const double> dMVarr, std::span<const double> ERRarr,
                           double TS, std::optional<std::span<const double>> sliceArr,
                           std::string_view pid_type, int64_t controller_delay) {
  std::optional<PidMatrix> pm = get_pid_matrix(TS, pid_type);
  if (!pm) throw TypeError("cannot unpack non-iterable NoneType object");
  PidFit fit;
  fit.pid_type = std::string(pid_type);
  fit.TS = TS;
  if (sliceArr) fit.sliceArr.emplace(sliceArr->begin(), sliceArr->end());
  fit.controller_delay = controller_delay;
  fit.estimate_data =
      arx_sliced_FAI_gen2(dMVarr, ERRarr, ArxOrder{0, pm->nb, controller_delay}, sliceArr);
  // Every row weighs 1: the weighted problem is the plain one.
  fit.estimate_res1 = numeric::lstsq(fit.estimate_data.FAI, fit.estimate_data.Y);
  fit.estimate_res2 = numeric::lstsq(pm->M, fit.estimate_res1.x);
  const numeric::Matrix& p = fit.estimate_res2.x;
  double KP = p(0, 0), KI = 0.0, KD = 0.0, TI = 0.0, TD = 0.0;
  if (pid_type == "PID") {
    KI = p(1, 0);
    KD = p(2, 0);
    TI = KP / KI;
    TD = KD / KP;
  } else if (pid_type == "PI") {
    KI = p(1, 0);
    TI = KP / KI;
  }
  fit.param1 = {KP, KI, KD};
  fit.param2 = {KP, TI, TD};
  fit.PIDmatrix = std::move(pm->M);
  return fit;
}

PidFit estimate_PID_param(std::span<const double> dMVarr, std::span<const double> ERRarr,
                          double TS, std::optional<std::span<const double>> sliceArr,
                          std::string_view pid_type) {
  PidFit d0 = _estimate_PID_param(dMVarr, ERRarr, TS, sliceArr, pid_type, 0);
  PidFit d1 = _estimate_PID_param(dMVarr, ERRarr, TS, sliceArr, pid_type, 1);
  if (!d0.has_residuals() && !d1.has_residuals())
    throw NoValidPidFit("no " + std::string(pid_type) +
                        " coefficient fit with a residual: the error does not determine the "
                        "coefficients over the usable samples");
  if (!d1.has_residuals()) return d0;
  if (!d0.has_residuals()) return d1;
  if (d1.estimate_res1.residuals[0] > d0.estimate_res1.residuals[0]) return d0;
  return d1;
}

// ---- joining across gaps ----------------------------------------------------------

std::optional<JoinedSeries> join_nan_array(std::span<const double> arr, std::string_view method) {
  JoinedSeries out;
  if (method == "unbias") {
    join_unbiased(arr, out.values, &out.positions);
    return out;
  }
  if (method == "normal") {
    for (std::size_t k = 0; k < arr.size(); ++k) {
      if (missing(arr[k])) continue;
      out.values.push_back(arr[k]);
      out.positions.push_back(static_cast<int64_t>(k));
    }
    return out;
  }
  return std::nullopt;
}

// ---- estimator ----------------------------------------------------------------------

std::vector<double> _dMVsim_Integral(std::span<const double> MVarr,
                                     std::span<const int64_t> Y_index,
                                     std::span<const double> dMVsim) {
  const int64_t n = static_cast<int64_t>(MVarr.size());
  // The first row of each sample, found once.
  std::vector<int64_t> first_row(static_cast<std::size_t>(n), -1);
  for (std::size_t r = Y_index.size(); r-- > 0;) {
    const int64_t k = Y_index[r];
    if (k >= 0 && k < n) first_row[static_cast<std::size_t>(k)] = static_cast<int64_t>(r);
  }
  std::vector<double> sim(static_cast<std::size_t>(n), kNaN);
  double previous = kNaN;
  for (int64_t k = 0; k < n; ++k) {
    const int64_t r = first_row[static_cast<std::size_t>(k)];
    if (r < 0) {
      previous = MVarr[static_cast<std::size_t>(k)];
      continue;
    }
    if (k == 0) throw ValueError("an increment for sample 0 has no sample before it to start from");
    if (static_cast<std::size_t>(r) >= dMVsim.size())
      throw IndexError("index " + std::to_string(r) + " is out of bounds for axis 0 with size " +
                       std::to_string(dMVsim.size()));
    sim[static_cast<std::size_t>(k)] = previous + dMVsim[static_cast<std::size_t>(r)];
    previous = sim[static_cast<std::size_t>(k)];
  }
  return sim;
}

PidEstimate PID_estimator(std::span<const double> EVarr, std::span<const double> MVarr, double TS,
                          const std::vector<utilities::Period>& slice_list) {
  if (MVarr.empty()) throw IndexError("index 0 is out of bounds for axis 0 with size 0");
  if (EVarr.size() != MVarr.size())
    throw ValueError("PID_estimator: EVarr and MVarr differ in length (" +
                     std::to_string(EVarr.size()) + " and " + std::to_string(MVarr.size()) + ")");
  const int64_t n = static_cast<int64_t>(MVarr.size());
  std::vector<double> dMV(MVarr.size());
  dMV[0] = 0.0;
  for (int64_t k = 1; k < n; ++k) dMV[k] = MVarr[k] - MVarr[k - 1];
  std::optional<std::vector<double>> mask;
  if (!slice_list.empty()) mask = period_mask(slice_list, n);

  PidFit fit = fit_of_type(dMV, EVarr, TS, mask, "PID");
  if (negative_times(fit)) fit = fit_of_type(dMV, EVarr, TS, mask, "PI");
  if (negative_times(fit)) fit = fit_of_type(dMV, EVarr, TS, mask, "P");

  PidEstimate d;
  static_cast<PidFit&>(d) = std::move(fit);
  const auto [KP, KI, KD] = d.param1;
  const numeric::Matrix& FAI = d.estimate_data.FAI;
  const std::span<const int64_t> rows_k(d.estimate_data.Y_index);
  const int64_t rows = FAI.rows(), cols = FAI.cols();
  const double* c0 = FAI.col(0);
  const double* c1 = FAI.col(1);
  const double* c2 = cols > 2 ? FAI.col(2) : nullptr;
  const double* coef = d.estimate_res1.x.col(0);

  std::vector<double> inc(static_cast<std::size_t>(rows));
  for (int64_t i = 0; i < rows; ++i) {
    double s = c0[i] * coef[0];
    for (int64_t c = 1; c < cols; ++c) s += FAI(i, c) * coef[c];
    inc[i] = s;
  }
  d.MVsim = _dMVsim_Integral(MVarr, rows_k, inc);

  std::vector<double> measured(static_cast<std::size_t>(n), kNaN);
  for (int64_t k : rows_k)
    if (k >= 0 && k < n) measured[k] = MVarr[k];
  std::vector<double> sim_join, meas_join;
  join_unbiased(d.MVsim, sim_join);
  join_unbiased(measured, meas_join);
  d.MVsim_var = numeric::var(sim_join);
  if (sim_join.size() != meas_join.size())
    throw ValueError("operands could not be broadcast together with shapes (" +
                     std::to_string(meas_join.size()) + ",) (" + std::to_string(sim_join.size()) +
                     ",) ");
  std::vector<double> residual(meas_join.size());
  for (std::size_t i = 0; i < residual.size(); ++i) residual[i] = meas_join[i] - sim_join[i];
  d.MV_fit_error_pct = numeric::var(residual) / numeric::var(meas_join) * 100.0;

  for (int64_t i = 0; i < rows; ++i) inc[i] = KP * (c0[i] - c1[i]);
  d.MVsim_P = _dMVsim_Integral(MVarr, rows_k, inc);
  const double ki_ts = KI * TS;
  for (int64_t i = 0; i < rows; ++i) inc[i] = ki_ts * c0[i];
  d.MVsim_I = _dMVsim_Integral(MVarr, rows_k, inc);
  if (d.pid_type == "PID") {
    const double kd_ts = KD / TS;
    for (int64_t i = 0; i < rows; ++i) inc[i] = kd_ts * (c0[i] - 2.0 * c1[i] + c2[i]);
  } else {
    std::fill(inc.begin(), inc.end(), 0.0);
  }
  d.MVsim_D = _dMVsim_Integral(MVarr, rows_k, inc);

  std::vector<double>& buffer = sim_join;
  d.MVsim_P_var = joined_var(d.MVsim_P, buffer);
  d.MVsim_I_var = joined_var(d.MVsim_I, buffer);
  d.MVsim_D_var = joined_var(d.MVsim_D, buffer);
  return d;
}

// ---- tuning task --------------------------------------------------------------------

Dict gainfit_block(const PidEstimate& d) {
  Dict block;
  if (!(d.MV_fit_error_pct < 10.0)) return block;
  block.set("P", numeric::round(d.param2[0], 3));
  block.set("I", numeric::round(d.param2[1], 2));
  block.set("D", numeric::round(d.param2[2], 2));
  block.set("DCSType", "Estimated PID (ERR: " + two_decimals(d.MV_fit_error_pct) + "%)");
  block.set("MVsim_var", d.MVsim_var);
  block.set("MVsim_P_var", d.MVsim_P_var);
  block.set("MVsim_I_var", d.MVsim_I_var);
  block.set("MVsim_D_var", d.MVsim_D_var);
  return block;
}

TaskResult Task_43(std::span<const double> SP, std::span<const double> OP,
                   std::span<const double> PV, const Value& MODE,
                   const Value& OP_saturation_array, Dict* d1, Dict* d2, Dict* d3) {
  return utilities::booked(task_43_impl(SP, OP, PV, MODE, OP_saturation_array), d1, d2, d3);
}

}  // namespace loopsense::gainfit
