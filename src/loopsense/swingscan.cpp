#include "loopsense/swingscan.hpp"
#include "loopsense/internal/swingscan_steps.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <numeric>
#include <string>

#include "loopsense/core/errors.hpp"
#include "loopsense/internal/core/pyhelpers.hpp"
#include "loopsense/internal/numeric/basic.hpp"
#include "loopsense/utilities.hpp"

namespace loopsense::swingscan {

using spectrum::spans_less_than;


// ---- peak score and frame score ---------------------------------------------

PeakScore get_peak_score(double fn0, double energy_pct) {
  static constexpr std::array<double, 10> bins{1, 2, 3, 4, 5, 6, 7, 12, 20, 40};
  static constexpr std::array<double, 10> pct_bound_A{100, 95, 85, 60, 55, 52, 50, 50, 50, 50};
  static constexpr std::array<double, 10> pct_bound_B{100, 100, 100, 95, 90, 90, 90, 90, 90, 90};
  PeakScore r;
  r.rangeL = numeric::interp(fn0, bins, pct_bound_A);
  r.rangeH = numeric::interp(fn0, bins, pct_bound_B);
  const std::array<double, 2> xp{r.rangeL, r.rangeH};
  static constexpr std::array<double, 2> fp{100.0, 1.0};
  r.score = numeric::interp(energy_pct, xp, fp);
  return r;
}

namespace {

// get_oscillation_score_v12 over the peaks that take(data, peak) finds,
// written into fft1 and, when a second spectrum is taken, fft2.
template <class Peak, class Take>
FrameScore score_frame(const FrameRequest& d, Peak& fft1, Peak& fft2, Take take) {
  FrameScore r;
  if (d.data.empty()) throw ValueError("zero-size array to reduction operation maximum which has no identity");
  if (d.data_spread ? *d.data_spread < 1e-05 : spans_less_than(d.data, 1e-05)) {
    r.constant = true;
    return r;
  }
  take(d.data, fft1);
  const Peak* chosen = &fft1;

  const double f = fft1.fn0_float;
  const double p = fft1.fn0_float_energy_pct;
  if (f < 10 && p >= 30 && std::abs(f - numeric::rint(f)) > 0.1) {
    const double n = static_cast<double>(d.data.size());
    const double whole = std::floor(f);
    const int64_t cut = trunc_to_int(numeric::rint((f - whole) * (n / whole)));
    take(d.data.subspan(static_cast<std::size_t>(cut)), fft2);
    r.fft2_taken = true;
    r.truncate_length = cut;
    if (fft2.peak0_energy_pct > fft1.peak0_energy_pct) {
      chosen = &fft2;
      r.truncate_flag = true;
    }
  }
  const Peak& fft = *chosen;
  const double fn0 = static_cast<double>(fft.fn0);
  r.multi_peak_score = get_peak_score(fn0, fft.peak0_energy_pct2).score;
  r.single_peak_score = get_peak_score(fn0, fft.peak0_energy_pct).score;
  r.score = r.multi_peak_score;
  r.T_hat = fft.T_hat;
  return r;
}

}  // namespace

FrameScore get_oscillation_score_v12(const FrameRequest& d, FrameWorkspace& workspace) {
  return score_frame(d, workspace.fft1, workspace.fft2,
                     [&](std::span<const double> data, SpectrumResult& out) {
                       spectrum::fft_and_find_peak(data, d.sampling_time, d.fn_low, d.fn_high,
                                                   d.auto_resample, out, workspace.scratch);
                     });
}

// ---- frame grid and segment detection ---------------------------------------

namespace {

struct FrameLength {
  int64_t length;
  double overlap_ratio;
  int64_t fn_low;
  int64_t fn_high;
};

constexpr std::array<FrameLength, 5> frame_lengths{{{1024, 0.0, 7, 170},
                                                    {2048, 0.1, 7, 14},
                                                    {4096, 0.5, 7, 14},
                                                    {8192, 0.7, 7, 14},
                                                    {16384, 0.85, 7, 14}}};

}  // namespace

std::vector<FrameRow> get_empty_oscl_mtx(int64_t N) {
  std::vector<FrameRow> rows;
  for (const auto& fl : frame_lengths) {
    if (N <= fl.length) continue;
    const auto w = utilities::get_subN_start_end_array(N, fl.length, fl.overlap_ratio);
    for (std::size_t i = 0; i < w.n_start.size(); ++i)
      rows.push_back({w.n_start[i], w.n_end[i], fl.fn_low, fl.fn_high, 100, std::nullopt});
  }
  rows.push_back({0, N, 4, std::nullopt, 100, std::nullopt});
  return rows;
}

namespace {

// Where a segment's per-sample scores go, in order from its first sample:
// into an array of the segment's length, or onto the end of a record's array
// that is built up period by period. The latter writes every sample once;
// an array made at full length would first be filled with zeros, which on a
// week of samples is a pass through memory of its own.
class ScoreSink {
 public:
  explicit ScoreSink(std::span<int64_t> fixed) : fixed_(fixed), n_(static_cast<int64_t>(fixed.size())) {}
  ScoreSink(IntArray& grown, int64_t n) : grown_(&grown), n_(n) {}

  int64_t size() const { return n_; }

  void put(int64_t count, int64_t value) {
    if (count <= 0) return;
    if (grown_)
      grown_->insert(grown_->end(), static_cast<std::size_t>(count), value);
    else
      std::fill_n(fixed_.begin() + written_, count, value);
    written_ += count;
  }

 private:
  std::span<int64_t> fixed_;
  IntArray* grown_ = nullptr;
  int64_t n_ = 0;
  int64_t written_ = 0;
};

// condense_rows, also giving the sum of the scores it writes.
FrameRow condense(const std::vector<FrameRow>& rows, ScoreSink& score_array, int64_t& total) {
  check(!rows.empty(), "the frame grid has no row");
  const int64_t n = score_array.size();
  std::vector<std::size_t> candidates;
  candidates.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].score < 100) candidates.push_back(i);
  std::stable_sort(candidates.begin(), candidates.end(),
                   [&](std::size_t a, std::size_t b) { return rows[a].score < rows[b].score; });

  // Each sample gets the lowest score of the candidate rows that cover it
  // (as painting the rows from the highest score down would leave it), 100
  // where none does. A sweep over the row edges writes every sample once.
  struct Edge {
    int64_t pos;
    int64_t score;
    bool opens;
  };
  std::vector<Edge> edges;
  edges.reserve(2 * candidates.size());
  for (const std::size_t i : candidates) {
    const FrameRow& row = rows[i];
    check(0 <= row.n_start && row.n_start <= row.n_end && row.n_end <= n, "frame row outside the segment");
    edges.push_back({row.n_start, row.score, true});
    edges.push_back({row.n_end, row.score, false});
  }
  std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.pos < b.pos; });
  // The scores of the rows covering the current position: a min-heap, with
  // closed rows' scores held in a second heap until they reach the top.
  std::vector<int64_t> active;
  std::vector<int64_t> closed;
  active.reserve(candidates.size());
  closed.reserve(candidates.size());
  const std::greater<int64_t> later;
  auto lowest_active = [&]() -> int64_t {
    while (!closed.empty() && active.front() == closed.front()) {
      std::pop_heap(active.begin(), active.end(), later);
      active.pop_back();
      std::pop_heap(closed.begin(), closed.end(), later);
      closed.pop_back();
    }
    return active.empty() ? 100 : active.front();
  };
  int64_t pos = 0;
  total = 0;
  for (std::size_t e = 0; e < edges.size();) {
    const int64_t next = edges[e].pos;
    const int64_t value = lowest_active();
    score_array.put(next - pos, value);
    total += value * (next - pos);
    for (; e < edges.size() && edges[e].pos == next; ++e) {
      std::vector<int64_t>& heap = edges[e].opens ? active : closed;
      heap.push_back(edges[e].score);
      std::push_heap(heap.begin(), heap.end(), later);
    }
    pos = next;
  }
  score_array.put(n - pos, 100);
  total += 100 * (n - pos);
  return candidates.empty() ? rows.back() : rows[candidates.front()];
}

// Extremes of fixed blocks of a segment, so that the range of any frame costs
// two partial blocks and a walk over whole ones instead of a pass over the
// frame. Only used for segments without NaN.
class BlockExtremes {
 public:
  static constexpr int64_t block = 256;

  // False when x holds a NaN; the extremes are then not to be used.
  bool build(std::span<const double> x) {
    x_ = x;
    const std::size_t nb = (x.size() + block - 1) / block;
    lo_.resize(nb);
    hi_.resize(nb);
    bool nan = false;
    for (std::size_t b = 0; b < nb; ++b) {
      const auto part = x.subspan(b * block, std::min<std::size_t>(block, x.size() - b * block));
      double lo = part[0];
      double hi = part[0];
      for (const double v : part) {
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
        nan |= v != v;
      }
      lo_[b] = lo;
      hi_[b] = hi;
    }
    return !nan;
  }

  double spread(int64_t start, int64_t end) const {
    double lo = x_[start];
    double hi = x_[start];
    auto take = [&](double l, double h) {
      lo = std::min(lo, l);
      hi = std::max(hi, h);
    };
    const int64_t first_full = (start + block - 1) / block;
    const int64_t last_full = end / block;  // blocks [first_full, last_full) lie inside
    if (first_full >= last_full) {
      for (int64_t i = start; i < end; ++i) take(x_[i], x_[i]);
      return hi - lo;
    }
    for (int64_t i = start; i < first_full * block; ++i) take(x_[i], x_[i]);
    for (int64_t b = first_full; b < last_full; ++b) take(lo_[b], hi_[b]);
    for (int64_t i = last_full * block; i < end; ++i) take(x_[i], x_[i]);
    return hi - lo;
  }

 private:
  std::span<const double> x_;
  std::vector<double> lo_, hi_;
};

// The two peaks a frame may need and the scratch they are found with.
struct FramePeaks {
  spectrum::SpectrumPeak fft1;
  spectrum::SpectrumPeak fft2;
  spectrum::SpectrumWorkspace scratch;
};

}  // namespace

// Everything a segment detection reuses from one segment to the next.
struct OscillationWorkspace::Parts {
  FramePeaks whole;   // buffers of the segment's length
  FramePeaks frames;  // buffers of about 1024 points
  BlockExtremes extremes;
  std::vector<std::size_t> frame_order;
};

OscillationWorkspace::OscillationWorkspace() : parts_(std::make_unique<Parts>()) {}
OscillationWorkspace::~OscillationWorkspace() = default;
OscillationWorkspace::OscillationWorkspace(OscillationWorkspace&&) noexcept = default;
OscillationWorkspace& OscillationWorkspace::operator=(OscillationWorkspace&&) noexcept = default;

namespace {

using DetectionWorkspace = OscillationWorkspace::Parts;

struct Detection {
  FrameRow top;
  int64_t total = 0;  // sum of the per-sample scores
};

// The segment detection writing its per-sample scores into score_array
// (as long as XV).
Detection detect_segment(std::span<const double> XV, ScoreSink& score_array,
                         DetectionWorkspace& ws) {
  const int64_t N = static_cast<int64_t>(XV.size());
  if (N == 0) throw ValueError("zero-size array to reduction operation maximum which has no identity");
  if (N < 1024 || spans_less_than(XV, 1e-05)) {
    score_array.put(N, 100);
    return {{0, N, 4, 30, 100, N}, 100 * N};
  }

  const bool hints = ws.extremes.build(XV);
  std::vector<FrameRow> rows = get_empty_oscl_mtx(N);
  auto score_row = [&](FrameRow& row, bool auto_resample, FramePeaks& buffers) {
    FrameRequest req;
    req.data = XV.subspan(static_cast<std::size_t>(row.n_start),
                          static_cast<std::size_t>(row.n_end - row.n_start));
    req.fn_low = row.fn_low;
    req.fn_high = row.fn_high;
    req.start_index = row.n_start;
    req.end_index = row.n_end;
    req.auto_resample = auto_resample;
    if (hints) req.data_spread = ws.extremes.spread(row.n_start, row.n_end);
    const FrameScore fs = score_frame(req, buffers.fft1, buffers.fft2,
                                      [&](std::span<const double> data, spectrum::SpectrumPeak& out) {
                                        spectrum::find_peak(data, req.fn_low, req.fn_high, req.auto_resample,
                                                            out, buffers.scratch);
                                      });
    row.score = trunc_to_int(numeric::rint(fs.score));
    row.T_hat = fs.T_hat;
  };
  // The whole segment first, undecimated; then the frames by where they
  // start, whatever their length. Each frame is scored on its own, so the
  // order leaves the scores as they are, but going along the segment once
  // keeps the samples that overlapping frames share in cache; taken length by
  // length, a long segment would be read from memory once per frame length.
  score_row(rows.back(), false, ws.whole);
  std::vector<std::size_t>& order = ws.frame_order;
  order.resize(rows.size() - 1);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return rows[a].n_start < rows[b].n_start;
  });
  for (const std::size_t i : order) score_row(rows[i], true, ws.frames);

  Detection d;
  d.top = condense(rows, score_array, d.total);
  return d;
}

}  // namespace

SegmentResult oscillation_detection_v12(std::span<const double> XV) {
  SegmentResult out;
  out.score_array.reserve(XV.size());
  ScoreSink sink(out.score_array, static_cast<int64_t>(XV.size()));
  OscillationWorkspace ws;
  out.top_oscl_mtx = detect_segment(XV, sink, ws.parts()).top;
  return out;
}

namespace detail {

FrameRow condense_rows(const std::vector<FrameRow>& rows, std::span<int64_t> score_array) {
  int64_t total = 0;
  ScoreSink sink(score_array);
  return condense(rows, sink, total);
}

}  // namespace detail

// ---- oscillation task ---------------------------------------------------------

namespace detail {

namespace {

// Period times interval may exceed 64 bits for a long interval; the text
// states it exactly.
__extension__ typedef __int128 Seconds;

std::string decimal(Seconds v) {
  if (v < 0) return "-" + decimal(-v);
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v != 0);
  return digits;
}

// Division rounding toward minus infinity, and its remainder, as the period
// text has always divided.
Seconds floor_div(Seconds a, Seconds b) {
  Seconds q = a / b;
  if (a % b != 0 && ((a < 0) != (b < 0))) --q;
  return q;
}
Seconds floor_mod(Seconds a, Seconds b) { return a - b * floor_div(a, b); }

}  // namespace

std::string period_text(int64_t period, int64_t data_sampling_time) {
  const Seconds seconds = static_cast<Seconds>(period) * data_sampling_time;
  if (seconds < 60) return decimal(seconds) + "sec";
  Seconds m = floor_div(seconds, 60);
  const Seconds s = floor_mod(seconds, 60);
  if (seconds < 3600) return decimal(m) + "min" + decimal(s) + "sec";
  const Seconds h = floor_div(m, 60);
  m = floor_mod(m, 60);
  return decimal(h) + "h" + decimal(m) + "min" + decimal(s) + "sec";
}

std::pair<std::string, std::string> oscillation_messages(double loop_score, int64_t period,
                                                         int64_t data_sampling_time) {
  if (loop_score < 70) {
    const std::string text = period_text(period, data_sampling_time);
    return {"回路存在严重振荡，典型振荡周期约为" + text + "。",
            "The loop is severely oscillating, with a typical oscillation period of about " + text + ". "};
  }
  if (loop_score < 90) {
    const std::string text = period_text(period, data_sampling_time);
    return {"回路存在振荡，典型振荡周期约为" + text + "。",
            "The loop is oscillating, with a typical oscillation period of about " + text + ". "};
  }
  return {"", ""};
}

}  // namespace detail

namespace {

// One signal's findings over the record.
struct SignalRecord {
  const char* name;
  std::span<const double> x;
  std::shared_ptr<IntArray> score_array;
  int64_t typical_period = 0;
  double score = 0.0;
  double best_period_score = 0.0;  // lowest mean score of a load period so far
  bool has_period = false;
  int64_t total = 0;  // sum and count of the load-period scores
  int64_t count = 0;
};

template <class T>
utilities::RunResult load_periods(std::span<const T> s) {
  return utilities::equal_index_v6(s, 1.0);
}

TaskResult task_19_v2_impl(std::span<const double> SP, std::span<const double> OP,
                           std::span<const double> PV, const Value& loop_state_array,
                           int64_t data_sampling_time, DetectionWorkspace& ws) {
  if (data_sampling_time < 1)
    throw ValueError("data_sampling_time must be a positive number of seconds, got " +
                     std::to_string(data_sampling_time));
  const std::size_t N = PV.size();
  utilities::RunResult runs;
  if (loop_state_array.is_int_array())
    runs = load_periods(std::span<const int64_t>(loop_state_array.int_array()));
  else if (loop_state_array.is_float_array())
    runs = load_periods(std::span<const double>(loop_state_array.float_array()));
  else
    throw TypeError(argument_type_message("loop_state_array", "numpy.ndarray", loop_state_array));
  check(!runs.kept.empty());
  // Segments are cut from the signals at the load periods' positions.
  if (loop_state_array.size() != N || SP.size() != N || OP.size() != N)
    throw ValueError("SP, OP, PV and loop_state_array must be equally long");

  // Load periods come in order and apart, so each score array can be built
  // from its start, zeros only in the gaps. Should they ever not, the arrays
  // are made at full length and written in place.
  bool in_order = true;
  int64_t reached = 0;
  for (const auto& period : runs.kept) {
    if (period.start < reached || period.length < 0) in_order = false;
    reached = period.start + period.length;
  }
  if (reached > static_cast<int64_t>(N)) in_order = false;
  auto make_scores = [&] {
    if (!in_order) return std::make_shared<IntArray>(N, 0);
    auto a = std::make_shared<IntArray>();
    a->reserve(N);
    return a;
  };
  std::array<SignalRecord, 3> records{{{"PV", PV, make_scores()},
                                       {"OP", OP, make_scores()},
                                       {"SP", SP, make_scores()}}};

  for (const auto& period : runs.kept) {
    for (auto& rec : records) {
      const auto seg = rec.x.subspan(static_cast<std::size_t>(period.start),
                                     static_cast<std::size_t>(period.length));
      IntArray& arr = *rec.score_array;
      std::optional<ScoreSink> sink;
      if (in_order) {
        arr.insert(arr.end(), static_cast<std::size_t>(period.start) - arr.size(), 0);
        sink.emplace(arr, period.length);
      } else {
        sink.emplace(std::span<int64_t>(arr.data() + period.start,
                                        static_cast<std::size_t>(period.length)));
      }
      const Detection found = detect_segment(seg, *sink, ws);
      // The typical period comes from the period that oscillates most (lowest
      // mean score), the earliest of equals, not merely from the last one.
      const double period_score =
          static_cast<double>(found.total) / static_cast<double>(period.length);
      if (!rec.has_period || period_score < rec.best_period_score) {
        rec.best_period_score = period_score;
        rec.typical_period = found.top.T_hat.value_or(0);
        rec.has_period = true;
      }
      // Every score of a load period is 1 .. 100, so these are the sum and
      // count of the positive entries of the record's array.
      rec.total += found.total;
      rec.count += period.length;
    }
  }

  for (auto& rec : records) {
    if (in_order) rec.score_array->resize(N, 0);
    rec.score = static_cast<double>(rec.total) / static_cast<double>(rec.count);
  }

  const SignalRecord* worst = &records[0];
  for (const auto& rec : records)
    if (rec.score < worst->score) worst = &rec;
  // The period counts samples; the messages state it in seconds.
  const auto [msg_cn, msg_en] =
      detail::oscillation_messages(worst->score, worst->typical_period, data_sampling_time);

  Dict result = utilities::task_header();
  for (const auto& rec : records) {
    const std::string name = rec.name;
    result.set(name + "_oscillation_score", rec.score);
    result.set(name + "_oscillation_score_array", Value(rec.score_array));
  }
  result.set("Typical_oscillation_period", worst->typical_period);
  result.set("LOOP_oscillation_score_array", Value(worst->score_array));
  result.set("LOOP_oscillation_score", worst->score);
  result.set("task_msg_CN", msg_cn);
  result.set("task_msg_EN", msg_en);
  return {result, Dict()};
}

}  // namespace

TaskResult Task_19_v2(std::span<const double> SP, std::span<const double> OP,
                      std::span<const double> PV, const Value& loop_state_array, Dict* d1, Dict* d2,
                      Dict* d3, OscillationWorkspace* workspace, int64_t data_sampling_time) {
  if (workspace != nullptr) {
    DetectionWorkspace& ws = workspace->parts();
    TaskResult result = task_19_v2_impl(SP, OP, PV, loop_state_array, data_sampling_time, ws);
    // What the workspace keeps between calls is sized by a frame; the
    // buffers of a whole load period go with the call that needed them.
    ws.whole = FramePeaks();
    ws.extremes = BlockExtremes();
    std::vector<std::size_t>().swap(ws.frame_order);
    return utilities::booked(std::move(result), d1, d2, d3);
  }
  OscillationWorkspace own;
  return utilities::booked(task_19_v2_impl(SP, OP, PV, loop_state_array, data_sampling_time, own.parts()), d1,
                           d2, d3);
}

}  // namespace loopsense::swingscan
