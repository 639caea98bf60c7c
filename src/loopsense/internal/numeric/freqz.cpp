/*
 * Evaluates a digital filter's frequency response at chosen frequencies. Each frequency becomes
 * the point exp(-jw) on the unit circle, both coefficient arrays are evaluated there by Horner's
 * rule, and their quotient comes from the project's complex helpers.
 */
#include "loopsense/internal/numeric/freqz.hpp"

#include <cmath>

#include "loopsense/core/errors.hpp"
#include "loopsense/internal/numeric/complex.hpp"

namespace loopsense::numeric {

namespace {

// numpy.polynomial.polynomial.polyval(z, c): Horner from the highest
// coefficient, starting from c[-1] + z*0.
std::complex<double> polyval(std::complex<double> z, std::span<const double> c) {
  // z*0 is formed rather than taken as zero, so a NaN in z reaches the starting value as it does
  // in c[-1] + z*0.
  const std::complex<double> zero_term = complex_multiply(z, {0.0, 0.0});
  std::complex<double> acc{c.back() + zero_term.real(), 0.0 + zero_term.imag()};
  // Step i folds in c[size - i]. For c = {1, 2, 3}, acc runs 3, then 3z + 2, then (3z + 2)z + 1.
  for (std::size_t i = 2; i <= c.size(); ++i) {
    const std::complex<double> p = complex_multiply(acc, z);
    acc = {c[c.size() - i] + p.real(), 0.0 + p.imag()};
  }
  return acc;
}

}  // namespace

std::vector<std::complex<double>> freqz(std::span<const double> b, std::span<const double> a,
                                        std::span<const double> worN, double fs) {
  if (b.empty() || a.empty()) throw ValueError("freqz: empty coefficient array");
  std::vector<std::complex<double>> h(worN.size());
  const double two_pi = 2.0 * std::numbers::pi;
  for (std::size_t i = 0; i < worN.size(); ++i) {
    // w is in radians per sample; with the default fs = 2 pi, w equals worN[i].
    const double w = two_pi * worN[i] / fs;
    // exp(-1j * w) with a zero real part: (cos w, sin(-w)).
    const std::complex<double> zm1{std::cos(w), std::sin(-w)};
    h[i] = complex_divide(polyval(zm1, b), polyval(zm1, a));
  }
  return h;
}

}  // namespace loopsense::numeric
