#pragma once
// Controller identification: ARX regression matrices, segment-wise simulation
// and fit scores of a discrete transfer function, identification of an
// integrating controller from control error and controller output, the
// typical frequency of a loop and the controller's phase index there.

#include <complex>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "loopsense/core/value.hpp"
#include "loopsense/numeric/lstsq.hpp"
#include "loopsense/numeric/spectral.hpp"

namespace loopsense::gainfit {

// One stretch of a record, [start, end) in sample numbers; negative bounds
// count from the end and bounds past the end are clipped, as slices do.
struct Segment {
  int64_t start = 0;
  int64_t end = 0;
  friend bool operator==(const Segment&, const Segment&) = default;
};
// An empty list stands for the whole record.
using SliceList = std::vector<Segment>;

// ARX orders: past outputs, input terms, input delay (all >= 0).
struct ArxOrder {
  int64_t na = 0;
  int64_t nb = 0;
  int64_t nk = 0;
};

// The least-squares problem FAI * theta ~ Y of an ARX fit. Row i describes
// sample Y_index[i]: FAI = [-y(k-1) .. -y(k-na), u(k-nk) .. u(k-nk-nb+1)],
// Y = y(k).
struct ArxRegression {
  numeric::Matrix FAI;            // rows x (na + nb)
  numeric::Matrix Y;              // rows x 1
  std::vector<int64_t> Y_index;   // rows
};

// Rows of every sample k >= max(na, nb + nk - 1) of the record (the length of
// data_y sets the rows).
ArxRegression arx_FAI_gen2(std::span<const double> data_y, std::span<const double> data_u,
                           const ArxOrder& order);
// The same without any row that touches a sample whose mask value truncates
// to 0, or that holds NaN; no mask keeps every row. A mask of another length
// than the series is an IndexError.
ArxRegression arx_sliced_FAI_gen2(std::span<const double> data_y, std::span<const double> data_u,
                                  const ArxOrder& order,
                                  std::optional<std::span<const double>> sliceArr = std::nullopt);
// Rows of each segment as a record of its own (optionally detrended first,
// "linear" or "constant"; any other text leaves the data), stacked in list
// order; Y_index counts from the start of the whole record.
ArxRegression arx_sliced_FAI_gen3(std::span<const double> data_y, std::span<const double> data_u,
                                  const ArxOrder& order, const SliceList& slice_list = {},
                                  std::string_view detrend_type = {});

// A fit score and the simulated output (NaN where nothing was simulated).
struct ModelFit {
  double fit_err_pct = 0.0;
  std::vector<double> ysim;
};

// The scratch of the fits and the frequency search, owned by the caller and
// reused from call to call: a fresh buffer of a week's record costs more in
// first-touch page faults than the arithmetic done in it. Every function
// below that takes one makes its own when given none.
struct FitWorkspace {
  std::vector<double> diff;
  std::vector<double> mag;
  std::vector<std::pair<double, int64_t>> order;
  numeric::CsdWorkspace csd;
};

// Each segment simulated from rest on its input relative to the segment's
// first sample.
std::vector<double> _model_sim(std::span<const double> num, std::span<const double> den,
                               std::span<const double> u, const SliceList& slice_list = {});
// _model_sim, each segment shifted onto the measured mean and scored
// 100 var(ysim - yo) / var(yo); the score is the mean over the segments.
ModelFit _model_fit(std::span<const double> num, std::span<const double> den,
                    std::span<const double> u, std::span<const double> yo,
                    const SliceList& slice_list = {}, FitWorkspace* workspace = nullptr);
// Each segment longer than n = max(len num, len den) - 1 started from its
// first n measured samples and simulated in absolute units over the rest,
// which alone is scored.
ModelFit _model_fit2(std::span<const double> num, std::span<const double> den,
                     std::span<const double> u, std::span<const double> yo,
                     const SliceList& slice_list = {}, FitWorkspace* workspace = nullptr);

// An integrating controller MV(k) = MV(k-1) + sum b_j EV(k-j) as identified.
struct ControllerModel {
  std::string controller_type = "high_order_controller";
  double TS = 1.0;
  double Gain_sign = 0.0;           // sign of sum(num): 1.0, -1.0, 0.0 (NaN for NaN)
  std::vector<double> num;          // b0 .. b(nb-1)
  std::vector<int64_t> den{1, -1};
  double MV_sim_error_pct = 0.0;
  std::vector<double> MVsim;
  // {controller_type, TS, Gain_sign, param1: [num, den], MV_sim_error_pct, MVsim}
  Dict to_dict() const;
};

// Least-squares fit of the output increments on the last nb errors over the
// segments, scored with _model_fit2. nb >= 1; EVarr and MVarr of one length
// (ValueError otherwise); an empty MVarr is an IndexError.
ControllerModel integral_controller_esitmator(std::span<const double> EVarr,
                                              std::span<const double> MVarr, double TS = 1.0,
                                              int64_t nb = 3, const SliceList& slice_list = {},
                                              FitWorkspace* workspace = nullptr);

struct TypicalFrequency {
  double typical_f = 0.0;
  double peak_energy_pct = 0.0;
  std::vector<double> f_arr;
  std::vector<std::complex<double>> Pxy_arr;
};

// The magnitude-weighted mean frequency of the strongest cross-spectral bins
// of x and y that together reach `threshold` of the band's magnitude (band
// f_min .. f_max inclusive, the whole axis by default). ZeroDivisionError when
// the chosen magnitudes sum to 0.
TypicalFrequency find_typical_freq2(std::span<const double> x, std::span<const double> y,
                                    double TS = 1.0, double threshold = 0.0,
                                    std::optional<double> f_min = std::nullopt,
                                    std::optional<double> f_max = std::nullopt,
                                    FitWorkspace* workspace = nullptr);

// Result of controller_typical_angle_detection. An empty optional is the
// integer -1 of a value that was not determined.
struct AngleDetection {
  std::optional<double> controller_integral_index;
  SliceList data_slice;
  std::optional<double> typical_freq;
  std::optional<double> controller_typical_angle;
  std::optional<double> MV_sim_err_pct;
  std::optional<double> signal_typical_period;
  bool completed = false;                  // peak_energy_pct is reported
  std::optional<double> peak_energy_pct;   // -1 when a period was given by hand
  Dict to_dict() const;
};

// The integral index of a controller phase: -angle/90 from -90 to 0 degrees,
// 0 above 0 up to 90; not determined outside -90 .. 90 or when the model's
// fit error exceeds 15 percent (NaN fails).
std::optional<double> controller_integral_index_of(double angle_deg, double mv_sim_err_pct);

// Identifies an integrating controller over the moving stretches of MVarr
// (more than 500 samples outside constant runs of 20, less 20 samples at the
// start and 5 at the end) or over manual_data_slice, finds the typical
// frequency of EVarr and MVarr (or takes manual_period) and maps the model's
// phase there to the integral index. EVarr and MVarr of one length.
AngleDetection controller_typical_angle_detection(
    std::span<const double> EVarr, std::span<const double> MVarr, double TS = 1.0,
    const std::optional<SliceList>& manual_data_slice = std::nullopt,
    std::optional<double> manual_period = std::nullopt, FitWorkspace* workspace = nullptr);

}  // namespace loopsense::gainfit
