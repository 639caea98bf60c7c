/*
 * Estimates PID gains from the control error and the controller output. It fits the output
 * increments to lagged errors in velocity form, then solves the structure matrix for KP, KI and
 * KD. Each controller type is fitted with delays 0 and 1, and the fit with the smaller residual
 * sum is kept; the estimator steps from PID to PI to P while a time constant comes out negative.
 * The chosen coefficients are integrated back into output series, whole and term by term, and
 * after joining across gaps they give the fit error that the tuning task tests against 10%.
 */
#include "loopsense/gainfit_pid.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>

#include "loopsense/internal/numeric/basic.hpp"
#include "loopsense/internal/numeric/reduce.hpp"
#include "loopsense/internal/taskseries.hpp"

namespace loopsense::gainfit {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// NaN and +/-inf are gaps of a series, as the request intake treats them.
bool missing(double x) { return !std::isfinite(x); }

// The "unbias" join of the series of n samples whose k-th is at(k) into out
// (values only).
template <class At>
void join_unbiased_at(std::size_t n, const At& at, std::vector<double>& out,
                      std::vector<int64_t>* positions = nullptr) {
  // out is cleared here but positions is only appended to, so a caller passing positions must hand
  // in an empty vector.
  out.clear();
  bool written = false, previous_missing = false;
  // b0 is the last value written and bias the offset taken off the current piece; bias is
  // recomputed from b0, which already carries the earlier offsets, so the offsets add up from gap
  // to gap.
  double b0 = 0.0, bias = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    const double x = at(k);
    const bool gap_before = previous_missing;
    previous_missing = missing(x);
    if (previous_missing) continue;
    // The first sample after a gap is shifted onto the last written value. Example: 1, 2, NaN, 10,
    // 11 gives bias 10 - 2 = 8 and output 1, 2, 2, 3. A gap before anything was written sets no
    // bias, so a leading gap only drops samples.
    if (k > 0 && written && gap_before) bias = x - b0;
    b0 = x - bias;
    out.push_back(b0);
    if (positions != nullptr) positions->push_back(static_cast<int64_t>(k));
    written = true;
  }
}

void join_unbiased(std::span<const double> arr, std::vector<double>& out,
                   std::vector<int64_t>* positions = nullptr) {
  join_unbiased_at(arr.size(), [arr](std::size_t k) { return arr[k]; }, out, positions);
}

// var of the "unbias" join of a series, through a buffer reused across calls.
double joined_var(std::span<const double> series, std::vector<double>& buffer) {
  join_unbiased(series, buffer);
  // The buffer keeps its capacity between calls, so the per-term variances of one estimate share
  // one allocation.
  return numeric::var(buffer);
}

// The 0/1 mask of the samples of the periods, slice bounds as Python takes them.
std::shared_ptr<const std::vector<double>> period_mask(const std::vector<utilities::Period>& periods,
                                                       int64_t n) {
  auto mask = std::make_shared<std::vector<double>>(static_cast<std::size_t>(n), 0.0);
  // Negative bounds count from the end and are clipped into [0, n]: with n = 10, the period (-3,
  // 10) marks samples 7..9 and (-20, 2) marks 0..1.
  const auto clip = [n](int64_t i) { return i < 0 ? std::max<int64_t>(i + n, 0) : std::min(i, n); };
  for (const utilities::Period& p : periods) {
    const int64_t lo = clip(p.start), hi = clip(p.end);
    // A period whose end clips below its start marks nothing instead of filling backwards;
    // overlapping periods simply mark the same samples again.
    std::fill(mask->begin() + lo, mask->begin() + std::max(lo, hi), 1.0);
  }
  return mask;
}

using Mask = std::shared_ptr<const std::vector<double>>;

// The rows that arx_sliced_FAI_gen2(dMV, EV, [0, nb, d], mask) gives: row
// k >= nb + d - 1 holds e(k-d) .. e(k-d-nb+1) and dMV(k); under a mask a row
// is left out when one of its samples is cut (a mask value that truncates to
// 0) or NaN. Written column by column: cols[0 .. nb-1] the errors, cols[nb]
// the increments, index (when given) the sample numbers; null columns only
// count. Returns the number of rows.
int64_t write_velocity_rows(std::span<const double> dMV, std::span<const double> EV, int64_t nb,
                            int64_t d, const Mask& mask, double* const* cols, int64_t* index) {
  // The first row needs nb + d - 1 earlier samples for its oldest error lag: with nb = 3 and d =
  // 1, rows start at k = 3 and read e(2), e(1), e(0).
  const int64_t n = static_cast<int64_t>(EV.size()), k0 = std::max<int64_t>(nb + d - 1, 0);
  const auto usable = [&](std::span<const double> x, int64_t k) {
    // A sample is usable when |mask| is at least 1 and the value is not NaN; an infinite value
    // passes this test.
    return std::fabs((*mask)[k]) >= 1.0 && !std::isnan(x[k]);
  };
  const auto row_kept = [&](int64_t k) {
    // Without a mask every row from k0 on is kept, NaN samples included.
    if (!mask) return true;
    if (!usable(dMV, k)) return false;
    for (int64_t j = 0; j < nb; ++j)
      if (!usable(EV, k - d - j)) return false;
    return true;
  };
  int64_t r = 0;
  for (int64_t k = k0; k < n; ++k) {
    if (!row_kept(k)) continue;
    // One loop serves both the counting pass (null cols) and the writing pass, so both passes keep
    // the same rows in the same order.
    if (cols != nullptr) {
      for (int64_t j = 0; j < nb; ++j) cols[j][r] = EV[k - d - j];
      cols[nb][r] = dMV[k];
    }
    if (index != nullptr) index[r] = k;
    ++r;
  }
  return r;
}

void check_velocity_inputs(std::span<const double> dMV, std::span<const double> EV, int64_t d,
                           const Mask& mask) {
  if (d < 0) throw ValueError("negative dimensions are not allowed");
  if (dMV.size() != EV.size())
    throw ValueError("dMVarr and ERRarr differ in length (" + std::to_string(dMV.size()) + " and " +
                     std::to_string(EV.size()) + ")");
  if (mask && mask->size() != EV.size()) throw IndexError("boolean index did not match indexed array");
}

ArxRegression velocity_rows(std::span<const double> dMV, std::span<const double> EV, int64_t nb,
                            int64_t d, const Mask& mask) {
  // The first pass only counts rows, so the matrices are sized once before the second pass fills
  // them column by column.
  const int64_t rows = write_velocity_rows(dMV, EV, nb, d, mask, nullptr, nullptr);
  ArxRegression out{numeric::Matrix(rows, nb), numeric::Matrix(rows, 1),
                    std::vector<int64_t>(static_cast<std::size_t>(rows))};
  std::vector<double*> cols;
  for (int64_t j = 0; j < nb; ++j) cols.push_back(out.FAI.col(j));
  cols.push_back(out.Y.col(0));
  write_velocity_rows(dMV, EV, nb, d, mask, cols.data(), out.Y_index.data());
  return out;
}

// The coefficient fit, its rows written straight into the solver's buffer.
numeric::LstsqResult solve_velocity_rows(std::span<const double> dMV, std::span<const double> EV,
                                         int64_t nb, int64_t d, const Mask& mask) {
  const int64_t rows = write_velocity_rows(dMV, EV, nb, d, mask, nullptr, nullptr);
  // The error lags fill the first nb columns and the increments the last one.
  numeric::Matrix ab(rows, nb + 1);
  std::vector<double*> cols;
  for (int64_t j = 0; j <= nb; ++j) cols.push_back(ab.col(j));
  write_velocity_rows(dMV, EV, nb, d, mask, cols.data(), nullptr);
  // Every row weighs 1: the weighted problem is the plain one.
  return numeric::lstsq_inplace(std::move(ab), nb);
}

// One fit; its regression rows are kept with it only when asked for (an
// estimate keeps them for the fit it chooses).
PidFit velocity_fit(std::span<const double> dMV, std::span<const double> EV, double TS,
                    const Mask& mask, std::string_view pid_type, int64_t controller_delay,
                    bool keep_rows) {
  // An unknown pid_type gives no matrix and fails the way unpacking None does; this check runs
  // before the input checks, so it takes precedence over them.
  std::optional<PidMatrix> pm = get_pid_matrix(TS, pid_type);
  if (!pm) throw TypeError("cannot unpack non-iterable NoneType object");
  check_velocity_inputs(dMV, EV, controller_delay, mask);
  PidFit fit;
  fit.pid_type = std::string(pid_type);
  fit.TS = TS;
  fit.sliceArr = mask;
  fit.controller_delay = controller_delay;
  // The coefficients b0 .. b(nb-1) come first; the gains then solve M p = b by least squares,
  // which for P fits one gain to two coefficients.
  fit.estimate_res1 = solve_velocity_rows(dMV, EV, pm->nb, controller_delay, mask);
  if (keep_rows) fit.estimate_data = velocity_rows(dMV, EV, pm->nb, controller_delay, mask);
  fit.estimate_res2 = numeric::lstsq(pm->M, fit.estimate_res1.x);
  const numeric::Matrix& p = fit.estimate_res2.x;
  // For P only KP is read and the other four stay 0; for PI, KD and TD stay 0. The divisions are
  // unguarded, so KI = 0 gives TI = ±inf, or NaN when KP is 0 too.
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

PidFit better_delay(std::span<const double> dMV, std::span<const double> EV, double TS,
                    const Mask& mask, std::string_view pid_type) {
  // Both delays are fitted without their rows; only the fit finally chosen has its rows built
  // afterwards.
  PidFit d0 = velocity_fit(dMV, EV, TS, mask, pid_type, 0, false);
  PidFit d1 = velocity_fit(dMV, EV, TS, mask, pid_type, 1, false);
  if (!d0.has_residuals() && !d1.has_residuals())
    throw NoValidPidFit("no " + std::string(pid_type) +
                        " coefficient fit with a residual: the error does not determine the "
                        "coefficients over the usable samples");
  // Delay 0 wins only when delay 1 has no residual sum or a strictly larger one; a tie keeps delay
  // 1. Example: residuals 4.0 and 4.0 choose delay 1, while 4.0 (d0) and 5.0 (d1) choose delay 0.
  PidFit& chosen = !d1.has_residuals() || (d0.has_residuals() &&
                                           d1.estimate_res1.residuals[0] > d0.estimate_res1.residuals[0])
                       ? d0
                       : d1;
  const numeric::Matrix& M = chosen.PIDmatrix;
  // nb is recovered from the matrix shape: 3 rows only for PID, 2 for PI and P, as get_pid_matrix
  // sets them.
  chosen.estimate_data = velocity_rows(dMV, EV, M.rows() == 3 ? 3 : 2, chosen.controller_delay, mask);
  return std::move(chosen);
}

// The given mask is copied once into shared storage, so both delay fits and the returned fit hold
// the same vector.
Mask shared_mask(std::optional<std::span<const double>> sliceArr) {
  if (!sliceArr) return nullptr;
  return std::make_shared<const std::vector<double>>(sliceArr->begin(), sliceArr->end());
}

// A NaN time compares false, so an undefined TI or TD does not trigger the fall-back.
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
  // Runs where OP_saturation_array is 100 for at least 600 samples are the only periods the fit
  // may use.
  const utilities::RunResult free_runs =
      taskseries::with_series(OP_saturation_array, [](auto s) {
        return utilities::equal_index_v6(s, 100.0, 600.0);
      });
  if (!free_runs.kept.empty()) {
    // The length check runs only when a free run exists, so a record without one returns an empty
    // block whatever its shapes.
    if (SP.size() != PV.size())
      throw ValueError("operands could not be broadcast together with shapes (" +
                       std::to_string(SP.size()) + ",) (" + std::to_string(PV.size()) + ",) ");
    std::vector<double> ev(SP.size());
    // The control error is SP - PV; TS is passed as 1 below, so TI and TD come out in samples.
    for (std::size_t i = 0; i < ev.size(); ++i) ev[i] = SP[i] - PV[i];
    std::optional<PidEstimate> d;
    try {
      // Only NoValidPidFit is caught; any other error from the estimator propagates.
      d.emplace(PID_estimator(ev, OP, 1.0, free_runs.kept));
    } catch (const NoValidPidFit&) {
      // A loop that held still over its free stretches has nothing to fit.
    }
    if (d) block = gainfit_block(*d);
  }
  Dict result;
  // The gainfit key is always set, empty when there was no run, no valid fit or too large a fit
  // error.
  result.set("gainfit", std::move(block));
  return TaskResult{std::move(result), Dict()};
}

}  // namespace

// ---- velocity-form fit --------------------------------------------------------------

std::optional<PidMatrix> get_pid_matrix(double TS, std::string_view pid_type) {
  // The division check comes before the type lookup, so TS = 0 fails even for an unknown type.
  if (TS == 0.0) throw ZeroDivisionError("float division by zero");
  // The rows map (KP, KI, KD) to the velocity-form weights of e(k), e(k-1), e(k-2) in dMV(k): b0 =
  // KP + KI TS + KD/TS, b1 = -KP - 2 KD/TS, b2 = KD/TS.
  numeric::Matrix M = numeric::Matrix::zeros(3, 3);
  M(0, 0) = 1.0;
  M(0, 1) = TS;
  M(0, 2) = 1.0 / TS;
  M(1, 0) = -1.0;
  M(1, 2) = -2.0 / TS;
  M(2, 2) = 1.0 / TS;
  // part keeps the top-left block: PI drops the KD column and the e(k-2) row, and P keeps the KP
  // column of the first two rows, that is b0 = KP and b1 = -KP.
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
  // Unlike the fits compared inside better_delay, this single fit keeps its regression rows.
  return velocity_fit(dMVarr, ERRarr, TS, shared_mask(sliceArr), pid_type, controller_delay, true);
}

PidFit estimate_PID_param(std::span<const double> dMVarr, std::span<const double> ERRarr,
                          double TS, std::optional<std::span<const double>> sliceArr,
                          std::string_view pid_type) {
  return better_delay(dMVarr, ERRarr, TS, shared_mask(sliceArr), pid_type);
}

// ---- joining across gaps ----------------------------------------------------------

std::optional<JoinedSeries> join_nan_array(std::span<const double> arr, std::string_view method) {
  JoinedSeries out;
  if (method == "unbias") {
    join_unbiased(arr, out.values, &out.positions);
    return out;
  }
  if (method == "normal") {
    // normal keeps each finite sample as it is, so every piece after a gap keeps its own level.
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

namespace {

// The first row of each of n samples (-1: none), found once for all the
// integrations of one estimate.
std::vector<int64_t> first_rows(std::span<const int64_t> Y_index, int64_t n) {
  std::vector<int64_t> first_row(static_cast<std::size_t>(n), -1);
  // Walking the rows backwards lets the earliest row of a sample overwrite later ones; sample
  // numbers outside [0, n) are skipped.
  for (std::size_t r = Y_index.size(); r-- > 0;) {
    const int64_t k = Y_index[r];
    if (k >= 0 && k < n) first_row[static_cast<std::size_t>(k)] = static_cast<int64_t>(r);
  }
  return first_row;
}

std::vector<double> integrate_rows(std::span<const double> MVarr, const std::vector<int64_t>& first_row,
                                   std::span<const double> dMVsim) {
  const int64_t n = static_cast<int64_t>(MVarr.size());
  std::vector<double> sim(static_cast<std::size_t>(n), kNaN);
  double previous = kNaN;
  for (int64_t k = 0; k < n; ++k) {
    const int64_t r = first_row[static_cast<std::size_t>(k)];
    // A sample without a row resets the start to its measured value, so each run of rowed samples
    // builds on the measured sample just before it. Example: MV 5, 6, 7, 8 with rows at 2 and 3
    // and increments 1.5 and 0.5 gives NaN, NaN, 7.5, 8.0.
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

}  // namespace

std::vector<double> _dMVsim_Integral(std::span<const double> MVarr,
                                     std::span<const int64_t> Y_index,
                                     std::span<const double> dMVsim) {
  return integrate_rows(MVarr, first_rows(Y_index, static_cast<int64_t>(MVarr.size())), dMVsim);
}

PidEstimate PID_estimator(std::span<const double> EVarr, std::span<const double> MVarr, double TS,
                          const std::vector<utilities::Period>& slice_list) {
  if (MVarr.empty()) throw IndexError("index 0 is out of bounds for axis 0 with size 0");
  if (EVarr.size() != MVarr.size())
    throw ValueError("PID_estimator: EVarr and MVarr differ in length (" +
                     std::to_string(EVarr.size()) + " and " + std::to_string(MVarr.size()) + ")");
  const int64_t n = static_cast<int64_t>(MVarr.size());
  std::vector<double> dMV(MVarr.size());
  // The first increment has no predecessor and is set to 0; since nb is at least 2, rows start at
  // k >= 1 and never use it.
  dMV[0] = 0.0;
  for (int64_t k = 1; k < n; ++k) dMV[k] = MVarr[k] - MVarr[k - 1];
  std::shared_ptr<const std::vector<double>> mask;
  // An empty period list leaves the mask null, so every sample is usable.
  if (!slice_list.empty()) mask = period_mask(slice_list, n);

  // Each step refits both delays from scratch. PI is tried only when the PID fit has TI or TD
  // below 0, and P only when PI still does. P always has TI = TD = 0, so the chain ends there.
  PidFit fit = better_delay(dMV, EVarr, TS, mask, "PID");
  if (negative_times(fit)) fit = better_delay(dMV, EVarr, TS, mask, "PI");
  if (negative_times(fit)) fit = better_delay(dMV, EVarr, TS, mask, "P");

  PidEstimate d;
  // The fit moves into the PidFit base of the estimate; the simulation fields are filled below.
  static_cast<PidFit&>(d) = std::move(fit);
  const auto [KP, KI, KD] = d.param1;
  const numeric::Matrix& FAI = d.estimate_data.FAI;
  const std::span<const int64_t> rows_k(d.estimate_data.Y_index);
  const int64_t rows = FAI.rows(), cols = FAI.cols();
  // The columns are the error lags e(k-d) and e(k-d-1), plus e(k-d-2) for PID only.
  const double* c0 = FAI.col(0);
  const double* c1 = FAI.col(1);
  const double* c2 = cols > 2 ? FAI.col(2) : nullptr;
  const double* coef = d.estimate_res1.x.col(0);

  std::vector<double> inc(static_cast<std::size_t>(rows));
  // inc holds each row's fitted increment, that row of FAI times the coefficients.
  for (int64_t i = 0; i < rows; ++i) {
    double s = c0[i] * coef[0];
    for (int64_t c = 1; c < cols; ++c) s += FAI(i, c) * coef[c];
    inc[i] = s;
  }
  // first_row is found once and shared by all four integrations.
  const std::vector<int64_t> first_row = first_rows(rows_k, n);
  d.MVsim = integrate_rows(MVarr, first_row, inc);

  // The measured series is MVarr at the rows and NaN elsewhere; it is joined
  // straight from MVarr.
  std::vector<double> sim_join, meas_join;
  join_unbiased(d.MVsim, sim_join);
  join_unbiased_at(
      MVarr.size(), [&](std::size_t k) { return first_row[k] >= 0 ? MVarr[k] : kNaN; }, meas_join);
  d.MVsim_var = numeric::var(sim_join);
  if (sim_join.size() != meas_join.size())
    throw ValueError("operands could not be broadcast together with shapes (" +
                     std::to_string(meas_join.size()) + ",) (" + std::to_string(sim_join.size()) +
                     ",) ");
  // The measured variance must be taken before the buffer is overwritten with the residual.
  const double meas_var = numeric::var(meas_join);
  // The residual takes the measured values' place.
  std::vector<double>& residual = meas_join;
  for (std::size_t i = 0; i < residual.size(); ++i) residual[i] -= sim_join[i];
  // Example: a measured variance of 4.0 and a residual variance of 0.2 give 5%. A zero measured
  // variance gives inf or NaN, which the 10% test in gainfit_block rejects.
  d.MV_fit_error_pct = numeric::var(residual) / meas_var * 100.0;
  // Swapping with an empty vector releases the buffer's storage.
  std::vector<double>().swap(meas_join);

  for (int64_t i = 0; i < rows; ++i) inc[i] = KP * (c0[i] - c1[i]);
  d.MVsim_P = integrate_rows(MVarr, first_row, inc);
  const double ki_ts = KI * TS;
  for (int64_t i = 0; i < rows; ++i) inc[i] = ki_ts * c0[i];
  d.MVsim_I = integrate_rows(MVarr, first_row, inc);
  if (d.pid_type == "PID") {
    const double kd_ts = KD / TS;
    for (int64_t i = 0; i < rows; ++i) inc[i] = kd_ts * (c0[i] - 2.0 * c1[i] + c2[i]);
  } else {
    // Without a D term the increments are 0, so MVsim_D holds each run's measured start value
    // flat.
    std::fill(inc.begin(), inc.end(), 0.0);
  }
  d.MVsim_D = integrate_rows(MVarr, first_row, inc);

  // sim_join is no longer needed and becomes the scratch buffer.
  std::vector<double>& buffer = sim_join;
  d.MVsim_P_var = joined_var(d.MVsim_P, buffer);
  d.MVsim_I_var = joined_var(d.MVsim_I, buffer);
  d.MVsim_D_var = joined_var(d.MVsim_D, buffer);
  return d;
}

// ---- tuning task --------------------------------------------------------------------

Dict gainfit_block(const PidEstimate& d) {
  Dict block;
  // The negated comparison also sends a NaN or infinite error to the empty block.
  if (!(d.MV_fit_error_pct < 10.0)) return block;
  block.set("P", numeric::round(d.param2[0], 3));
  block.set("I", numeric::round(d.param2[1], 2));
  block.set("D", numeric::round(d.param2[2], 2));
  // The error prints with two decimals, so 3.456 shows as 3.46.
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
