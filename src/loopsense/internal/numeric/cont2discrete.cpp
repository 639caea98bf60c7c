/*
 * Discretises a single-input, single-output transfer function with a zero-order hold. The
 * coefficients are normalized and turned into companion-form A, B, C, D. dt times the block matrix
 * [[A, B], [0, 0]] is exponentiated, giving the held Ad and Bd in its top blocks. The result is
 * turned back into a transfer function: den = poly(Ad) and num = poly(Ad - Bd C) + (D - 1) den.
 */
#include "loopsense/internal/numeric/cont2discrete.hpp"

#include <Eigen/Dense>
#include <cmath>
#include <complex>
#include <unsupported/Eigen/MatrixFunctions>

#include "loopsense/core/errors.hpp"

namespace loopsense::numeric {

namespace {

using Matrix = Eigen::MatrixXd;

// B is one column, C one row and D is 1 x 1.
struct StateSpace {
  Matrix A, B, C, D;
};

// scipy.signal.normalize for one numerator row.
void normalize(std::vector<double>& num, std::vector<double>& den) {
  bool all_zero = true;
  for (double v : den) all_zero = all_zero && v == 0.0;
  if (all_zero) throw ValueError("Denominator must have at least on nonzero element.");
  std::size_t first = 0;
  while (den[first] == 0.0) ++first;
  den.erase(den.begin(), den.begin() + static_cast<std::ptrdiff_t>(first));
  const double lead = den[0];
  for (double& v : num) v = v / lead;
  for (double& v : den) v = v / lead;
  // Leading numerator terms within 1e-14 of zero are dropped, but one is kept if all are that
  // small: {1e-16, 0, 2} becomes {2}, and {0} stays {0}.
  std::size_t leading_zeros = 0;
  while (leading_zeros < num.size() && std::abs(num[leading_zeros]) <= 1e-14) ++leading_zeros;
  if (leading_zeros == num.size() && leading_zeros > 0) --leading_zeros;
  num.erase(num.begin(), num.begin() + static_cast<std::ptrdiff_t>(leading_zeros));
}

// scipy.signal.tf2ss: the controller canonical form.
StateSpace tf2ss(std::vector<double> num, std::vector<double> den) {
  // After normalize, den[0] is 1.
  normalize(num, den);
  const std::size_t M = num.size();
  const std::size_t K = den.size();
  if (M > K) throw ValueError("Improper transfer function. `num` is longer than `den`.");
  // SciPy hands an empty system on to the discretisation, which fails there
  // indexing the shape of B.
  if (M == 0) throw IndexError("tuple index out of range");
  // The numerator is padded to the denominator's length: num {1} with den {1, 2} becomes {0, 1}.
  num.insert(num.begin(), K - M, 0.0);

  StateSpace ss;
  // A constant denominator is a pure gain: zero state, and D carries the whole value.
  if (K == 1) {
    ss.A = Matrix::Zero(1, 1);
    ss.B = Matrix::Zero(1, 1);
    ss.C = Matrix::Zero(1, 1);
    ss.D = Matrix::Constant(1, 1, num[0]);
    return ss;
  }
  const Eigen::Index n = static_cast<Eigen::Index>(K - 1);
  ss.A = Matrix::Zero(n, n);
  // Minus the denominator's tail goes on the first row and ones on the subdiagonal: den {1, 3, 2}
  // gives A = [[-3, -2], [1, 0]].
  for (Eigen::Index j = 0; j < n; ++j) ss.A(0, j) = -den[j + 1];
  for (Eigen::Index i = 1; i < n; ++i) ss.A(i, i - 1) = 1.0;
  ss.B = Matrix::Zero(n, 1);
  ss.B(0, 0) = 1.0;
  ss.C = Matrix(1, n);
  // The direct term num[0] times den is taken out of the numerator, leaving C.
  for (Eigen::Index j = 0; j < n; ++j) ss.C(0, j) = num[j + 1] - num[0] * den[j + 1];
  ss.D = Matrix::Constant(1, 1, num[0]);
  return ss;
}

// scipy.linalg.expm. A 2 x 2 matrix (the hold of every first-order system) is
// done with the closed form that SciPy uses for that size, so that first-order
// filters come out as SciPy's; larger ones by Pade approximation with scaling
// and squaring.
Matrix expm(const Matrix& a) {
  if (a.rows() != 2) return a.exp();
  const double a1 = a(0, 0), a2 = a(0, 1), a3 = a(1, 0), a4 = a(1, 1);
  // The eigenvalues of a are (a1 + a4) / 2 plus or minus mu, with mu = sqrt(disc) / 2.
  const double disc = (a1 - a4) * (a1 - a4) + 4.0 * a2 * a3;
  const double eApD2 = std::exp((a1 + a4) / 2.0);
  const double AmD2 = (a1 - a4) / 2.0;
  Matrix eA(2, 2);
  // A NaN disc fails disc < 0.0 too, so it takes this real branch.
  if (!(disc < 0.0)) {
    const double mu = std::sqrt(disc) / 2.0;
    const double coshMu = std::cosh(mu);
    // sinh(mu) / mu tends to 1 as mu goes to 0, so mu = 0 uses that limit rather than dividing by
    // zero.
    const double sinchMu = mu != 0.0 ? std::sinh(mu) / mu : 1.0;
    eA(0, 0) = eApD2 * (coshMu + AmD2 * sinchMu);
    eA(0, 1) = eApD2 * a2 * sinchMu;
    eA(1, 0) = eApD2 * a3 * sinchMu;
    eA(1, 1) = eApD2 * (coshMu - AmD2 * sinchMu);
    return eA;
  }
  using C = std::complex<double>;
  // A negative disc makes mu purely imaginary. cosh(mu) and sinh(mu) / mu are then real in exact
  // arithmetic, and only the real parts are kept.
  const C mu = std::sqrt(C(disc, 0.0)) / 2.0;
  const C coshMu = std::cosh(mu);
  const C sinchMu = mu != 0.0 ? std::sinh(mu) / mu : C(1.0);
  eA(0, 0) = (eApD2 * (coshMu + AmD2 * sinchMu)).real();
  eA(0, 1) = (eApD2 * a2 * sinchMu).real();
  eA(1, 0) = (eApD2 * a3 * sinchMu).real();
  eA(1, 1) = (eApD2 * (coshMu - AmD2 * sinchMu)).real();
  return eA;
}

// numpy.poly of a square matrix: the characteristic polynomial built from its
// eigenvalues, highest power first.
std::vector<double> poly(const Matrix& a) {
  if (!a.allFinite()) throw LinAlgError("Array must not contain infs or NaNs");
  using C = std::complex<double>;
  std::vector<C> zeros;
  // A 1 x 1 matrix's eigenvalue is its single entry.
  if (a.rows() == 1) {
    zeros.emplace_back(a(0, 0), 0.0);
  } else {
    Eigen::EigenSolver<Matrix> solver(a, false);
    if (solver.info() != Eigen::Success) throw LinAlgError("Eigenvalues did not converge");
    for (Eigen::Index i = 0; i < solver.eigenvalues().size(); ++i) zeros.push_back(solver.eigenvalues()(i));
  }
  std::vector<C> c{C(1.0)};
  // Multiplies out the factors (x - z) one at a time: zeros {2, 3} turn {1} into {1, -2} and then
  // {1, -5, 6}.
  for (const C& z : zeros) {
    std::vector<C> next(c.size() + 1);
    next[0] = c[0];
    for (std::size_t k = 1; k < c.size(); ++k) next[k] = c[k] + c[k - 1] * (-z);
    next[c.size()] = c.back() * (-z);
    c = std::move(next);
  }
  std::vector<double> out(c.size());
  // The imaginary parts are dropped; for a real matrix, complex eigenvalues come in conjugate
  // pairs, so they cancel up to rounding.
  for (std::size_t k = 0; k < c.size(); ++k) out[k] = c[k].real();
  return out;
}

}  // namespace

DiscreteTransferFunction cont2discrete(std::span<const double> num, std::span<const double> den,
                                       double dt) {
  const StateSpace ss =
      tf2ss(std::vector<double>(num.begin(), num.end()), std::vector<double>(den.begin(), den.end()));
  const Eigen::Index n = ss.A.rows();

  // For num {1}, den {1, 1}: the block matrix is dt [[-1, 1], [0, 0]], and its exponential has Ad
  // = e = exp(-dt) and Bd = 1 - e.
  Matrix em = Matrix::Zero(n + 1, n + 1);
  em.topLeftCorner(n, n) = ss.A;
  em.topRightCorner(n, 1) = ss.B;
  const Matrix ms = expm(dt * em);
  const Matrix ad = ms.topLeftCorner(n, n);
  const Matrix bd = ms.topRightCorner(n, 1);

  DiscreteTransferFunction out;
  out.dt = dt;
  out.den = poly(ad);
  Matrix closed = ad;
  // Builds Ad - Bd C, whose characteristic polynomial gives the numerator.
  for (Eigen::Index i = 0; i < n; ++i)
    for (Eigen::Index j = 0; j < n; ++j) closed(i, j) = ad(i, j) - bd(i, 0) * ss.C(0, j);
  std::vector<double> row = poly(closed);
  const double d_minus_1 = ss.D(0, 0) - 1.0;
  // Continuing the example with C = 1 and D = 0: poly(closed) = {1, 1 - 2e}, and subtracting den =
  // {1, -e} leaves num {0, 1 - e}.
  for (std::size_t k = 0; k < row.size(); ++k) row[k] = row[k] + d_minus_1 * out.den[k];
  out.num.push_back(std::move(row));
  return out;
}

}  // namespace loopsense::numeric
