#pragma once
// Controllers beside the integrating model: identification of a general
// transfer function of chosen orders, reduction of an identified controller to
// the nearest PID, PI or P with dead time 0 or 1, simulation and fit of a PID
// given in standard form, and the typical angular frequency of one series.

#include <array>
#include <complex>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "loopsense/core/value.hpp"
#include "loopsense/gainfit.hpp"

namespace loopsense::gainfit {

// A controller C(z) = num(z^-1) / den(z^-1) as identified, with the layout of
// ControllerModel's dictionary.
struct HighOrderControllerModel {
  std::string controller_type = "high_order_controller";
  double TS = 1.0;
  double Gain_sign = 0.0;    // sign of the 31-sample step response (NaN for NaN)
  std::vector<double> num;   // nk zeros, then b1 .. b_nb
  std::vector<double> den;   // 1.0, a1 .. a_na
  double MV_sim_error_pct = 0.0;
  std::vector<double> MVsim;
  // {controller_type, TS, Gain_sign, param1: [num, den], MV_sim_error_pct, MVsim}
  Dict to_dict() const;
};

// MV(k) + a1 MV(k-1) + .. = b1 EV(k-nk) + .. fitted by least squares over the
// segments (each optionally detrended, "linear" or "constant"), scored with
// _model_fit2 on the raw series.
HighOrderControllerModel controller_esitmator(std::span<const double> EVarr,
                                              std::span<const double> MVarr, double TS = 1.0,
                                              const ArxOrder& order = ArxOrder{10, 10, 0},
                                              const SliceList& slice_list = {},
                                              std::string_view detrend_type = {});

// The velocity-form PID (structure controller_type, dead time controller_delay)
// that matches an impulse response.
struct ReducedPid {
  std::array<double, 3> PID{};   // KP, TI, TD
  std::array<double, 3> PID2{};  // KP, KI, KD
  double Gain_sign = 0.0;
  int64_t controller_delay = 0;
  std::string controller_type;
  std::vector<double> controller_num;  // four entries
  std::vector<double> controller_den{1.0, -1.0};
  double TS = 1.0;
  // 100 var(rebuilt - given) / var(given); 1e10 when not computed (a
  // negative TI or TD, or a response that does not vary).
  double _controller_order_reduction_err_pct = 1e10;
  // Set by pid_esitmator2 only.
  bool simulated = false;
  double MV_fit_error_pct = 0.0;
  std::vector<double> MVsim;
  // The nine keys (eleven after pid_esitmator2); TS as an int when whole.
  Dict to_dict() const;
};

// KI TS from the last sample ("PID", "PI"), KD / TS from the last sample less
// sample d + 1 ("PID", "PD"), KP from sample d. TS is a positive real
// (ValueError otherwise); controller_delay 0 or 1 (0 .. 1 places for the
// three coefficients; ValueError beyond); a response too short for d is an
// IndexError.
ReducedPid _fit2pid(std::span<const double> controller_irf, double TS = 1.0,
                    int64_t controller_delay = 0, std::string_view controller_type = "PID");

// The integrating controller of four coefficients identified over slice_list,
// reduced to the candidate among (0, PID), (0, PI), (0, P), (1, PID), (1, PI),
// (1, P) with the smallest mismatch (the earliest on ties, the first when none
// was computed) and scored with _model_fit.
ReducedPid pid_esitmator2(std::span<const double> EVarr, std::span<const double> MVarr,
                          double TS = 1.0, const SliceList& slice_list = {});

// The numerator of a standard-form PID (KI = KP / TI when TI > 0, KD = KP TD
// when TD > 0): delay zeros, then b0, b1, b2 of the velocity form; the
// denominator is [1, -1]. A negative delay is a ValueError.
std::vector<double> standard_PID_num(double KP, double TI, double TD, double TS = 1.0,
                                     int64_t delay = 0);
std::vector<double> standard_PID_sim(std::span<const double> EVarr, double KP, double TI, double TD,
                                     double TS = 1.0, int64_t delay = 0,
                                     const SliceList& slice_list = {});
ModelFit standard_PID_fit(std::span<const double> EVarr, std::span<const double> MVarr, double KP,
                          double TI, double TD, double TS = 1.0, int64_t delay = 0,
                          const SliceList& slice_list = {});

struct TypicalOmega {
  double average_omega = 0.0;                   // radians per sample
  std::vector<std::complex<double>> yfft_arr;   // chosen bins, strongest first
  std::vector<double> freq_arr;                 // their angular frequencies
};

// The energy-weighted mean angular frequency (radians per sample, 2 pi f TS)
// of the strongest spectral bins of yarr (rfft / N, no mean removal) at or
// above min_omega that together hold more than `threshold` of the band's
// energy. TS is a positive real (ValueError otherwise); an empty series, or
// chosen bins without energy, is a ZeroDivisionError.
TypicalOmega find_typical_freq(std::span<const double> yarr, double threshold = 0.8,
                               double TS = 1.0, double min_omega = 0.0);

}  // namespace loopsense::gainfit
