#pragma once
// PID parameter estimation from control error and controller output: the
// velocity-form least-squares fit (PID, PI, P; controller delay 0 or 1), the
// joining of a series across its missing samples, the estimator with its
// PID -> PI -> P fall-back and per-term simulations, and the PID tuning task.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "loopsense/core/errors.hpp"
#include "loopsense/core/value.hpp"
#include "loopsense/gainfit.hpp"
#include "loopsense/numeric/lstsq.hpp"
#include "loopsense/task_framework.hpp"
#include "loopsense/utilities.hpp"

namespace loopsense::gainfit {

// Neither controller delay gives a coefficient fit with residuals (the error
// over the usable samples does not determine the coefficients, or there are
// no more rows than coefficients): there is nothing to compare.
class NoValidPidFit : public ValueError {
 public:
  using ValueError::ValueError;
  const char* kind() const noexcept override { return "NoValidPidFit"; }
};

// The structure matrix of a velocity-form controller: (b0, b1, b2) = M (KP,
// KI, KD), with nb error lags in the coefficient fit.
struct PidMatrix {
  int64_t nb = 0;
  numeric::Matrix M;  // 3x3 "PID", 2x2 "PI", 2x1 "P"
};

// "PID", "PI" or "P" (exact text); anything else gives no matrix. TS == 0 is a
// ZeroDivisionError whatever the type.
std::optional<PidMatrix> get_pid_matrix(double TS = 1.0, std::string_view pid_type = "PID");

// One velocity-form fit. Gains param1 = (KP, KI, KD), param2 = (KP, TI, TD)
// with TI = KP/KI and TD = KD/KP (IEEE division, +/-inf or NaN possible).
struct PidFit {
  std::string pid_type;
  double TS = 1.0;
  // The mask the fit was made under (null: every sample), shared by the fits
  // that one estimate makes.
  std::shared_ptr<const std::vector<double>> sliceArr;
  int64_t controller_delay = 0;
  std::array<double, 3> param1{};
  std::array<double, 3> param2{};
  numeric::Matrix PIDmatrix;
  ArxRegression estimate_data;          // unweighted rows [e(k-d) .. e(k-d-nb+1)], dMV(k)
  numeric::LstsqResult estimate_res1;   // coefficients b0 .. b(nb-1)
  numeric::LstsqResult estimate_res2;   // gains from the coefficients

  // Whether the coefficient fit came back with its residual sum.
  bool has_residuals() const { return !estimate_res1.residuals.empty(); }
};

// Fit of the increments dMVarr on the errors ERRarr under the mask (samples
// whose mask value truncates to 0 are left out; none = every sample) for one
// controller delay. An unknown pid_type is a TypeError.
PidFit _estimate_PID_param(std::span<const double> dMVarr, std::span<const double> ERRarr,
                           double TS, std::optional<std::span<const double>> sliceArr,
                           std::string_view pid_type, int64_t controller_delay = 0);

// The fits for delays 0 and 1; the delay-1 fit unless its residual sum is
// strictly larger. Only fits with a residual sum take part (NoValidPidFit when
// neither has one).
PidFit estimate_PID_param(std::span<const double> dMVarr, std::span<const double> ERRarr,
                          double TS, std::optional<std::span<const double>> sliceArr,
                          std::string_view pid_type = "PID");

// A series without its missing samples (NaN and +/-inf) and the positions of
// the samples kept.
struct JoinedSeries {
  std::vector<double> values;
  std::vector<int64_t> positions;
};

// "unbias" moves every piece after a gap so that it starts on the last value
// written before the gap (offsets add up from gap to gap); "normal" only drops
// the missing samples. Any other method gives no result.
std::optional<JoinedSeries> join_nan_array(std::span<const double> arr,
                                           std::string_view method = "unbias");

// The output rebuilt from per-row increments: each run of samples that has a
// row starts from the measured MVarr of the sample before it and adds the
// increment of the sample's first row; samples without a row are NaN. A row
// for sample 0 (no sample before it) is a ValueError; indices outside the
// record are never used.
std::vector<double> _dMVsim_Integral(std::span<const double> MVarr,
                                     std::span<const int64_t> Y_index,
                                     std::span<const double> dMVsim);

// The fit finally used and what was simulated from it.
struct PidEstimate : PidFit {
  std::vector<double> MVsim;      // from the fitted increments; NaN where no row
  double MVsim_var = 0.0;         // of the joined MVsim
  double MV_fit_error_pct = 0.0;  // 100 var(joined MV - joined MVsim) / var(joined MV)
  std::vector<double> MVsim_P, MVsim_I, MVsim_D;  // each term alone
  double MVsim_P_var = 0.0, MVsim_I_var = 0.0, MVsim_D_var = 0.0;
};

// The PID fit over the periods [start, end, ...] of slice_list (none or empty:
// every sample), falling back to PI and then P while TI or TD comes out
// negative. EVarr and MVarr of one length (ValueError); an empty record is an
// IndexError. NoValidPidFit comes through from estimate_PID_param.
PidEstimate PID_estimator(std::span<const double> EVarr, std::span<const double> MVarr,
                          double TS = 1.0,
                          const std::vector<utilities::Period>& slice_list = {});

// The block Task_43 reports for an estimate: empty unless MV_fit_error_pct
// is below 10 (NaN and inf are not); else P, I, D (KP to 3 decimals, TI and
// TD to 2), DCSType "Estimated PID (ERR: x.xx%)" and the four variances.
Dict gainfit_block(const PidEstimate& d);

// Task_43(SP, OP, PV, MODE, OP_saturation_array): the PID fit over the runs of
// at least 600 samples in which OP_saturation_array is 100 (the output is
// free). Result key gainfit: gainfit_block of the estimate, {} when there is
// no such run or no valid fit. MODE is not read; OP_saturation_array is an IntArray, a FloatArray or a list of numbers.
TaskResult Task_43(std::span<const double> SP, std::span<const double> OP,
                   std::span<const double> PV, const Value& MODE,
                   const Value& OP_saturation_array, Dict* d1 = nullptr, Dict* d2 = nullptr,
                   Dict* d3 = nullptr);

}  // namespace loopsense::gainfit
