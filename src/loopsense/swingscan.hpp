#pragma once
// Oscillation analysis: the frame and segment scores built on the spectral
// peak search (spectrum.hpp), and the oscillation task that scores PV, OP and
// SP over every load period and names the loop's typical oscillation period.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "loopsense/core/value.hpp"
#include "loopsense/spectrum.hpp"
#include "loopsense/task_framework.hpp"

namespace loopsense::swingscan {

// The spectrum and its peak search live in spectrum.hpp; their names are
// also this module's, as hosts have always called them.
using spectrum::arg_peak1;
using spectrum::arg_peak2;
using spectrum::fft_and_find_peak;
using spectrum::get_fn_start_end_list;
using spectrum::SpectrumResult;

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

// The two spectra a frame may need and their scratch; reused from frame to
// frame.
struct FrameWorkspace {
  SpectrumResult fft1;  // the whole frame
  SpectrumResult fft2;  // the frame without its first truncate_length samples
  spectrum::SpectrumWorkspace scratch;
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

// The scratch of the oscillation task, owned by the caller: a host that
// assesses many records keeps one (one per thread), and what it keeps
// between calls is the frames' buffers, sized by a frame whatever the
// record's length. The buffers of a whole load period (its spectrum, block
// extremes, frame order) live only during the call. One workspace serves one
// call at a time.
class OscillationWorkspace {
 public:
  OscillationWorkspace();
  ~OscillationWorkspace();
  OscillationWorkspace(OscillationWorkspace&&) noexcept;
  OscillationWorkspace& operator=(OscillationWorkspace&&) noexcept;

  struct Parts;
  Parts& parts() { return *parts_; }

 private:
  std::unique_ptr<Parts> parts_;
};

// Scores PV, OP and SP over every load period (run of 1 in loop_state_array,
// an IntArray or a FloatArray as long as PV). Result keys, in order:
// work_flow_ctrl, error_code, warning, PV_oscillation_score,
// PV_oscillation_score_array, OP_oscillation_score, OP_oscillation_score_array,
// SP_oscillation_score, SP_oscillation_score_array, Typical_oscillation_period,
// LOOP_oscillation_score_array, LOOP_oscillation_score, task_msg_CN,
// task_msg_EN. The typical period is the top-row period of the worst signal's
// load period with the lowest mean score (the earliest on ties), in samples;
// the messages state it in seconds, data_sampling_time seconds a sample. No
// load period is an AssertionError; signals of unequal length, or a
// data_sampling_time below 1, a ValueError. Without a workspace the call
// makes its own.
TaskResult Task_19_v2(std::span<const double> SP, std::span<const double> OP,
                      std::span<const double> PV, const Value& loop_state_array,
                      Dict* d1 = nullptr, Dict* d2 = nullptr, Dict* d3 = nullptr,
                      OscillationWorkspace* workspace = nullptr, int64_t data_sampling_time = 1);

}  // namespace loopsense::swingscan
