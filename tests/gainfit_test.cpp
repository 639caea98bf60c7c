// Regression rows, segment-wise simulation and scores, integral-controller
// identification, typical frequency and the controller phase index.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <numeric>
#include <numbers>
#include <vector>

#include "loopsense/core/errors.hpp"
#include "loopsense/gainfit.hpp"
#include "loopsense/internal/numeric/complex.hpp"
#include "loopsense/internal/numeric/freqz.hpp"
#include "test_support.hpp"

using namespace loopsense::gainfit;
using loopsense::Dict;
using loopsense::Value;
using nlohmann::json;

namespace {

using test_support::noise;

using test_support::json_floats;

// NaN is used to corrupt a measured sample in the validity-mask test and to check NaN inputs of
// the phase-index rule.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Parses integral_index_cases.json once, on the first call, into a function-local static shared by
// every test.
const json& cases() {
  static const json j = [] {
    std::ifstream in(std::string(LOOPSENSE_TEST_DATA) + "/integral_index_cases.json");
    return json::parse(in);
  }();
  return j;
}

// Gives a deterministic, non-smooth series: (i*i mod 17) times scale, plus 0.5 i. For i = 5 this
// is 8 * scale + 2.5.
std::vector<double> ramp(std::size_t n, double scale = 1.0) {
  std::vector<double> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = scale * static_cast<double>(i * i % 17) + 0.5 * i;
  return v;
}

// Output of an integrating controller MV(k) = MV(k-1) + sum b_j EV(k-j).
std::vector<double> integrate(const std::vector<double>& ev, const std::vector<double>& b,
                              double mv0 = 40.0) {
  std::vector<double> mv(ev.size(), mv0);
  for (std::size_t k = 1; k < ev.size(); ++k) {
    double d = 0.0;
    for (std::size_t j = 0; j < b.size() && j <= k; ++j) d += b[j] * ev[k - j];
    mv[k] = mv[k - 1] + d;
  }
  return mv;
}

// Compares shapes, every regressor entry, the target column and the sample number of each row.
void expect_same_rows(const ArxRegression& a, const ArxRegression& b) {
  ASSERT_EQ(a.FAI.rows(), b.FAI.rows());
  ASSERT_EQ(a.FAI.cols(), b.FAI.cols());
  for (int64_t i = 0; i < a.FAI.rows(); ++i) {
    for (int64_t c = 0; c < a.FAI.cols(); ++c) EXPECT_EQ(a.FAI(i, c), b.FAI(i, c));
    EXPECT_EQ(a.Y(i, 0), b.Y(i, 0));
    EXPECT_EQ(a.Y_index[i], b.Y_index[i]);
  }
}

}  // namespace

// ---- regression rows --------------------------------------------------------------

TEST(ArxRows, RowCountsFirstSampleAndLayout) {
  struct Case {
    ArxOrder order;
    std::size_t length;
    int64_t rows;
    int64_t first_k;
  };
  // The first row is at max(na, nb + third field - 1), and the row count is the length minus that,
  // never below 0. For {2, 2, 1}: max(2, 2) = 2, and length 6 gives 4 rows. For {0, 50, 0}: 49 and
  // 951 rows.
  const Case table[] = {
      {{2, 2, 1}, 6, 4, 2},      {{0, 50, 0}, 1000, 951, 49}, {{0, 3, 1}, 10, 7, 3},
      {{0, 0, 0}, 5, 5, 0},      {{2, 2, 1}, 2, 0, 0},        {{2, 2, 1}, 3, 1, 2},
      {{1, 1, 0}, 0, 0, 0},
  };
  for (const Case& c : table) {
    const std::vector<double> y = ramp(c.length), u = ramp(c.length, -0.25);
    const ArxRegression r = arx_FAI_gen2(y, u, c.order);
    ASSERT_EQ(r.FAI.rows(), c.rows) << c.length;
    EXPECT_EQ(r.FAI.cols(), c.order.na + c.order.nb);
    EXPECT_EQ(r.Y.cols(), 1);
    if (c.rows > 0) {
      EXPECT_EQ(r.Y_index[0], c.first_k);
    }
  }
  const std::vector<double> y = ramp(6), u = ramp(6, -0.25);
  const ArxRegression r = arx_FAI_gen2(y, u, ArxOrder{2, 2, 1});
  // Output lags enter negated, newest first, followed by input lags, newest first.
  const double row0[] = {-y[1], -y[0], u[1], u[0]};
  for (int c = 0; c < 4; ++c) EXPECT_EQ(r.FAI(0, c), row0[c]);
  EXPECT_EQ(r.Y(0, 0), y[2]);
  const ArxRegression d = arx_FAI_gen2(y, u, ArxOrder{0, 3, 1});
  // With third field 1 the inputs are delayed one sample: the row for k = 3 starts at u[2].
  EXPECT_EQ(d.FAI(0, 0), u[2]);
  EXPECT_EQ(d.FAI(0, 2), u[0]);
}

TEST(ArxRows, ValidityMask) {
  std::vector<double> y = ramp(10), u = ramp(10, 0.5);
  const ArxOrder o{1, 1, 0};
  const ArxRegression full = arx_FAI_gen2(y, u, o);
  expect_same_rows(arx_sliced_FAI_gen2(y, u, o), full);
  const std::vector<double> ones(10, 1.0);
  expect_same_rows(arx_sliced_FAI_gen2(y, u, o, std::span<const double>(ones)), full);

  struct Case {
    double value;
    std::vector<int64_t> kept;
  };
  // For order {1, 1, 0}, row k uses samples k and k-1, so a bad sample 5 spoils rows 5 and 6.
  const Case table[] = {
      {0.0, {1, 2, 3, 4, 7, 8, 9}},        // a cut at 5 removes the rows of 5 and 6
      {0.5, {1, 2, 3, 4, 7, 8, 9}},        // truncated to 0
      {2.0, {1, 2, 3, 4, 5, 6, 7, 8, 9}},  // any other value keeps the sample
  };
  for (const Case& c : table) {
    std::vector<double> mask(10, 1.0);
    mask[5] = c.value;
    const ArxRegression r = arx_sliced_FAI_gen2(y, u, o, std::span<const double>(mask));
    EXPECT_EQ(r.Y_index, c.kept) << c.value;
  }

  // Without a mask, the NaN row is kept (9 rows). With any mask, rows 3 and 4 are dropped, like a
  // masked-out sample.
  y[3] = kNaN;  // kept without a mask, dropped (rows 3 and 4) with any mask
  EXPECT_EQ(arx_sliced_FAI_gen2(y, u, o).FAI.rows(), 9);
  EXPECT_EQ(arx_sliced_FAI_gen2(y, u, o, std::span<const double>(ones)).Y_index,
            (std::vector<int64_t>{1, 2, 5, 6, 7, 8, 9}));
  const std::vector<double> short_mask(9, 1.0);
  // A mask shorter than the record throws IndexError.
  EXPECT_THROW(arx_sliced_FAI_gen2(y, u, o, std::span<const double>(short_mask)),
               loopsense::IndexError);
}

TEST(ArxRows, SegmentsStackWithRecordSampleNumbers) {
  const std::vector<double> y = ramp(1200), u = ramp(1200, 0.3);
  // Rows start inside each segment: [0, 4) gives rows 1 to 3 and [10, 13) gives rows 11 and 12.
  // Y_index holds record sample numbers.
  const ArxRegression two = arx_sliced_FAI_gen3(y, u, ArxOrder{0, 2, 0}, {{0, 4}, {10, 13}});
  EXPECT_EQ(two.Y_index, (std::vector<int64_t>{1, 2, 3, 11, 12}));
  EXPECT_EQ(two.FAI(0, 0), u[1]);
  EXPECT_EQ(two.FAI(0, 1), u[0]);
  EXPECT_EQ(two.FAI(1, 0), u[2]);
  EXPECT_EQ(two.FAI(3, 1), u[10]);

  const ArxRegression late = arx_sliced_FAI_gen3(y, u, ArxOrder{0, 50, 0}, {{500, 1000}});
  // [500, 1000) with 50 input lags starts at 549 and gives 500 - 49 = 451 rows.
  EXPECT_EQ(late.FAI.rows(), 451);
  EXPECT_EQ(late.Y_index.front(), 549);

  expect_same_rows(arx_sliced_FAI_gen3(y, u, ArxOrder{2, 3, 1}), arx_FAI_gen2(y, u, ArxOrder{2, 3, 1}));
  const ArxOrder o{2, 3, 1};  // k0 = 3
  // Splitting one segment at 100 loses the k0 = 3 leading rows of the second part.
  EXPECT_EQ(arx_sliced_FAI_gen3(y, u, o, {{0, 100}, {100, 200}}).FAI.rows() + 3,
            arx_sliced_FAI_gen3(y, u, o, {{0, 200}}).FAI.rows());
  // Negative bounds count from the end, bounds past the end are clipped.
  expect_same_rows(arx_sliced_FAI_gen3(y, u, o, {{-100, 5000}}),
                   arx_sliced_FAI_gen3(y, u, o, {{1100, 1200}}));
  // Segments shorter than k0, and reversed ones, give no rows. The matrix still has na + nb = 5
  // columns.
  const ArxRegression none = arx_sliced_FAI_gen3(y, u, o, {{0, 3}, {50, 52}, {70, 60}});
  EXPECT_EQ(none.FAI.rows(), 0);
  EXPECT_EQ(none.FAI.cols(), 5);
}

TEST(ArxRows, Detrending) {
  std::vector<double> y(60), u(60);
  for (int i = 0; i < 60; ++i) {
    y[i] = 3.0 + 0.25 * i;
    u[i] = -1.0 + 0.5 * i;
  }
  // Both signals are straight lines, so removing a linear trend from each segment leaves only
  // zeros.
  const ArxRegression lin = arx_sliced_FAI_gen3(y, u, ArxOrder{1, 2, 0}, {{0, 30}, {30, 60}}, "linear");
  for (int64_t i = 0; i < lin.FAI.rows(); ++i) {
    EXPECT_NEAR(lin.Y(i, 0), 0.0, 1e-12);
    for (int64_t c = 0; c < 3; ++c) EXPECT_NEAR(lin.FAI(i, c), 0.0, 1e-12);
  }
  const ArxRegression con = arx_sliced_FAI_gen3(y, u, ArxOrder{0, 1, 0}, {{0, 11}}, "constant");
  // The mean of y over [0, 11) is 3 + 0.25 * 5 = 4.25, and that mean is subtracted.
  EXPECT_DOUBLE_EQ(con.Y(0, 0), y[0] - 4.25);
  // An unrecognised detrend string such as "l" gives the same rows as no detrending.
  expect_same_rows(arx_sliced_FAI_gen3(y, u, ArxOrder{1, 2, 0}, {{0, 30}}, "l"),
                   arx_sliced_FAI_gen3(y, u, ArxOrder{1, 2, 0}, {{0, 30}}));
}

// ---- simulation and scores -----------------------------------------------------------

TEST(ModelFit, MatchesReferenceOnOverlappingAndClippedSegments) {
  const json& c = cases()["model_fit"];
  const std::vector<double> num = json_floats(c["num"]), den = json_floats(c["den"]), u = json_floats(c["u"]), yo = json_floats(c["yo"]);
  SliceList slices;
  // Each slice is read as a start and end pair from the recorded case.
  for (const json& s : c["slices"]) slices.push_back({s[0].get<int64_t>(), s[1].get<int64_t>()});
  const struct {
    ModelFit got;
    const char* err;
    const char* ysim;
  } runs[] = {{_model_fit2(num, den, u, yo, slices), "fit2_err_pct", "fit2_ysim"},
              {_model_fit(num, den, u, yo, slices), "fit_err_pct", "fit_ysim"}};
  for (const auto& r : runs) {
    EXPECT_NEAR(r.got.fit_err_pct, c[r.err].get<double>(), 1e-10) << r.err;
    const std::vector<double> want = json_floats(c[r.ysim]);
    ASSERT_EQ(r.got.ysim.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      if (std::isnan(want[i]))
        EXPECT_TRUE(std::isnan(r.got.ysim[i])) << r.ysim << " " << i;
      else
        EXPECT_NEAR(r.got.ysim[i], want[i], 1e-10) << r.ysim << " " << i;
    }
  }
}

TEST(ModelFit, IntegratorClosedForms) {
  const std::vector<double> u = noise(30, 3), yo = noise(30, 4);
  const std::vector<double> num{0.7}, den{1.0, -1.0};
  // Integrator: num {0.7}, den {1, -1}.
  const ModelFit f2 = _model_fit2(num, den, u, yo, {{5, 20}});
  EXPECT_TRUE(std::isnan(f2.ysim[5]));
  // The run is seeded with the measured yo[5] and then accumulates 0.7 u[t]. The slice start
  // itself stays NaN.
  double prev = yo[5];
  for (int t = 6; t < 20; ++t) {
    prev = prev + 0.7 * u[t];
    EXPECT_EQ(f2.ysim[t], prev) << t;
  }
  for (int t : {0, 4, 20, 29}) EXPECT_TRUE(std::isnan(f2.ysim[t]));

  // _model_sim starts at 0 and responds to input deviations from u[5], so a constant input gives
  // all zeros.
  const std::vector<double> sim = _model_sim(num, den, u, {{5, 20, }});
  EXPECT_EQ(sim[5], 0.0);
  double acc = 0.0;
  for (int t = 6; t < 20; ++t) {
    acc = acc + 0.7 * (u[t] - u[5]);
    EXPECT_NEAR(sim[t], acc, 1e-14);
  }
  const std::vector<double> flat(30, 2.5);
  for (double v : _model_sim(num, den, flat)) EXPECT_EQ(v, 0.0);
  // A slice starting at the record length throws IndexError.
  EXPECT_THROW(_model_sim(num, den, u, {{30, 35}}), loopsense::IndexError);
}

TEST(ModelFit, ScoresAndNaNPattern) {
  const std::vector<double> u = noise(200, 5), yo = noise(200, 6);
  const std::vector<double> num{0.3, 0.2}, den{1.0, -1.0};
  // Shifted onto the measured mean; one-sample rows score 0/0.
  const ModelFit f = _model_fit(num, den, u, yo, {{0, 50}, {60, 200}});
  // The mean of the simulation over [0, 50) must equal the measured mean there.
  const double m1 = std::accumulate(f.ysim.begin(), f.ysim.begin() + 50, 0.0) / 50;
  EXPECT_NEAR(m1, std::accumulate(yo.begin(), yo.begin() + 50, 0.0) / 50, 1e-12);
  EXPECT_TRUE(std::isnan(_model_fit(num, den, u, yo, {{0, 50}, {70, 71}}).fit_err_pct));
  // Passing no slices scores the same as one slice over the whole record.
  EXPECT_EQ(_model_fit(num, den, u, yo).fit_err_pct, _model_fit(num, den, u, yo, {{0, 200}}).fit_err_pct);

  std::vector<double> b50(50, 0.01);
  // The first defined sample is at the slice start plus max(len num, len den) - 1: 0 + 50 - 1 =
  // 49.
  const ModelFit whole = _model_fit2(b50, den, u, yo);
  for (int t = 0; t < 49; ++t) EXPECT_TRUE(std::isnan(whole.ysim[t]));
  for (int t = 49; t < 200; ++t) EXPECT_FALSE(std::isnan(whole.ysim[t]));
  // [0, 49) is shorter than 50 samples, so no sample is defined and the score is NaN.
  const ModelFit short_row = _model_fit2(b50, den, u, yo, {{0, 49}});
  EXPECT_TRUE(std::isnan(short_row.fit_err_pct));
  for (double v : short_row.ysim) EXPECT_TRUE(std::isnan(v));
  // [10, 60) defines only sample 59 (10 + 49).
  const ModelFit one = _model_fit2(b50, den, u, yo, {{10, 60}});
  EXPECT_FALSE(std::isnan(one.ysim[59]));
  EXPECT_TRUE(std::isnan(one.ysim[58]));
  EXPECT_TRUE(std::isnan(one.fit_err_pct));  // one sample: both variances 0
  // n follows the longer of num and den.
  const ModelFit by_den = _model_fit2(std::vector<double>{0.5}, std::vector<double>{1.0, -0.5, 0.1}, u, yo, {{0, 10}});
  EXPECT_TRUE(std::isnan(by_den.ysim[1]));
  EXPECT_FALSE(std::isnan(by_den.ysim[2]));
}

// ---- integral controller ---------------------------------------------------------------

TEST(IntegralController, RecoversNoiseFreeCoefficients) {
  const std::vector<double> ev = noise(3000, 11);
  struct Case {
    std::vector<double> b;
    double sign;
  };
  // The third case's coefficients sum to 0, so its Gain_sign is not checked.
  const Case table[] = {{{0.85, -0.8, 0.05}, 1.0}, {{-0.4, 0.1, 0.2}, -1.0}, {{0.5, -0.5, 0.0}, 0.0}};
  for (const Case& c : table) {
    const std::vector<double> mv = integrate(ev, c.b);
    // Order 3 gives three numerator coefficients, and den is always {1, -1}.
    const ControllerModel m = integral_controller_esitmator(ev, mv, 1.0, 3);
    ASSERT_EQ(m.num.size(), 3u);
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(m.num[j], c.b[j], 1e-10);
    if (c.sign != 0.0) {
      EXPECT_EQ(m.Gain_sign, c.sign);
    }
    EXPECT_LT(m.MV_sim_error_pct, 1e-12);
    EXPECT_EQ(m.den, (std::vector<int64_t>{1, -1}));
  }
  const std::vector<double> mv = integrate(ev, {0.3});
  // Omitting the segment list fits the same rows as one segment over the whole record.
  const ControllerModel whole = integral_controller_esitmator(ev, mv, 1.0, 50);
  const ControllerModel listed = integral_controller_esitmator(ev, mv, 1.0, 50, {{0, 3000}});
  EXPECT_EQ(whole.num, listed.num);
  EXPECT_NEAR(whole.num[0], 0.3, 1e-10);
  // TS is only stored; it does not change the coefficients.
  const ControllerModel other_ts = integral_controller_esitmator(ev, mv, 5.0, 50);
  EXPECT_EQ(other_ts.num, whole.num);
  EXPECT_EQ(other_ts.TS, 5.0);

  // Magnitudes far out of the usual range are solved in one piece, scaled.
  for (const double scale : {1e280, 1e-280}) {
    std::vector<double> big(ev);
    for (double& v : big) v *= scale;
    // mv0 is 0 so that the start value does not break the scaling. The test expects num[0] near
    // 0.3 and num[7] near 0.
    const ControllerModel m = integral_controller_esitmator(big, integrate(big, {0.3}, 0.0), 1.0, 50);
    EXPECT_NEAR(m.num[0], 0.3, 1e-9) << scale;
    EXPECT_NEAR(m.num[7], 0.0, 1e-9) << scale;
  }
}

TEST(IntegralController, SegmentsTooShortForAnyRow) {
  const std::vector<double> ev = noise(300, 12), mv = integrate(ev, {0.3});
  // With order 50 a segment needs more than 49 samples to hold a row. [0, 40) and [100, 149) have
  // 40 and 49, so nothing is fitted.
  const ControllerModel m = integral_controller_esitmator(ev, mv, 1.0, 50, {{0, 40}, {100, 149}});
  for (double b : m.num) EXPECT_EQ(b, 0.0);
  EXPECT_EQ(m.Gain_sign, 0.0);
  EXPECT_TRUE(std::isnan(m.MV_sim_error_pct));
  for (double v : m.MVsim) EXPECT_TRUE(std::isnan(v));
  const Dict d = m.to_dict();
  EXPECT_EQ(d.keys(), (std::vector<std::string>{"controller_type", "TS", "Gain_sign", "param1",
                                                "MV_sim_error_pct", "MVsim"}));
  EXPECT_EQ(d.get("controller_type").as_str(), "high_order_controller");
  // An empty record throws IndexError.
  EXPECT_THROW(integral_controller_esitmator({}, {}, 1.0, 3), loopsense::IndexError);
}

// ---- typical frequency and phase index ---------------------------------------------------

TEST(TypicalFrequency, ChoiceOfBins) {
  const std::vector<double> x = noise(64, 21), y = noise(64, 22);
  // With default arguments only one bin is kept, and typical_f is that bin.
  const TypicalFrequency top = find_typical_freq2(x, y);
  ASSERT_EQ(top.f_arr.size(), 1u);
  EXPECT_EQ(top.typical_f, top.f_arr[0]);
  // With 1.0 as the fourth argument, all 33 bins (64/2 + 1) are kept and hold 100% of the energy.
  const TypicalFrequency all = find_typical_freq2(x, y, 1.0, 1.0);
  EXPECT_EQ(all.f_arr.size(), 33u);  // the zero-frequency bin belongs to the band
  EXPECT_NEAR(all.peak_energy_pct, 100.0, 1e-9);
  const TypicalFrequency band = find_typical_freq2(x, y, 1.0, 1.0, 0.1, 0.2);
  for (double f : band.f_arr) EXPECT_TRUE(f >= 0.1 && f <= 0.2);

  std::vector<double> tiny(64);
  for (std::size_t i = 0; i < 64; ++i) tiny[i] = 1e-6 * x[i];
  const TypicalFrequency small = find_typical_freq2(tiny, tiny, 1.0, 0.0);
  // For this tiny signal the percentage is expected as 100 * |Pxy_arr[0]| / 1e-6.
  EXPECT_NEAR(small.peak_energy_pct, 100.0 * std::abs(small.Pxy_arr[0]) / 1e-6, 1e-9);

  const std::vector<double> flat(64, 3.0);
  // A constant x, or a lower band edge of 0.6, is expected to throw ZeroDivisionError.
  EXPECT_THROW(find_typical_freq2(flat, y, 1.0, 0.7), loopsense::ZeroDivisionError);
  EXPECT_THROW(find_typical_freq2(x, y, 1.0, 0.0, 0.6), loopsense::ZeroDivisionError);
}

TEST(PhaseIndex, AngleToIndexTable) {
  struct Case {
    double angle, err;
    std::optional<double> index;
  };
  // Inside [-90, 90] degrees the index is -angle / 90, floored at 0, so -45 gives 0.5. Angles
  // outside that range, a fit error above 15, or NaN give no index.
  const Case table[] = {
      {-90.0, 0.0, 1.0},         {0.0, 0.0, 0.0},      {45.0, 0.0, 0.0},
      {-120.0, 0.0, std::nullopt}, {100.0, 0.0, std::nullopt}, {-45.0, 15.0, 0.5},
      {-45.0, 15.000001, std::nullopt}, {90.0, 0.0, 0.0}, {kNaN, 0.0, std::nullopt},
      {-45.0, kNaN, std::nullopt},
  };
  for (const Case& c : table) {
    const std::optional<double> got = controller_integral_index_of(c.angle, c.err);
    ASSERT_EQ(got.has_value(), c.index.has_value()) << c.angle << " " << c.err;
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.index) << c.angle;
    }
  }
}

TEST(PhaseIndex, SliceRuleAroundFiveHundredSamples) {
  // MV constant, then moving, then constant again: the gap between the two
  // constant runs, [100, 99 + moving), spans `gap` samples.
  for (const int64_t gap : {500, 501}) {
    const int64_t moving = gap + 1;
    const int64_t n = 1200;
    std::vector<double> mv(n, 10.0), ev = noise(n, 31);
    // MV ramps by 0.01 per sample from index 100 for `moving` samples and then holds.
    for (int64_t k = 100; k < n; ++k) mv[k] = 10.0 + 0.01 * static_cast<double>(std::min(k - 99, moving));
    const AngleDetection r = controller_typical_angle_detection(ev, mv);
    if (gap == 500) {
      EXPECT_TRUE(r.data_slice.empty());
      EXPECT_FALSE(r.completed);
    } else {
      // The slice drops 20 samples at the start of the gap and 5 at its end: [100 + 20, 601 - 5).
      EXPECT_EQ(r.data_slice, (SliceList{{120, 596}}));
      EXPECT_TRUE(r.completed);
    }
  }
  const std::vector<double> ev = noise(800, 32), mv = integrate(ev, {0.3});
  // The integrating MV moves throughout, and the same trim gives [20, 800 - 5).
  EXPECT_EQ(controller_typical_angle_detection(ev, mv).data_slice, (SliceList{{20, 795}}));
  const std::vector<double> flat(800, 3.0);
  EXPECT_TRUE(controller_typical_angle_detection(ev, flat).data_slice.empty());
}

TEST(PhaseIndex, InitialResultAndManualInputs) {
  const std::vector<double> ev = noise(2000, 41), mv = integrate(ev, {0.3});
  // An empty slice list leaves the initial result, with -1 in every numeric field.
  const AngleDetection none = controller_typical_angle_detection(ev, mv, 1.0, SliceList{});
  const Dict d = none.to_dict();
  EXPECT_EQ(d.keys(), (std::vector<std::string>{"controller_integral_index", "data_slice", "typical_freq",
                                                "controller_typical_angle", "MV_sim_err_pct",
                                                "signal_typical_period"}));
  for (const char* k : {"controller_integral_index", "typical_freq", "controller_typical_angle",
                        "MV_sim_err_pct", "signal_typical_period"})
    EXPECT_EQ(d.get(k), Value(-1)) << k;

  // A pure integrator: angle -90 + omega/2 in degrees; a negative gain is
  // judged like its mirror.
  for (const double b0 : {0.3, -0.3}) {
    const std::vector<double> out = integrate(ev, {b0});
    // A period given by hand, 600, sets typical_freq to 1/600.
    const AngleDetection r = controller_typical_angle_detection(ev, out, 1.0, std::nullopt, 600.0);
    EXPECT_DOUBLE_EQ(*r.typical_freq, 1.0 / 600.0);
    EXPECT_EQ(*r.signal_typical_period, 600.0);
    const double omega = 2.0 * std::numbers::pi / 600.0;
    EXPECT_NEAR(*r.controller_typical_angle, -90.0 + omega / 2.0 * 180.0 / std::numbers::pi, 1e-7);
    // An angle of -90 + omega/2 (in degrees) gives -angle/90 = 1 - omega/pi.
    EXPECT_NEAR(*r.controller_integral_index, 1.0 - omega / std::numbers::pi, 1e-9);
    // peak_energy_pct stays -1 when the period is given by hand.
    EXPECT_EQ(r.to_dict().get("peak_energy_pct"), Value(-1));
  }
  // A manual slice list is used even where MV is constant.
  const std::vector<double> flat(2000, 3.0);
  const AngleDetection manual =
      controller_typical_angle_detection(ev, flat, 1.0, SliceList{{100, 900}}, 300.0);
  EXPECT_EQ(manual.data_slice, (SliceList{{100, 900}}));
  EXPECT_TRUE(manual.completed);
}

TEST(PhaseIndex, PiControlledLoopMatchesReference) {
  const json& c = cases()["pi_loop"];
  const json& want = c["expected"];
  const std::vector<double> sp = json_floats(c["SP"]), pv = json_floats(c["PV"]), op = json_floats(c["OP"]);
  std::vector<double> ev(sp.size());
  // The control error is SP minus PV.
  for (std::size_t i = 0; i < ev.size(); ++i) ev[i] = sp[i] - pv[i];
  const AngleDetection r = controller_typical_angle_detection(ev, op);
  ASSERT_EQ(r.data_slice.size(), 1u);
  EXPECT_EQ(r.data_slice[0].start, want["data_slice"][0][0].get<int64_t>());
  EXPECT_EQ(r.data_slice[0].end, want["data_slice"][0][1].get<int64_t>());
  EXPECT_NEAR(*r.typical_freq, want["typical_freq"].get<double>(), 1e-12);
  EXPECT_NEAR(*r.peak_energy_pct, want["peak_energy_pct"].get<double>(), 1e-8);
  EXPECT_NEAR(*r.MV_sim_err_pct, want["MV_sim_err_pct"].get<double>(), 1e-9);
  EXPECT_NEAR(*r.controller_typical_angle, want["controller_typical_angle"].get<double>(), 1e-7);
  EXPECT_NEAR(*r.controller_integral_index, want["controller_integral_index"].get<double>(), 1e-9);
  const Dict d = r.to_dict();
  // A computed run appends peak_energy_pct as the last key, and the index is stored as a float.
  EXPECT_EQ(d.keys().back(), "peak_energy_pct");
  EXPECT_TRUE(d.get("controller_integral_index").is_float());
}

TEST(PhaseIndex, LongRecordFitAgreesWithTheQrFit) {
  // The phase search fits a long record from the normal equations of its
  // rows; integral_controller_esitmator solves the rows themselves. Where the
  // normal equations are well-conditioned the two agree to rounding; a
  // rank-deficient or frozen error goes the QR way and agrees exactly.
  const std::size_t n = 3000;
  std::vector<double> coloured = noise(n, 51), sine(n), frozen(n, 0.5);
  // An AR(1) recursion with factor 0.9 colours the white noise.
  for (std::size_t k = 1; k < n; ++k) coloured[k] += 0.9 * coloured[k - 1];
  for (std::size_t k = 0; k < n; ++k) sine[k] = std::sin(2.0 * std::numbers::pi * static_cast<double>(k) / 37.0);
  const std::vector<double> pi{0.8, -0.75}, slow{0.2, 0.1, -0.05, 0.02};
  struct Case {
    const char* what;
    std::vector<double> ev, mv;
    bool exact;
  };
  std::vector<double> noisy_mv = integrate(coloured, pi);
  const std::vector<double> wobble = noise(n, 52);
  for (std::size_t k = 0; k < n; ++k) noisy_mv[k] += 0.05 * wobble[k];
  const Case table[] = {
      {"white error, PI controller", noise(n, 50), integrate(noise(n, 50), pi), false},
      {"coloured error, measured output noise", coloured, noisy_mv, false},
      {"coloured error, slow controller", coloured, integrate(coloured, slow), false},
      {"sinusoidal error: rank 2", sine, integrate(sine, pi), true},
      {"frozen error: rank 1", frozen, integrate(frozen, pi), true},
  };
  const double omega = 1.0 / 600.0 * 2.0 * std::numbers::pi;  // as a period given by hand
  for (const Case& c : table) {
    const AngleDetection r = controller_typical_angle_detection(c.ev, c.mv, 1.0, std::nullopt, 600.0);
    ASSERT_TRUE(r.completed) << c.what;
    const ControllerModel qr = integral_controller_esitmator(c.ev, c.mv, 1.0, 50, r.data_slice);
    // The QR coefficients are multiplied by Gain_sign, as the phase search does, before the phase
    // is taken.
    std::vector<double> b(qr.num);
    for (double& v : b) v *= qr.Gain_sign;
    const std::vector<double> a{1.0, -1.0}, w{omega};
    // Phase of b / (1 - z^-1) at omega, in degrees.
    const double angle = loopsense::numeric::angle(loopsense::numeric::freqz(b, a, w).front(), true);
    const std::optional<double> index = controller_integral_index_of(angle, qr.MV_sim_error_pct);
    // Rank-deficient errors take the same QR path and must match bit for bit. The others must
    // match within rounding.
    if (c.exact) {
      EXPECT_EQ(*r.controller_typical_angle, angle) << c.what;
      EXPECT_EQ(*r.MV_sim_err_pct, qr.MV_sim_error_pct) << c.what;
      EXPECT_EQ(r.controller_integral_index, index) << c.what;
    } else {
      EXPECT_NEAR(*r.controller_typical_angle, angle, 1e-9) << c.what;
      EXPECT_NEAR(*r.MV_sim_err_pct, qr.MV_sim_error_pct, 1e-9 * qr.MV_sim_error_pct + 1e-12) << c.what;
      ASSERT_EQ(r.controller_integral_index.has_value(), index.has_value()) << c.what;
      if (index) {
        EXPECT_NEAR(*r.controller_integral_index, *index, 1e-11) << c.what;
      }
    }
  }
}
