// Least squares, linear filters, cross spectrum, frequency response and the
// weighted average against NumPy/SciPy reference values.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

#include "loopsense/core/errors.hpp"
#include "loopsense/internal/numeric/average.hpp"
#include "loopsense/internal/numeric/complex.hpp"
#include "loopsense/internal/numeric/freqz.hpp"
#include "loopsense/internal/numeric/lagged_lstsq.hpp"
#include "loopsense/internal/numeric/lfilter.hpp"
#include "loopsense/numeric/lstsq.hpp"
#include "loopsense/numeric/spectral.hpp"
#include "test_support.hpp"

// Declares LAPACK's Fortran dgelsd so the test can call it directly; every argument is passed by
// pointer, as Fortran expects.
extern "C" void dgelsd_(const int*, const int*, const int*, double*, const int*, double*, const int*,
                        double*, const double*, int*, double*, const int*, int*, int*);

namespace ln = loopsense::numeric;
using loopsense::LinAlgError;
using nlohmann::json;

namespace {

using test_support::json_floats;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Parses the reference JSON once, on first use; the function-local static is initialised only
// once, even across threads, and later calls reuse it.
const json& cases() {
  static const json j = [] {
    std::ifstream in(std::string(LOOPSENSE_TEST_DATA) + "/linalg_signal_cases.json");
    return json::parse(in);
  }();
  return j;
}

// Each complex value is stored as a two-element [real, imag] array.
std::vector<std::complex<double>> cvec(const json& j) {
  std::vector<std::complex<double>> v;
  for (const json& x : j) v.emplace_back(x[0].get<double>(), x[1].get<double>());
  return v;
}

// Copies the flat list straight into m.data() with no size check, so it must hold rows*cols values
// in the matrix's own storage order.
ln::Matrix matrix(const json& j, int64_t rows, int64_t cols) {
  ln::Matrix m(rows, cols);
  const std::vector<double> v = json_floats(j);
  std::copy(v.begin(), v.end(), m.data());
  return m;
}

double max_abs(const std::vector<double>& v) {
  double m = 0.0;
  for (double x : v) m = std::max(m, std::fabs(x));
  return m;
}

// The tolerance is rel times the largest reference magnitude, but never below rel itself; for
// example, a max of 250 with rel 1e-12 gives 2.5e-10, and rel 0 demands exact equality.
void expect_close(const std::vector<double>& got, const std::vector<double>& want, double rel,
                  const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  const double tol = rel * std::max(1.0, max_abs(want));
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << what << " [" << i << "]";
}

// The generated tall matrices of the reference script.
double tall_value(int64_t i, int64_t j, bool dependent) {
  if (dependent && j == 5) return tall_value(i, 1, false) + tall_value(i, 2, false);
  return static_cast<double>((i * (j + 3) + 7 * j) % 23 - 11) / 8.0 +
         static_cast<double>((i * (2 * j + 1)) % 5) / 16.0;
}

// Copies the matrix in storage order, so comparisons against the flat reference lists rely on that
// order.
std::vector<double> flat(const ln::Matrix& m) {
  return std::vector<double>(m.data(), m.data() + m.rows() * m.cols());
}

}  // namespace

TEST(Lstsq, MatchesNumpyOnSmallProblems) {
  for (const json& c : cases()["lstsq"]) {
    const std::string name = c["name"];
    const int64_t m = c["m"], n = c["n"], nrhs = c["nrhs"];
    // lstsq returns x of shape n by nrhs, along with the rank, the singular values s and the
    // residuals, each checked against numpy.
    const ln::LstsqResult r = ln::lstsq(matrix(c["a"], m, n), matrix(c["b"], m, nrhs));
    EXPECT_EQ(r.rank, c["rank"].get<int64_t>()) << name;
    EXPECT_EQ(r.x.rows(), n) << name;
    EXPECT_EQ(r.x.cols(), nrhs) << name;
    expect_close(flat(r.x), json_floats(c["x"]), 1e-12, name + " x");
    expect_close(r.residuals, json_floats(c["residuals"]), 1e-12, name + " residuals");
    expect_close(r.s, json_floats(c["s"]), 1e-12, name + " s");
  }
}

// Large tall problems go through the factor-first path; the solution, rank
// decision and residual must stay those of numpy's solve.
TEST(Lstsq, MatchesNumpyOnTallProblems) {
  for (const json& c : cases()["lstsq_generated"]) {
    const std::string name = c["name"];
    const int64_t m = c["m"], n = c["n"];
    ln::Matrix a(m, n), b(m, 1);
    for (int64_t i = 0; i < m; ++i) {
      for (int64_t j = 0; j < n; ++j) a(i, j) = tall_value(i, j, c["dependent"]);
      // Same right-hand side formula as the reference script: ((i*i) mod 29 - 14)/16.
      b(i, 0) = static_cast<double>((i * i) % 29 - 14) / 16.0;
    }
    const ln::LstsqResult r = ln::lstsq(a, b);
    EXPECT_EQ(r.rank, c["rank"].get<int64_t>()) << name;
    expect_close(flat(r.x), json_floats(c["x"]), 1e-9, name + " x");
    expect_close(r.residuals, json_floats(c["residuals"]), 1e-9, name + " residuals");
    expect_close(r.s, json_floats(c["s"]), 1e-10, name + " s");
  }
}

// Rows given block by block, the first blocks shorter than the columns, must
// give numpy's answer for the whole problem.
TEST(BlockLstsq, MatchesNumpyOnTallProblems) {
  for (const json& c : cases()["lstsq_generated"]) {
    const std::string name = c["name"];
    const int64_t m = c["m"], n = c["n"];
    // Each block size also caps the rows per add_rows call, since rows are written into staging
    // buffers of that length.
    for (const int64_t block : {int64_t{7}, int64_t{500}, int64_t{8192}}) {
      ln::BlockLstsq solver(n, 1, block);
      int64_t i = 0;
      // Short batches of 3 and 10 rows (capped at the block size) go in first; i keeps the global
      // row index, so the data match the one-shot problem.
      for (int64_t h : {int64_t{3}, int64_t{10}}) {  // a few short blocks first
        const int64_t rows = std::min(h, block);
        for (int64_t r = 0; r < rows; ++r, ++i) {
          // column(j) is the staging buffer for coefficient column j and column(n) that of the
          // right-hand side; add_rows then takes the first rows entries of each.
          for (int64_t j = 0; j < n; ++j) solver.column(j)[r] = tall_value(i, j, c["dependent"]);
          solver.column(n)[r] = static_cast<double>((i * i) % 29 - 14) / 16.0;
        }
        solver.add_rows(rows);
      }
      // The remaining rows go in full blocks, the last one shorter; for example m=1000 with block
      // 500, after the 13 early rows, gives 500 then 487.
      while (i < m) {
        const int64_t rows = std::min(block, m - i);
        for (int64_t r = 0; r < rows; ++r, ++i) {
          for (int64_t j = 0; j < n; ++j) solver.column(j)[r] = tall_value(i, j, c["dependent"]);
          solver.column(n)[r] = static_cast<double>((i * i) % 29 - 14) / 16.0;
        }
        solver.add_rows(rows);
      }
      // rows() counts every row added across all calls.
      ASSERT_EQ(solver.rows(), m);
      const ln::LstsqResult r = solver.solve();
      const std::string what = name + " block " + std::to_string(block);
      EXPECT_EQ(r.rank, c["rank"].get<int64_t>()) << what;
      expect_close(flat(r.x), json_floats(c["x"]), 1e-9, what + " x");
      expect_close(r.residuals, json_floats(c["residuals"]), 1e-9, what + " residuals");
      expect_close(r.s, json_floats(c["s"]), 1e-10, what + " s");
    }
  }
}

TEST(BlockLstsq, FewRowsZerosAndNonFiniteValues) {
  // Fewer rows than columns: the minimum-norm solution, no residuals.
  ln::BlockLstsq wide(3, 1, 4);
  const double a[2][3] = {{1.0, 2.0, 0.5}, {0.0, 1.0, -1.0}}, b[2] = {1.0, 2.0};
  for (int r = 0; r < 2; ++r) {
    // The same 2x3 system is filled into the staging buffers and, below, into plain matrices for a
    // reference lstsq solve.
    for (int j = 0; j < 3; ++j) wide.column(j)[r] = a[r][j];
    wide.column(3)[r] = b[r];
  }
  wide.add_rows(2);
  ln::Matrix am(2, 3), bm(2, 1);
  for (int r = 0; r < 2; ++r) {
    for (int j = 0; j < 3; ++j) am(r, j) = a[r][j];
    bm(r, 0) = b[r];
  }
  const ln::LstsqResult want = ln::lstsq(am, bm), got = wide.solve();
  EXPECT_EQ(got.rank, want.rank);
  expect_close(flat(got.x), flat(want.x), 1e-14, "wide x");
  expect_close(got.s, want.s, 1e-14, "wide s");
  // With fewer rows than columns the system is underdetermined, so the residuals come back empty.
  EXPECT_TRUE(got.residuals.empty());

  ln::BlockLstsq zeros(2, 1, 16);
  // With n=2, column 2 is the right-hand side: sixteen rows of zero coefficients against ones must
  // give rank 0 and a zero solution.
  for (int j = 0; j < 3; ++j) std::fill_n(zeros.column(j), 16, j == 2 ? 1.0 : 0.0);
  zeros.add_rows(16);
  const ln::LstsqResult z = zeros.solve();
  EXPECT_EQ(z.rank, 0);
  EXPECT_EQ(flat(z.x), (std::vector<double>{0.0, 0.0}));

  ln::BlockLstsq bad(2, 1, 4);
  for (int j = 0; j < 3; ++j) std::fill_n(bad.column(j), 4, 1.0);
  // A single NaN in a coefficient column makes add_rows itself throw, before any solve.
  bad.column(1)[2] = kNaN;
  EXPECT_THROW(bad.add_rows(4), LinAlgError);

  const std::vector<double> moderate{0.0, 1e-200, 3e250}, huge{1.0, 1e300}, tiny{1e-300, 0.0},
      zero{0.0, 0.0};
  // Per these cases, values as large as 3e250 or as small as 1e-200 need no scaling, and all zeros
  // need none, while 1e300 or 1e-300 does.
  EXPECT_FALSE(ln::blocks_need_scaling(moderate.data(), moderate.size()));
  EXPECT_FALSE(ln::blocks_need_scaling(zero.data(), zero.size()));
  EXPECT_TRUE(ln::blocks_need_scaling(huge.data(), huge.size()));
  EXPECT_TRUE(ln::blocks_need_scaling(tiny.data(), tiny.size()));
}

namespace {

// The rows [x(k) .. x(k-n+1)] ~ y(k) of the stretches as one explicit problem.
struct LaggedRows {
  // a holds one row of n lagged x values per target sample, and b that target.
  ln::Matrix a, b;
};

// Builds one row per k in each stretch [first, end); overlapping stretches repeat rows. It checks
// nothing, so each stretch needs first >= n-1 and end <= x.size().
LaggedRows explicit_lagged_rows(const std::vector<double>& x, const std::vector<double>& y, int64_t n,
                                const std::vector<ln::LagStretch>& stretches) {
  int64_t rows = 0;
  for (const ln::LagStretch& s : stretches) rows += s.end - s.first;
  LaggedRows r{ln::Matrix(rows, n), ln::Matrix(rows, 1)};
  int64_t i = 0;
  for (const ln::LagStretch& s : stretches)
    for (int64_t k = s.first; k < s.end; ++k, ++i) {
      for (int64_t j = 0; j < n; ++j) r.a(i, j) = x[k - j];
      r.b(i, 0) = y[k];
    }
  return r;
}

ln::LagTarget target_of(const std::vector<double>& y) {
  // Captures y by reference, so y must outlive the callback; each call copies count target values
  // starting at sample k.
  return [&y](int64_t k, int64_t count, double* out) { std::copy_n(y.data() + k, count, out); };
}

// An AR(1) series: white for pole 0, smoother as the pole nears 1.
std::vector<double> ar1(std::size_t len, double pole, uint64_t seed) {
  // The recursion runs in place, so each sample adds pole times the already filtered sample before
  // it.
  std::vector<double> v = test_support::noise(len, seed);
  for (std::size_t k = 1; k < len; ++k) v[k] += pole * v[k - 1];
  return v;
}

}  // namespace

TEST(LaggedLstsq, NormalEquationsEqualThoseOfTheExplicitRows) {
  const std::vector<double> x = ar1(3000, 0.8, 5), y = ar1(3000, 0.3, 6);
  for (const int64_t n : {int64_t{1}, int64_t{4}, int64_t{7}, int64_t{50}}) {
    // A stretch at the very start, overlapping ones, one ending at the last sample.
    const std::vector<ln::LagStretch> stretches{
        {n - 1, 1500}, {1200, 1201}, {1000, 2100}, {2500, 3000}};
    const ln::NormalEquations eq = ln::lagged_normal_equations(x, n, stretches, target_of(y));
    const LaggedRows r = explicit_lagged_rows(x, y, n, stretches);
    const std::string what = "n " + std::to_string(n);
    for (int64_t i = 0; i < n; ++i) {
      double rhs = 0.0;
      for (int64_t k = 0; k < r.a.rows(); ++k) rhs += r.a(k, i) * r.b(k, 0);
      // Tolerances scale with gram(0,0), the sum of squared x over all rows, so the bound stays
      // relative to the data.
      EXPECT_NEAR(eq.rhs[i], rhs, 1e-11 * std::fabs(eq.gram(0, 0))) << what;
      for (int64_t j = 0; j < n; ++j) {
        double g = 0.0;
        for (int64_t k = 0; k < r.a.rows(); ++k) g += r.a(k, i) * r.a(k, j);
        EXPECT_NEAR(eq.gram(i, j), g, 1e-11 * eq.gram(0, 0)) << what << " G " << i << "," << j;
      }
    }
  }
  // early starts at 2, below n-1 = 3, so it would need x[-1]; late ends at 3001, past the 3000
  // samples; both must raise ValueError.
  const std::vector<ln::LagStretch> early{{2, 10}}, late{{10, 3001}};
  EXPECT_THROW(ln::lagged_normal_equations(x, 4, early, target_of(y)), loopsense::ValueError);
  EXPECT_THROW(ln::lagged_normal_equations(x, 4, late, target_of(y)), loopsense::ValueError);
}

TEST(LaggedLstsq, AgreesWithLstsqOrLeavesTheProblemToIt) {
  constexpr double kPi = 3.14159265358979323846;
  const std::size_t len = 6000;
  std::vector<double> sine(len), frozen(len, 2.5), step(len, 1.0), huge = ar1(len, 0.5, 9);
  // Any three consecutive sine samples obey one fixed linear relation, so the 50 lag columns are
  // only rank 2.
  for (std::size_t k = 0; k < len; ++k) sine[k] = std::sin(2.0 * kPi * static_cast<double>(k) / 37.0);
  for (std::size_t k = len / 2; k < len; ++k) step[k] = 3.0;
  // Scaled by 1e200, the squares would reach about 1e400, beyond the double range.
  for (double& v : huge) v *= 1e200;
  std::vector<double> with_nan = ar1(len, 0.5, 10);
  with_nan[4000] = kNaN;
  const std::vector<ln::LagStretch> two{{49, 2500}, {3000, 6000}};

  struct Case {
    const char* what;
    std::vector<double> x;
    int64_t n;
    std::vector<ln::LagStretch> stretches;
    bool solved;  // else the caller's QR/SVD path takes the problem
  };
  // solved says whether lagged_lstsq should return a solution; when it does, that solution must
  // match lstsq on the explicit rows, with full rank n.
  const Case table[] = {
      {"white noise, 50 lags", ar1(len, 0.0, 1), 50, two, true},
      {"coloured noise, 50 lags", ar1(len, 0.9, 2), 50, two, true},
      {"coloured noise, 7 lags", ar1(len, 0.95, 3), 7, {{6, 6000}}, true},
      {"a sinusoid spans two columns", sine, 50, two, false},
      {"frozen signal: rank 1", frozen, 50, two, false},
      {"one step: nearly rank 1", step, 50, {{49, 6000}}, false},
      {"magnitudes whose squares overflow", huge, 50, two, false},
      {"a NaN sample", with_nan, 50, two, false},
      {"no rows", ar1(len, 0.0, 4), 50, {}, false},
  };
  const std::vector<double> y = ar1(len, 0.2, 11);
  for (const Case& c : table) {
    // An empty optional means lagged_lstsq declined the problem; the table expects that for
    // rank-deficient, overflowing, NaN and row-free inputs.
    const std::optional<std::vector<double>> got = ln::lagged_lstsq(c.x, c.n, c.stretches, target_of(y));
    ASSERT_EQ(got.has_value(), c.solved) << c.what;
    if (!got) continue;
    const LaggedRows r = explicit_lagged_rows(c.x, y, c.n, c.stretches);
    const ln::LstsqResult want = ln::lstsq(r.a, r.b);
    ASSERT_EQ(want.rank, c.n) << c.what;
    expect_close(*got, flat(want.x), 1e-10, c.what);
  }
}

TEST(Lstsq, RejectsNonFiniteInputAndMismatchedRows) {
  struct Case {
    double a01, b1;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Each case places one non-finite value in a or b, and each must raise LinAlgError.
  for (const Case& c : {Case{kNaN, 1.0}, Case{inf, 1.0}, Case{1.0, -inf}, Case{1.0, kNaN}}) {
    ln::Matrix a = ln::Matrix::zeros(3, 2), b = ln::Matrix::zeros(3, 1);
    a(0, 0) = 1.0;
    a(0, 1) = c.a01;
    b(1, 0) = c.b1;
    EXPECT_THROW(ln::lstsq(a, b), LinAlgError);
  }
  // a has 3 rows but b has 2, which is also a LinAlgError.
  EXPECT_THROW(ln::lstsq(ln::Matrix::zeros(3, 2), ln::Matrix::zeros(2, 1)), LinAlgError);
}

// An illegal LAPACK argument must neither stop the process nor print.
TEST(Lstsq, LapackArgumentErrorsAreKeptQuiet) {
  // m = -1 is the first argument, so LAPACK reports info = -1; a negative rcond selects machine
  // precision.
  const int m = -1, n = 2, nrhs = 1, lda = 1, ldb = 1, lwork = 64;
  int rank = 0, info = 0, iwork[64];
  double a[4] = {}, b[4] = {}, s[4] = {}, work[64], rcond = -1.0;
  // Captures stdout around the call, since LAPACK's default error handler prints a message.
  testing::internal::CaptureStdout();
  dgelsd_(&m, &n, &nrhs, a, &lda, b, &ldb, s, &rcond, &rank, work, &lwork, iwork, &info);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(info, -1);
}

TEST(Lfilter, MatchesScipy) {
  for (const json& c : cases()["lfilter"]) {
    const std::string name = c["name"];
    const std::vector<double> b = json_floats(c["b"]), a = json_floats(c["a"]), x = json_floats(c["x"]);
    // A single a coefficient means the filter has no feedback terms.
    const bool single = a.size() == 1;
    // The direct form repeats SciPy's operation order; the convolution of the
    // single-coefficient path sums in BLAS order there.
    const double rel = single ? 1e-14 : 0.0;
    // Cases with zi also check the final state zf; the others compare y alone.
    if (c.contains("zi")) {
      const ln::FilterOutput out = ln::lfilter(b, a, x, json_floats(c["zi"]));
      expect_close(out.y, json_floats(c["y"]), rel, name + " y");
      expect_close(out.zf, json_floats(c["zf"]), rel, name + " zf");
    } else {
      expect_close(ln::lfilter(b, a, x), json_floats(c["y"]), rel, name + " y");
    }
  }
}

TEST(Lfilter, RejectsZeroLeadingCoefficientAndMisfitState) {
  const std::vector<double> x{1.0, 2.0, 3.0};
  // With b and a of length 2, the state has max(len)-1 = 1 value, so the two-value zi2 raises the
  // shape error.
  const std::vector<double> b{1.0, 2.0}, a0{0.0, 1.0}, a{1.0, 1.0}, zi2{1.0, 2.0};
  try {
    ln::lfilter(b, a0, x);
    FAIL();
  } catch (const loopsense::ValueError& e) {
    EXPECT_STREQ(e.what(), "BUG: filter coefficient a[0] == 0 not supported yet");
  }
  try {
    ln::lfilter(b, a, x, zi2);
    FAIL();
  } catch (const loopsense::ValueError& e) {
    EXPECT_STREQ(e.what(), "Unexpected shape for zi: expected (1,), found (2,).");
  }
}

TEST(Lfiltic, MatchesScipy) {
  for (const json& c : cases()["lfiltic"]) {
    const std::string name = c["name"];
    // lfiltic builds the initial state from past outputs y and inputs x; rel 0 demands an exact
    // match.
    expect_close(ln::lfiltic(json_floats(c["b"]), json_floats(c["a"]), json_floats(c["y"]), json_floats(c["x"])), json_floats(c["zi"]), 0.0,
                 name);
  }
}

TEST(Csd, MatchesScipyForOddAndEvenLengths) {
  for (const json& c : cases()["csd"]) {
    const int64_t n = c["n"];
    const std::string name = "n=" + std::to_string(n);
    // The Hann window of length n is checked first, on its own, against the reference window.
    expect_close(ln::hann(n), json_floats(c["window"]), 1e-15, name + " window");
    const ln::SpectrumScaling scaling = c["scaling"] == "spectrum" ? ln::SpectrumScaling::spectrum
                                                                   : ln::SpectrumScaling::density;
    const ln::CrossSpectrum cs = ln::csd(json_floats(c["x"]), json_floats(c["y"]), c["fs"].get<double>(), scaling);
    expect_close(cs.f, json_floats(c["f"]), 0.0, name + " f");
    const std::vector<std::complex<double>> want = cvec(c["Pxy"]);
    ASSERT_EQ(cs.Pxy.size(), want.size()) << name;
    // The tolerance scales with the largest reference magnitude; the 1e-300 floor keeps it above
    // zero if every reference value is zero.
    double scale = 1e-300;
    for (const auto& w : want) scale = std::max(scale, std::abs(w));
    for (std::size_t k = 0; k < want.size(); ++k) {
      EXPECT_NEAR(cs.Pxy[k].real(), want[k].real(), 1e-12 * scale) << name << " k=" << k;
      EXPECT_NEAR(cs.Pxy[k].imag(), want[k].imag(), 1e-12 * scale) << name << " k=" << k;
    }
  }
}

TEST(Freqz, MatchesScipyAtGivenFrequencies) {
  for (const json& c : cases()["freqz"]) {
    const std::string name = c["name"];
    const std::vector<double> w = json_floats(c["w"]), angle = json_floats(c["angle_deg"]);
    const std::vector<std::complex<double>> want = cvec(c["h"]);
    const std::vector<std::complex<double>> h = ln::freqz(json_floats(c["b"]), json_floats(c["a"]), w);
    ASSERT_EQ(h.size(), want.size());
    for (std::size_t i = 0; i < w.size(); ++i) {
      // Real and imaginary parts are compared relative to |h| at each frequency, so bins with a
      // small gain still get a tight bound.
      EXPECT_NEAR(h[i].real(), want[i].real(), 1e-13 * std::abs(want[i])) << name;
      EXPECT_NEAR(h[i].imag(), want[i].imag(), 1e-13 * std::abs(want[i])) << name;
      // With true, angle returns degrees, which are compared with the reference phase.
      EXPECT_NEAR(ln::angle(h[i], true), angle[i], 1e-11) << name;
    }
  }
}

TEST(Angle, DegreesAndRadians) {
  EXPECT_DOUBLE_EQ(ln::angle({0.0, -1.0}, true), -90.0);
  // The negative real axis gives +180, not -180.
  EXPECT_DOUBLE_EQ(ln::angle({-1.0, 0.0}, true), 180.0);
  EXPECT_DOUBLE_EQ(ln::angle({1.0, 1.0}), std::atan2(1.0, 1.0));
}

TEST(Average, WeightedMeanAndZeroWeights) {
  const std::vector<double> a{1.0, 2.0, 4.0};
  // (1*1 + 2*1 + 4*2)/(1+1+2) = 11/4.
  EXPECT_DOUBLE_EQ(ln::average(a, std::vector<double>{1.0, 1.0, 2.0}), 11.0 / 4.0);
  EXPECT_TRUE(std::isnan(ln::average(a, std::vector<double>{kNaN, 1.0, 1.0})));
  // Weights that are all zero, and weights that cancel to zero, both fail with the same message.
  for (const std::vector<double>& w : {std::vector<double>{0.0, 0.0, 0.0},
                                       std::vector<double>{1.0, -1.0, 0.0}}) {
    try {
      ln::average(a, w);
      FAIL();
    } catch (const loopsense::ZeroDivisionError& e) {
      EXPECT_STREQ(e.what(), "Weights sum to zero, can't be normalized");
    }
  }
  EXPECT_THROW(ln::average(std::vector<double>{}, std::vector<double>{}), loopsense::ZeroDivisionError);
  // A weight vector whose length differs from a's raises TypeError, not ValueError.
  EXPECT_THROW(ln::average(a, std::vector<double>{1.0}), loopsense::TypeError);
}
