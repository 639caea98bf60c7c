#pragma once
// The spectral engine: the amplitude spectrum of one series and the search
// for its dominant peak, as the oscillation task scores frames with it and
// the valve diagnosis shows it.

#include <complex>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "loopsense/core/value.hpp"
#include "loopsense/numeric/fft.hpp"

namespace loopsense::spectrum {

// The dominant peak of a spectrum. Bins count cycles over the (decimated)
// series.
//
// Three outcomes:
//  - regular (has_peak): every field as described below;
//  - flat (flat): the detrended series spans less than 1e-05 (a constant, a
//    straight ramp, one or two samples). fn_low / fn_high keep what was passed
//    (nullopt for "not passed"); total_energy 1.0; fn0 1; freq0 1.0; fn0_float
//    1.0; T_hat 0; every energy share 0; fnx_list and fnx_energy_pct_list
//    empty.
//  - empty band (neither flag): the band holds no bin to search (fn_high <=
//    fn_low once the defaults are applied, e.g. a series of 3 samples with the
//    default band). total_energy and the defaulted band are real; the peak
//    fields take the flat outcome's "no peak" values (fn0 1, freq0 1.0,
//    peak0_abs 0, T_hat 0, fn0_float 1.0, every energy share 0, empty fnx
//    lists), so a score built on them says "no oscillation".
struct SpectrumPeak {
  int64_t resampling_time = 1;    // decimation step
  std::optional<int64_t> fn_low;  // band actually searched (see above)
  std::optional<int64_t> fn_high;
  double total_energy = 1.0;                // sum of |yfft|^2 over bins 1 ..
  int64_t fn0 = 1;                          // peak bin (arg_peak2)
  double peak0_energy_pct = 0.0;            // share of the peak bin, percent
  double freq0 = 1.0;                       // freqs[fn0]
  double peak0_abs = 0.0;                   // yfft_abs[fn0]
  int64_t T_hat = 0;                        // int(1.0 / freq0): samples of y
  double fn0_float = 1.0;                   // fractional peak (arg_peak1)
  double fn0_float_energy_pct = 0.0;        // share of its two bins
  std::vector<int64_t> fnx_list;            // fn0, then the kept neighbours
  std::vector<double> fnx_energy_pct_list;  // share of each bin of fnx_list
  double peak0_energy_pct2 = 0.0;           // sum of fnx_energy_pct_list
  bool flat = false;
  bool has_peak = false;
};

// What fft_and_find_peak finds in one series: the peak and the spectrum it
// was found in; freqs is in cycles per sample of the series passed in. For a
// flat series yfft and yfft_abs hold |y_detrend[0]| then zeros. Every field
// belongs to the last series described.
struct SpectrumResult : SpectrumPeak {
  std::vector<double> y_detrend;            // decimated series less its straight line
  Value sampling_time;                      // stored as passed; nothing reads it
  std::vector<double> freqs;                // k / (N * resampling_time)
  std::vector<std::complex<double>> yfft;   // rfft(y_detrend) * (1 / N)
  std::vector<double> yfft_abs;             // |yfft|
};

// The scratch of the spectra, owned by the caller and reused from call to
// call; find_peak also leaves the spectrum's arrays here (y_detrend, the
// transform's unscaled terms and the magnitudes of the scaled ones).
struct SpectrumWorkspace {
  std::vector<double> y_detrend;
  std::vector<std::complex<double>> terms;
  std::vector<double> magnitudes;
  std::vector<double> decimated;
  std::vector<double> squares;
  numeric::FftWorkspace fft;
};

// Decimates y when resample_flag is set (every max(len // 1000, 1)-th
// sample), removes the least-squares line, takes the one-sided amplitude
// spectrum and describes its dominant peak within the bins fn_low ..
// fn_high - 1 (defaults 1 and N_fft - 1). Every length >= 1 is accepted:
// one or two samples are always flat, three samples with the default band
// give the empty-band outcome. An empty y is a ValueError. In the regular case
// a band reaching outside the bins 1 .. N_fft - 1 is an IndexError.
// sampling_time scales nothing (freqs is per sample of y whatever it is).
SpectrumResult fft_and_find_peak(std::span<const double> y, const Value& sampling_time,
                                 std::optional<int64_t> fn_low = std::nullopt,
                                 std::optional<int64_t> fn_high = std::nullopt,
                                 bool resample_flag = true);
// The same, written into out, whose buffers are reused (no allocation once
// they have grown to size), with the caller's scratch when given.
void fft_and_find_peak(std::span<const double> y, const Value& sampling_time,
                       std::optional<int64_t> fn_low, std::optional<int64_t> fn_high,
                       bool resample_flag, SpectrumResult& out);
void fft_and_find_peak(std::span<const double> y, const Value& sampling_time,
                       std::optional<int64_t> fn_low, std::optional<int64_t> fn_high,
                       bool resample_flag, SpectrumResult& out, SpectrumWorkspace& workspace);

// The peak alone, as fft_and_find_peak finds it; the arrays stay in
// workspace. For callers that score many frames and read nothing else.
void find_peak(std::span<const double> y, std::optional<int64_t> fn_low, std::optional<int64_t> fn_high,
               bool resample_flag, SpectrumPeak& out, SpectrumWorkspace& workspace);

// The bin x in fn_low .. fn_high - 1 with the largest yfft_abs[x], the first
// on ties (fn_low defaults to 1, fn_high to len - 1). ValueError when the
// band holds no bin, IndexError when it reaches outside yfft_abs.
int64_t arg_peak2(std::span<const double> yfft_abs, std::optional<int64_t> fn_low = 1,
                  std::optional<int64_t> fn_high = std::nullopt);
// The fractional peak: the first x in fn_low .. fn_high - 1 with the largest
// yfft_abs[x] + yfft_abs[x + 1], then the magnitude-weighted mean of x and
// x + 1; x itself (a whole number) when the pair sums to less than 1e-06.
// Errors as arg_peak2.
double arg_peak1(std::span<const double> yfft_abs, int64_t fn_low = 1,
                 std::optional<int64_t> fn_high = std::nullopt);

// Halving bands from fn_high down to fn_low: (starts, ends), e.g. (7, 170)
// gives ([85, 43, 22, 11, 7], [170, 85, 43, 22, 11]). fn_low < 1 would never
// be reached by the halving and is a ValueError.
std::pair<std::vector<int64_t>, std::vector<int64_t>> get_fn_start_end_list(int64_t fn_low,
                                                                            int64_t fn_high);

// max(x) - min(x) < limit, as NumPy's max and min would decide it (a NaN
// makes the difference NaN, so the answer false). Stops as soon as the answer
// is known; x must not be empty.
bool spans_less_than(std::span<const double> x, double limit);

}  // namespace loopsense::spectrum
