/*
 * Fits and scores linear discrete models of loop data. ARX regression matrices are built from an
 * output and an input over the whole record, with masked samples dropped, or per segment with
 * optional detrending. _model_sim, _model_fit and _model_fit2 simulate a numerator/denominator
 * model per segment and score it as residual variance in percent of the measured variance. The
 * integrating-controller estimate fits MV increments from lagged errors through one of three
 * least-squares paths, then scores the model with _model_fit2. controller_typical_angle_detection
 * chains these steps: segments from MV gaps, the controller fit, the cross-spectrum's typical
 * frequency, and the model's phase there turned into an index. An optional FitWorkspace carries
 * scratch buffers through the calls.
 */
#include "loopsense/gainfit.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "loopsense/core/errors.hpp"
#include "loopsense/internal/numeric/average.hpp"
#include "loopsense/internal/numeric/basic.hpp"
#include "loopsense/internal/numeric/complex.hpp"
#include "loopsense/internal/numeric/detrend.hpp"
#include "loopsense/internal/numeric/freqz.hpp"
#include "loopsense/internal/numeric/lagged_lstsq.hpp"
#include "loopsense/internal/numeric/lfilter.hpp"
#include "loopsense/internal/numeric/reduce.hpp"
#include "loopsense/numeric/spectral.hpp"
#include "loopsense/utilities.hpp"

namespace loopsense::gainfit {

namespace {

// Marks samples outside every segment in simulations, and masked samples in regressions.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Half-open [lo, hi); once built by py_slice, size is never negative.
struct Bounds {
  int64_t lo = 0;
  int64_t hi = 0;
  int64_t size() const { return hi - lo; }
};

// The half-open range that x[start:stop] selects from a series of L samples.
Bounds py_slice(int64_t start, int64_t stop, int64_t L) {
  // Negative indices count from the end, and everything clamps to [0, L). Example: L = 1000, start
  // -100 and stop 5000 give [900, 1000); a stop before the start gives an empty range.
  auto norm = [L](int64_t i) {
    if (i < 0) return std::max<int64_t>(i + L, 0);
    return std::min(i, L);
  };
  Bounds b{norm(start), norm(stop)};
  if (b.hi < b.lo) b.hi = b.lo;
  return b;
}

// x[i] of a series of L samples (negative i counts from the end).
int64_t py_index(int64_t i, int64_t L) {
  // Example: -1 with L = 10 is 9, while 10 or -11 throw.
  const int64_t j = i < 0 ? i + L : i;
  if (j < 0 || j >= L)
    throw IndexError("index " + std::to_string(i) + " is out of bounds for axis 0 with size " +
                     std::to_string(L));
  return j;
}

SliceList whole_record_if_empty(const SliceList& slice_list, int64_t L) {
  // No segments means the whole record as one segment.
  if (slice_list.empty()) return {Segment{0, L}};
  return slice_list;
}

void check_order(const ArxOrder& o) {
  if (o.na < 0 || o.nb < 0 || o.nk < 0) throw ValueError("negative dimensions are not allowed");
}

// The first sample k whose lags y(k-na) and u(k-nk-nb+1) both exist. Example: na = 2, nb = 3, nk =
// 1 give 3.
int64_t first_row_sample(const ArxOrder& o) { return std::max(o.na, o.nb + o.nk - 1); }

int64_t row_count(int64_t len, const ArxOrder& o) {
  // Example: 10 samples with first row sample 3 give 7 rows; a record no longer than that gives 0.
  return std::max<int64_t>(0, len - first_row_sample(o));
}

// Writes the rows of one record into m from row r0 on (the regressors) and
// y(k) into y_out from r0 on. Column by column, so reads and writes run along
// memory.
void fill_rows(const double* y, const double* u, int64_t len, const ArxOrder& o,
               numeric::Matrix& m, numeric::Matrix& y_out, int64_t r0) {
  const int64_t k0 = first_row_sample(o);
  const int64_t h = len - k0;
  if (h <= 0) return;
  // Column c of row k = k0 + i holds -y(k-1-c).
  for (int64_t c = 0; c < o.na; ++c) {
    double* dst = m.col(c) + r0;
    const double* src = y + k0 - 1 - c;
    for (int64_t i = 0; i < h; ++i) dst[i] = -src[i];
  }
  // Column na + j holds u(k-nk-j); with nk = 0 the row uses the current input u(k).
  for (int64_t j = 0; j < o.nb; ++j) {
    double* dst = m.col(o.na + j) + r0;
    const double* src = u + k0 - o.nk - j;
    std::memcpy(dst, src, sizeof(double) * h);
  }
  // The target y(k) of every row.
  std::memcpy(y_out.col(0) + r0, y + k0, sizeof(double) * h);
}

// The stacked rows of the segments, each segment a record of its own.
ArxRegression gen3_rows(std::span<const double> data_y, std::span<const double> data_u,
                        const ArxOrder& o, const SliceList& slice_list,
                        std::string_view detrend_type) {
  check_order(o);
  const int64_t L = static_cast<int64_t>(data_u.size());
  const SliceList segs = whole_record_if_empty(slice_list, L);
  // Any other detrend_type leaves the data as they are.
  const bool detrending = detrend_type == "linear" || detrend_type == "constant";
  const int64_t ly = static_cast<int64_t>(data_y.size());

  std::vector<Bounds> yb, ub;
  int64_t total = 0;
  for (const Segment& s : segs) {
    yb.push_back(py_slice(s.start, s.end, ly));
    ub.push_back(py_slice(s.start, s.end, L));
    // data_y may be shorter than data_u and then clamps differently, which would give the two
    // series different rows.
    if (yb.back().size() != ub.back().size())
      throw ValueError("data_y and data_u must be equally long over every segment");
    total += row_count(yb.back().size(), o);
  }
  // Sized once from the row counts, so each segment's rows are written in place below the previous
  // segment's.
  ArxRegression out{numeric::Matrix(total, o.na + o.nb), numeric::Matrix(total, 1),
                    std::vector<int64_t>(static_cast<std::size_t>(total))};
  int64_t r = 0;
  const int64_t k0 = first_row_sample(o);
  for (std::size_t i = 0; i < segs.size(); ++i) {
    const int64_t len = yb[i].size();
    const int64_t h = row_count(len, o);
    // A segment no longer than the first row sample adds no rows.
    if (h == 0) continue;
    const double* y = data_y.data() + yb[i].lo;
    const double* u = data_u.data() + ub[i].lo;
    if (detrending) {
      const auto type =
          detrend_type == "linear" ? numeric::DetrendType::linear : numeric::DetrendType::constant;
      // Detrending is per segment, so each segment loses its own mean or line.
      const std::vector<double> yd = numeric::detrend({y, static_cast<std::size_t>(len)}, type);
      const std::vector<double> ud = numeric::detrend({u, static_cast<std::size_t>(len)}, type);
      fill_rows(yd.data(), ud.data(), len, o, out.FAI, out.Y, r);
    } else {
      fill_rows(y, u, len, o, out.FAI, out.Y, r);
    }
    // Y_index maps each row back to the absolute sample of its y(k). Example: a segment starting
    // at 100 with first row sample 3 gives 103, 104, and so on.
    for (int64_t j = 0; j < h; ++j) out.Y_index[r + j] = yb[i].lo + k0 + j;
    r += h;
  }
  return out;
}

// The rows of the integrating controller are [EV(k) .. EV(k-nb+1) | dMV(k)],
// the increments dMV(k) = MV(k) - MV(k-1) (0 at the first sample) taken
// straight from MV as the last column is written.
double increment(std::span<const double> mv, int64_t k) {
  // For a finite MV the first increment is 0, as there is no earlier sample.
  return k == 0 ? mv[0] - mv[0] : mv[k] - mv[k - 1];
}

struct IntegralRows {
  std::vector<Bounds> bounds;
  int64_t total = 0;
};

IntegralRows integral_row_plan(int64_t L, int64_t nb, const SliceList& segs) {
  IntegralRows plan;
  // nb error lags and no delay make the first row sample nb - 1. Example: nb = 50 and a 600-sample
  // segment give 551 rows.
  const ArxOrder o{0, nb, 0};
  for (const Segment& s : segs) {
    plan.bounds.push_back(py_slice(s.start, s.end, L));
    plan.total += row_count(plan.bounds.back().size(), o);
  }
  return plan;
}

// Writes rows [r0, r0 + h) of segment b into the columns (column j at cols[j]).
void write_integral_rows(std::span<const double> ev, std::span<const double> mv, int64_t nb,
                         const Bounds& b, int64_t r0, int64_t h, const std::vector<double*>& cols) {
  // Row i of the block is sample k_first + i. Lag j reads EV at k_first + i - j, and column nb
  // holds the increment at k_first + i, the value the coefficients reproduce.
  const int64_t k_first = b.lo + nb - 1 + r0;
  for (int64_t j = 0; j < nb; ++j)
    std::memcpy(cols[j], ev.data() + k_first - j, sizeof(double) * h);
  double* dst = cols[nb];
  for (int64_t i = 0; i < h; ++i) dst[i] = increment(mv, k_first + i);
}

// Whether the rows hold magnitudes that the block solver must leave to the
// scaling of the one-piece solve.
bool integral_rows_need_scaling(std::span<const double> ev, std::span<const double> mv,
                                int64_t nb, const IntegralRows& plan) {
  // Increments are made 1024 at a time in this buffer, so the check allocates no full increment
  // series.
  double inc[1024];
  for (const Bounds& b : plan.bounds) {
    const int64_t h = row_count(b.size(), ArxOrder{0, nb, 0});
    if (h == 0) continue;
    // The error is checked over the whole segment, including the first nb - 1 samples that serve
    // only as lags.
    if (numeric::blocks_need_scaling(ev.data() + b.lo, static_cast<std::size_t>(b.size())))
      return true;
    for (int64_t r = 0; r < h; r += 1024) {
      const int64_t n = std::min<int64_t>(1024, h - r);
      for (int64_t i = 0; i < n; ++i) inc[i] = increment(mv, b.lo + nb - 1 + r + i);
      if (numeric::blocks_need_scaling(inc, static_cast<std::size_t>(n))) return true;
    }
  }
  return false;
}

// The rows are lagged copies of EV, so their normal equations follow from
// lagged sums in O(rows * nb); a well-conditioned system is solved from them
// and anything else (a frozen or periodic error, extreme magnitudes) is left
// to the QR path.
std::optional<std::vector<double>> solve_integral_lagged(std::span<const double> ev,
                                                         std::span<const double> mv, int64_t nb,
                                                         const IntegralRows& plan) {
  std::vector<numeric::LagStretch> stretches;
  // Each stretch starts at the segment's first sample with all nb lags available.
  for (const Bounds& b : plan.bounds)
    if (row_count(b.size(), ArxOrder{0, nb, 0}) > 0) stretches.push_back({b.lo + nb - 1, b.hi});
  // The increments are supplied on request through the callback. An empty result sends the caller
  // on to the other solvers.
  return numeric::lagged_lstsq(ev, nb, stretches, [mv](int64_t k, int64_t count, double* out) {
    for (int64_t i = 0; i < count; ++i) out[i] = increment(mv, k + i);
  });
}

// The coefficients b0 .. b(nb-1) of the integral rows. lagged_sums lets a long
// record take the normal equations where they are well-conditioned.
std::vector<double> solve_integral_rows(std::span<const double> ev, std::span<const double> mv,
                                        int64_t nb, const SliceList& segs, bool lagged_sums) {
  const IntegralRows plan = integral_row_plan(static_cast<int64_t>(mv.size()), nb, segs);
  std::vector<double*> cols(static_cast<std::size_t>(nb + 1));
  const auto coefficients = [nb](const numeric::LstsqResult& fit) {
    return std::vector<double>(fit.x.col(0), fit.x.col(0) + nb);
  };
  // A long record goes through the block solver: its rows are written block
  // by block into the solver's own buffer and never exist as one matrix.
  // Short records, and data that need scaling, take the one-piece solve.
  const bool tall = plan.total >= 2 * nb && plan.total * (nb + 1) >= (int64_t{1} << 16);
  // Taken only when lagged sums were asked for; when the normal equations decline, control falls
  // through.
  if (tall && lagged_sums)
    if (std::optional<std::vector<double>> x = solve_integral_lagged(ev, mv, nb, plan)) return *x;
  // Data that need scaling skip the block solver and go to the one-piece solve.
  if (tall && !integral_rows_need_scaling(ev, mv, nb, plan)) {
    numeric::BlockLstsq solver(nb, 1);
    const int64_t cap = solver.block_rows();
    for (const Bounds& b : plan.bounds) {
      const int64_t h = row_count(b.size(), ArxOrder{0, nb, 0});
      for (int64_t r = 0; r < h; r += cap) {
        const int64_t n = std::min(cap, h - r);
        // The column addresses are taken from the solver before every block is written into its
        // buffer.
        for (int64_t j = 0; j <= nb; ++j) cols[j] = solver.column(j);
        // r is the offset within the segment, so each block continues where the previous one
        // stopped.
        write_integral_rows(ev, mv, nb, b, r, n, cols);
        solver.add_rows(n);
      }
    }
    return coefficients(solver.solve());
  }
  // One matrix of the nb error columns plus the increment column, with the rows of all segments
  // stacked.
  numeric::Matrix m(plan.total, nb + 1);
  int64_t row = 0;
  for (const Bounds& b : plan.bounds) {
    const int64_t h = row_count(b.size(), ArxOrder{0, nb, 0});
    if (h == 0) continue;
    for (int64_t j = 0; j <= nb; ++j) cols[j] = m.col(j) + row;
    write_integral_rows(ev, mv, nb, b, 0, h, cols);
    row += h;
  }
  return coefficients(numeric::lstsq_inplace(std::move(m), nb));
}

// The caller's workspace, or one for this call only.
class Scratch {
 public:
  // own_ is declared before ws_, so it exists when ws_ takes its address.
  explicit Scratch(FitWorkspace* given) : ws_(given != nullptr ? given : &own_) {}
  FitWorkspace& operator*() { return *ws_; }
  FitWorkspace* operator->() { return ws_; }
  FitWorkspace* get() { return ws_; }
  // No caller's workspace: what is done with goes at once, for the next step.
  bool own() const { return ws_ == &own_; }

 private:
  FitWorkspace own_;
  FitWorkspace* ws_;
};

// Residual variance as a percent of the measured variance. Example: var(diff) 0.5 against
// var(measured) 10 gives 5.
double fit_pct(std::span<const double> sim, std::span<const double> measured,
               std::vector<double>& diff) {
  diff.resize(sim.size());
  for (std::size_t i = 0; i < sim.size(); ++i) diff[i] = sim[i] - measured[i];
  return 100.0 * numeric::var(diff) / numeric::var(measured);
}

void check_same_length(std::size_t a, std::size_t b, const char* what) {
  if (a != b)
    throw ValueError(std::string(what) + ": series of different lengths (" + std::to_string(a) +
                     " and " + std::to_string(b) + ")");
}

// A missing value is written as the integer -1.
Value index_value(const std::optional<double>& v) { return v ? Value(*v) : Value(-1); }

}  // namespace

// ---- regression matrices ----------------------------------------------------

ArxRegression arx_FAI_gen2(std::span<const double> data_y, std::span<const double> data_u,
                           const ArxOrder& order) {
  check_order(order);
  const int64_t len = static_cast<int64_t>(data_y.size());
  const int64_t h = row_count(len, order);
  const int64_t k0 = first_row_sample(order);
  // The last row reads u at len - 1 - nk, so data_u needs at least len - nk samples.
  if (h > 0 && static_cast<int64_t>(data_u.size()) < len - order.nk)
    throw IndexError("data_u is shorter than data_y");
  ArxRegression out;
  out.FAI = numeric::Matrix(h, order.na + order.nb);
  out.Y = numeric::Matrix(h, 1);
  out.Y_index.resize(static_cast<std::size_t>(h));
  fill_rows(data_y.data(), data_u.data(), len, order, out.FAI, out.Y, 0);
  // Rows start at sample k0, so row i is sample k0 + i.
  for (int64_t i = 0; i < h; ++i) out.Y_index[i] = k0 + i;
  return out;
}

ArxRegression arx_sliced_FAI_gen2(std::span<const double> data_y, std::span<const double> data_u,
                                  const ArxOrder& order,
                                  std::optional<std::span<const double>> sliceArr) {
  if (!sliceArr) return arx_FAI_gen2(data_y, data_u, order);
  const std::span<const double> mask = *sliceArr;
  if (mask.size() != data_y.size() || mask.size() != data_u.size())
    throw IndexError("boolean index did not match indexed array");
  std::vector<double> y(data_y.begin(), data_y.end()), u(data_u.begin(), data_u.end());
  for (std::size_t i = 0; i < mask.size(); ++i) {
    // An integer conversion truncates toward zero: only |v| < 1 cuts.
    if (std::fabs(mask[i]) < 1.0) y[i] = u[i] = kNaN;
  }
  // A cut sample becomes NaN, and every row that reads it, directly or as a lag, turns NaN and is
  // dropped below. Example: na = 2 and a cut at sample 10 remove at least the rows of samples 10,
  // 11 and 12.
  ArxRegression all = arx_FAI_gen2(y, u, order);
  const int64_t rows = all.FAI.rows(), cols = all.FAI.cols();
  std::vector<int64_t> keep;
  for (int64_t i = 0; i < rows; ++i) {
    bool bad = std::isnan(all.Y(i, 0));
    for (int64_t c = 0; c < cols && !bad; ++c) bad = std::isnan(all.FAI(i, c));
    if (!bad) keep.push_back(i);
  }
  const int64_t h = static_cast<int64_t>(keep.size());
  ArxRegression out;
  out.FAI = numeric::Matrix(h, cols);
  out.Y = numeric::Matrix(h, 1);
  out.Y_index.resize(static_cast<std::size_t>(h));
  for (int64_t c = 0; c < cols; ++c)
    for (int64_t i = 0; i < h; ++i) out.FAI(i, c) = all.FAI(keep[i], c);
  for (int64_t i = 0; i < h; ++i) {
    out.Y(i, 0) = all.Y(keep[i], 0);
    // Y_index keeps each surviving row's sample, so gaps in it show where rows were dropped.
    out.Y_index[i] = all.Y_index[keep[i]];
  }
  return out;
}

ArxRegression arx_sliced_FAI_gen3(std::span<const double> data_y, std::span<const double> data_u,
                                  const ArxOrder& order, const SliceList& slice_list,
                                  std::string_view detrend_type) {
  return gen3_rows(data_y, data_u, order, slice_list, detrend_type);
}

// ---- simulation and fit scores ------------------------------------------------

std::vector<double> _model_sim(std::span<const double> num, std::span<const double> den,
                               std::span<const double> u, const SliceList& slice_list) {
  const int64_t L = static_cast<int64_t>(u.size());
  const SliceList rows = whole_record_if_empty(slice_list, L);
  // Samples outside every segment stay NaN.
  std::vector<double> ysim(static_cast<std::size_t>(L), kNaN);
  std::vector<double> v;
  for (const Segment& row : rows) {
    // Each segment is simulated from rest on the input taken relative to its first sample. The
    // start is indexed, so a start outside the record throws even when the slice would be empty.
    const double u0 = u[py_index(row.start, L)];
    const Bounds b = py_slice(row.start, row.end, L);
    v.resize(static_cast<std::size_t>(b.size()));
    for (int64_t i = 0; i < b.size(); ++i) v[i] = u[b.lo + i] - u0;
    const std::vector<double> y = numeric::lfilter(num, den, v);
    // Where segments overlap, the later one overwrites the earlier.
    std::copy(y.begin(), y.end(), ysim.begin() + b.lo);
  }
  return ysim;
}

ModelFit _model_fit(std::span<const double> num, std::span<const double> den,
                    std::span<const double> u, std::span<const double> yo,
                    const SliceList& slice_list, FitWorkspace* workspace) {
  check_same_length(u.size(), yo.size(), "_model_fit");
  const int64_t L = static_cast<int64_t>(u.size());
  const SliceList rows = whole_record_if_empty(slice_list, L);
  ModelFit out{0.0, _model_sim(num, den, u, rows)};
  std::vector<double> pcts;
  Scratch scratch(workspace);
  std::vector<double>& diff = scratch->diff;
  for (const Segment& row : rows) {
    const Bounds b = py_slice(row.start, row.end, L);
    const std::span<double> sim(out.ysim.data() + b.lo, static_cast<std::size_t>(b.size()));
    const std::span<const double> meas = yo.subspan(b.lo, b.size());
    const double m_sim = numeric::mean(sim), m_meas = numeric::mean(meas);
    // Shifting the segment's simulation onto the measured mean keeps the level offset out of the
    // score; the shifted values stay in out.ysim.
    for (double& x : sim) x = x - m_sim + m_meas;
    pcts.push_back(fit_pct(sim, meas, diff));
  }
  // Each segment counts once, whatever its length.
  out.fit_err_pct = numeric::mean(pcts);
  return out;
}

ModelFit _model_fit2(std::span<const double> num, std::span<const double> den,
                     std::span<const double> u, std::span<const double> yo,
                     const SliceList& slice_list, FitWorkspace* workspace) {
  check_same_length(u.size(), yo.size(), "_model_fit2");
  if (den.empty()) throw ValueError("den must hold at least one coefficient");
  const int64_t L = static_cast<int64_t>(u.size());
  const SliceList rows = whole_record_if_empty(slice_list, L);
  ModelFit out{0.0, std::vector<double>(static_cast<std::size_t>(L), kNaN)};
  // The model order: the longer of num and den, less one. Example: den {1, -1} and 50 numerator
  // coefficients give 49.
  const int64_t n =
      static_cast<int64_t>(std::max(num.size(), den.size())) - 1;

  // The state is built for the recursion the filter runs, which divides by
  // den[0]; with den[0] = 1 the division changes nothing.
  std::vector<double> nb(num.begin(), num.end()), na(den.begin(), den.end());
  const double a0 = den[0];
  for (double& x : nb) x /= a0;
  for (double& x : na) x /= a0;

  std::vector<double> pcts, ini_u, ini_y;
  Scratch scratch(workspace);
  std::vector<double>& diff = scratch->diff;
  for (const Segment& row : rows) {
    // A segment needs more than n samples, because the first n only set the initial state. A
    // skipped segment adds no score.
    if (!(row.end - row.start > n)) continue;
    const Bounds h = py_slice(row.start, row.start + n, L);
    ini_u.assign(u.begin() + h.lo, u.begin() + h.hi);
    ini_y.assign(yo.begin() + h.lo, yo.begin() + h.hi);
    // Reversed so that the most recent sample comes first, the order in which lfiltic takes
    // initial conditions.
    std::reverse(ini_u.begin(), ini_u.end());
    std::reverse(ini_y.begin(), ini_y.end());
    const std::vector<double> zi = numeric::lfiltic(nb, na, ini_y, ini_u);
    const Bounds s = py_slice(row.start + n, row.end, L);
    // The simulation continues from that state over the rest of the segment and is written
    // straight into ysim. The first n samples of each segment stay NaN and are not scored.
    numeric::lfilter(num, den, u.subspan(s.lo, s.size()), zi,
                     std::span<double>(out.ysim).subspan(s.lo, s.size()));
    pcts.push_back(fit_pct(std::span<const double>(out.ysim).subspan(s.lo, s.size()),
                           yo.subspan(s.lo, s.size()), diff));
  }
  out.fit_err_pct = numeric::mean(pcts);
  return out;
}

// ---- integrating controller -----------------------------------------------------

Dict ControllerModel::to_dict() const {
  Dict d;
  d.set("controller_type", controller_type);
  d.set("TS", TS);
  d.set("Gain_sign", Gain_sign);
  // param1 holds the numerator as floats and the denominator as integers.
  d.set("param1", List{Value(FloatArray(num)), Value(IntArray(den))});
  d.set("MV_sim_error_pct", MV_sim_error_pct);
  d.set("MVsim", FloatArray(MVsim));
  return d;
}

namespace {

ControllerModel estimate_integral_controller(std::span<const double> EVarr,
                                             std::span<const double> MVarr, double TS, int64_t nb,
                                             const SliceList& slice_list, FitWorkspace* workspace,
                                             bool lagged_sums) {
  if (MVarr.empty()) throw IndexError("index 0 is out of bounds for axis 0 with size 0");
  check_same_length(EVarr.size(), MVarr.size(), "integral_controller_esitmator");
  if (nb < 1) throw ValueError("nb must be a positive integer");
  const int64_t L = static_cast<int64_t>(MVarr.size());
  const SliceList segs = whole_record_if_empty(slice_list, L);
  // Every row has weight 1, so the weighted problem is the plain one and the
  // rows go to the solver as built.
  ControllerModel model;
  model.TS = TS;
  model.num = solve_integral_rows(EVarr, MVarr, nb, segs, lagged_sums);
  // Denominator 1 - z^-1 gives MV(k) = MV(k-1) + the sum of b_j EV(k-j), an integrating
  // controller.
  const std::vector<double> den{1.0, -1.0};
  // EV drives the simulation and MV is the measured output, so each segment starts from the
  // measured MV.
  ModelFit sim = _model_fit2(model.num, den, EVarr, MVarr, segs, workspace);
  model.MV_sim_error_pct = sim.fit_err_pct;
  model.MVsim = std::move(sim.ysim);
  double gain = 0.0;
  for (double b : model.num) gain += b;
  // The sign of the summed coefficients; a NaN sum stays NaN. Example: coefficients summing to
  // -0.3 give -1.
  model.Gain_sign = std::isnan(gain) ? gain : (gain > 0.0 ? 1.0 : (gain < 0.0 ? -1.0 : 0.0));
  return model;
}

}  // namespace

ControllerModel integral_controller_esitmator(std::span<const double> EVarr,
                                              std::span<const double> MVarr, double TS,
                                              int64_t nb, const SliceList& slice_list,
                                              FitWorkspace* workspace) {
  return estimate_integral_controller(EVarr, MVarr, TS, nb, slice_list, workspace, false);
}

// ---- typical frequency and phase index -------------------------------------------

TypicalFrequency find_typical_freq2(std::span<const double> x, std::span<const double> y,
                                    double TS, double threshold, std::optional<double> f_min,
                                    std::optional<double> f_max, FitWorkspace* workspace) {
  check_same_length(x.size(), y.size(), "find_typical_freq2");
  Scratch scratch(workspace);
  // The sampling rate is 1 / TS, so frequencies come out in cycles per unit of time.
  const numeric::CrossSpectrum cs =
      numeric::csd(x, y, 1.0 / TS, numeric::SpectrumScaling::spectrum, scratch->csd);
  // Without a caller's workspace, the spectrum buffers are released before the sorting below.
  if (scratch.own()) scratch->csd = numeric::CsdWorkspace();
  // An absent bound takes the end of the frequency axis; a NaN bound matches no bin and leaves the
  // band empty.
  const double lo = f_min.value_or(cs.f.front());
  const double hi = f_max.value_or(cs.f.back());
  // The axis ascends, so the band is one run of bins [k_lo, k_hi).
  std::size_t k_lo = 0, k_hi = cs.f.size();
  while (k_lo < k_hi && !(lo <= cs.f[k_lo] && cs.f[k_lo] <= hi)) ++k_lo;
  std::size_t k_end = k_lo;
  while (k_end < k_hi && lo <= cs.f[k_end] && cs.f[k_end] <= hi) ++k_end;
  k_hi = k_end;
  std::vector<double>& mag = scratch->mag;
  mag.resize(k_hi - k_lo);
  for (std::size_t k = k_lo; k < k_hi; ++k)
    mag[k - k_lo] = std::hypot(cs.Pxy[k].real(), cs.Pxy[k].imag());
  double total = numeric::sum(mag);
  // The floor keeps the shares below finite when every magnitude is zero.
  if (1e-6 > total) total = 1e-6;

  // Largest magnitude first, NaN before every number; equal magnitudes in
  // descending bin order, the reverse of a stable ascending sort. The choice
  // usually stops within the strongest few bins, so the order is built for a
  // growing head of the list and completed only when the share needs it.
  std::vector<std::pair<double, int64_t>>& order = scratch->order;
  order.resize(mag.size());
  for (std::size_t i = 0; i < mag.size(); ++i) order[i] = {mag[i], static_cast<int64_t>(i)};
  const auto first = [](const std::pair<double, int64_t>& p, const std::pair<double, int64_t>& q) {
    const bool pn = std::isnan(p.first), qn = std::isnan(q.first);
    if (pn != qn) return pn;
    if (!pn && p.first != q.first) return p.first > q.first;
    return p.second > q.second;
  };
  TypicalFrequency out;
  std::vector<double> weights;
  double running = 0.0;
  std::size_t sorted = 0, pos = 0;
  bool done = false;
  while (!done && pos < order.size()) {
    // The sorted head grows to 256, then fourfold each round (1024, 4096, ...), only as far as the
    // share requires.
    const std::size_t head = std::min(order.size(), std::max<std::size_t>(256, 4 * sorted));
    std::partial_sort(order.begin() + sorted, order.begin() + head, order.end(), first);
    sorted = head;
    for (; pos < sorted; ++pos) {
      const int64_t i = order[pos].second;
      running += mag[i];
      weights.push_back(mag[i]);
      out.f_arr.push_back(cs.f[k_lo + i]);
      out.Pxy_arr.push_back(cs.Pxy[k_lo + i]);
      // Bins are taken until their share reaches threshold; if it never does, every bin is taken.
      // Example: magnitudes 5, 3, 2 and threshold 0.7 take 5 (0.5) and 3 (0.8), giving a typical
      // frequency of (5 f1 + 3 f2) / 8 and peak_energy_pct 80.
      if (running / total >= threshold) {
        done = true;
        break;
      }
    }
  }
  out.typical_f = numeric::average(out.f_arr, weights);
  out.peak_energy_pct = 100.0 * running / total;
  return out;
}

std::optional<double> controller_integral_index_of(double angle_deg, double mv_sim_err_pct) {
  // The index exists only for a phase between -90 and 90 degrees and a fit error of at most 15
  // percent.
  if (-90.0 <= angle_deg && angle_deg <= 90.0 && mv_sim_err_pct <= 15.0) {
    static const double xp[] = {-90.0, 0.0};
    static const double fp[] = {1.0, 0.0};
    // Example: -90 degrees gives 1, -45 gives 0.5, and 0 gives 0.
    return numeric::interp(angle_deg, xp, fp);
  }
  return std::nullopt;
}

Dict AngleDetection::to_dict() const {
  Dict d;
  d.set("controller_integral_index", index_value(controller_integral_index));
  List slices;
  for (const Segment& s : data_slice) slices.emplace_back(IntArray{s.start, s.end});
  d.set("data_slice", std::move(slices));
  d.set("typical_freq", index_value(typical_freq));
  d.set("controller_typical_angle", index_value(controller_typical_angle));
  d.set("MV_sim_err_pct", index_value(MV_sim_err_pct));
  d.set("signal_typical_period", index_value(signal_typical_period));
  // peak_energy_pct appears only after a completed detection.
  if (completed) d.set("peak_energy_pct", index_value(peak_energy_pct));
  return d;
}

AngleDetection controller_typical_angle_detection(std::span<const double> EVarr,
                                                  std::span<const double> MVarr, double TS,
                                                  const std::optional<SliceList>& manual_data_slice,
                                                  std::optional<double> manual_period,
                                                  FitWorkspace* workspace) {
  check_same_length(EVarr.size(), MVarr.size(), "controller_typical_angle_detection");
  AngleDetection out;
  SliceList slices;
  if (manual_data_slice) {
    slices = *manual_data_slice;
  } else {
    const utilities::RunResult runs = utilities::const_index_v6(MVarr, 20);
    // Only entries of runs.gaps longer than 500 samples become segments, trimmed by 20 samples at
    // the start and 5 at the end. Example: [1000, 2000) gives [1020, 1995).
    for (const utilities::Period& g : runs.gaps)
      if (g.length > 500) slices.push_back(Segment{g.start + 20, g.end - 5});
  }
  // Without segments, the result keeps its defaults and is not marked completed.
  if (slices.empty()) return out;

  // The phase index only needs the model's phase and fit error, which the
  // normal equations give to well within their rounding: a long record is
  // fitted from its lagged sums. Without a caller's workspace each step has
  // scratch of its own, freed before the next one's.
  ControllerModel model = estimate_integral_controller(EVarr, MVarr, TS, 50, slices, workspace, true);
  std::vector<double>().swap(model.MVsim);  // not part of the answer

  double typical_freq, period;
  std::optional<double> peak;
  if (!manual_period) {
    // The band starts at TS / 7200 and runs to the top of the spectrum; 70 percent of the in-band
    // magnitude sets the typical frequency.
    const TypicalFrequency tf =
        find_typical_freq2(EVarr, MVarr, TS, 0.7, 1.0 / (7200.0 / TS), std::nullopt, workspace);
    typical_freq = tf.typical_f;
    peak = tf.peak_energy_pct;
    period = 1.0 / typical_freq;
  } else {
    period = *manual_period;
    typical_freq = 1.0 / (*manual_period / TS);
  }

  std::vector<double> b(model.num.size());
  // Multiplying by Gain_sign measures the phase as if the summed gain were positive; a negative
  // sign moves it by 180 degrees.
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = model.Gain_sign * model.num[i];
  const std::vector<double> a(model.den.begin(), model.den.end());
  // freqz takes radians per sample: the spectral search gives cycles per unit
  // of time, a period given by hand already counts in samples.
  const double omega[] = {manual_period ? typical_freq * 2.0 * std::numbers::pi
                                        : typical_freq * 2.0 * std::numbers::pi * TS};
  const std::complex<double> H = numeric::freqz(b, a, omega).front();
  // The true argument gives the angle in degrees, the unit the index bounds use.
  const double angle = numeric::angle(H, true);

  out.controller_integral_index = controller_integral_index_of(angle, model.MV_sim_error_pct);
  out.data_slice = std::move(slices);
  out.typical_freq = typical_freq;
  out.controller_typical_angle = angle;
  out.MV_sim_err_pct = model.MV_sim_error_pct;
  out.signal_typical_period = period;
  out.completed = true;
  out.peak_energy_pct = peak;
  return out;
}

}  // namespace loopsense::gainfit
