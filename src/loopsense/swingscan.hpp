#pragma once
// Oscillation analysis: the spectral peak search on one series, the frame and
// segment scores built on it, and the oscillation task that scores PV, OP and
// SP over every load period and names the loop's typical oscillation period.

#include <complex>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "loopsense/core/value.hpp"
#include "loopsense/task_framework.hpp"

namespace loopsense::swingscan {

// ---- spectrum and peak search -----------------------------------------------

// What fft_and_find_peak finds in one series. Bins count cycles over the
// (decimated) series; freqs is in cycles per sample of the series passed in.
//
// Three outcomes:
//  - regular (has_peak): every field as described below;
//  - flat (flat): the detrended series spans less than 1e-05 (a constant, a
//    straight ramp, one or two samples). fn_low / fn_high keep what was passed
//    (nullopt for "not passed"); yfft and yfft_abs hold |y_detrend[0]| then
//    zeros; total_energy 1.0; fn0 1; freq0 1.0; fn0_float 1.0; T_hat 0;
//    every energy share 0; fnx_list and fnx_energy_pct_list empty.
//  - empty band (neither flag): the band holds no bin to search (fn_high <=
//    fn_low once the defaults are applied, e.g. a series of 3 samples with the
//    default band). The spectrum (freqs, yfft, yfft_abs, total_energy) and the
//    defaulted band are real; the peak fields take the flat outcome's "no
//    peak" values (fn0 1, freq0 1.0, peak0_abs 0, T_hat 0, fn0_float 1.0,
//    every energy share 0, empty fnx lists), so a score built on them says
//    "no oscillation".
struct SpectrumResult {
  std::vector<double> y_detrend;  // decimated series less its straight line
  Value sampling_time;            // stored as passed; nothing reads it
  int64_t resampling_time = 1;    // decimation step
  std::optional<int64_t> fn_low;  // band actually searched (see above)
  std::optional<int64_t> fn_high;
  std::vector<double> freqs;                // k / (N * resampling_time)
  std::vector<std::complex<double>> yfft;   // rfft(y_detrend) * (1 / N)
  std::vector<double> yfft_abs;             // |yfft|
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
// they have grown to size).
void fft_and_find_peak(std::span<const double> y, const Value& sampling_time,
                       std::optional<int64_t> fn_low, std::optional<int64_t> fn_high,
                       bool resample_flag, SpectrumResult& out);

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

// ---- peak score and frame score ---------------------------------------------

struct PeakScore {
  double score = 100.0;
  double rangeL = 100.0;
  double rangeH = 100.0;
};

// Maps the energy share of a peak at bin fn0 to a score from 100 (no
// oscillation) down to 1; the bounds of the fall depend on the bin.
PeakScore get_peak_score(double fn0, double energy_pct);

// One frame handed to the frame scorer; data is a view of the segment.
struct FrameRequest {
  std::span<const double> data;
  int64_t fn_low = 1;
  std::optional<int64_t> fn_high;
  int64_t start_index = 0;
  int64_t end_index = 0;
  Value sampling_time = Value(1);
  bool auto_resample = true;
  // max(data) - min(data) when the caller knows it already (the segment
  // detection does, from block extremes); computed from data otherwise.
  std::optional<double> data_spread;
};

// The two spectra a frame may need; reused from frame to frame.
struct FrameWorkspace {
  SpectrumResult fft1;  // the whole frame
  SpectrumResult fft2;  // the frame without its first truncate_length samples
};

// What the frame scorer finds. For a constant frame only score (100) and
// T_hat (0) are meaningful and no spectrum was taken.
struct FrameScore {
  double score = 100.0;  // = multi_peak_score
  int64_t T_hat = 0;
  bool constant = false;
  double multi_peak_score = 100.0;
  double single_peak_score = 100.0;
  bool truncate_flag = false;   // the chosen spectrum is workspace.fft2
  int64_t truncate_length = 0;  // samples dropped for fft2 (0: fft2 not taken)
  bool fft2_taken = false;
};

// Scores one frame: a second spectrum without the frame's first samples is
// taken when the first shows fewer than 10 cycles with a strong fractional
// peak, and the sharper of the two is kept.
FrameScore get_oscillation_score_v12(const FrameRequest& d, FrameWorkspace& workspace);

// ---- frame grid and segment detection ---------------------------------------

// One row of the frame grid: a frame [n_start, n_end), its searched bins,
// and the rounded score and period the segment detection writes back.
struct FrameRow {
  int64_t n_start = 0;
  int64_t n_end = 0;
  int64_t fn_low = 4;
  std::optional<int64_t> fn_high;
  int64_t score = 100;
  std::optional<int64_t> T_hat;
  friend bool operator==(const FrameRow&, const FrameRow&) = default;
};

// Frames of 1024, 2048, 4096, 8192 and 16384 samples (each only when
// N > length), in that order and by start, then the whole segment [0, N).
std::vector<FrameRow> get_empty_oscl_mtx(int64_t N);

struct SegmentResult {
  int64_t error_code = 0;
  int64_t warning = 0;
  std::vector<int64_t> score_array;  // one score (1 .. 100) per sample
  FrameRow top_oscl_mtx;             // the lowest-scoring row, first in grid order
};

// Judges one segment for sustained oscillation. A segment shorter than 1024
// samples or spanning less than 1e-05 scores 100 everywhere with the top row
// [0, N, 4, 30, 100, N]. An empty segment is a ValueError.
SegmentResult oscillation_detection_v12(std::span<const double> XV);

// ---- oscillation task ---------------------------------------------------------

// Scores PV, OP and SP over every load period (run of 1 in loop_state_array,
// an IntArray or a FloatArray as long as PV). Result keys, in order:
// work_flow_ctrl, error_code, warning, PV_oscillation_score,
// PV_oscillation_score_array, OP_oscillation_score, OP_oscillation_score_array,
// SP_oscillation_score, SP_oscillation_score_array, Typical_oscillation_period,
// LOOP_oscillation_score_array, LOOP_oscillation_score, task_msg_CN,
// task_msg_EN. The typical period is the top-row period of the worst signal's
// load period with the lowest mean score (the earliest on ties). No load
// period is an AssertionError; signals of unequal length a ValueError.
TaskResult Task_19_v2(std::span<const double> SP, std::span<const double> OP,
                      std::span<const double> PV, const Value& loop_state_array,
                      Dict* d1 = nullptr, Dict* d2 = nullptr, Dict* d3 = nullptr);

namespace detail {
// The segment detection's condensing step: the rows scoring below 100 are
// sorted by score (stable, so equal scores keep grid order); each sample of
// score_array gets the lowest score of those covering it, 100 where none
// does. Returns the top row: the first sorted candidate, else the last row.
FrameRow condense_rows(const std::vector<FrameRow>& rows, std::span<int64_t> score_array);
// A period in samples written as seconds: "59sec", "1min0sec", "1h0min0sec".
std::string period_text(int64_t seconds);
// The (Chinese, English) messages for a loop score and its typical period:
// severe below 70, plain below 90, none from 90.
std::pair<std::string, std::string> oscillation_messages(double loop_score, int64_t seconds);
}  // namespace detail

}  // namespace loopsense::swingscan
