/*
 * Complex multiply, divide and phase with each formula written out in full rather than through
 * std::complex's operators.
 */
#include "loopsense/internal/numeric/complex.hpp"

#include <cmath>
#include <numbers>

namespace loopsense::numeric {

std::complex<double> complex_multiply(std::complex<double> a, std::complex<double> b) {
  const double ar = a.real(), ai = a.imag(), br = b.real(), bi = b.imag();
  return {ar * br - ai * bi, ar * bi + ai * br};
}

std::complex<double> complex_divide(std::complex<double> a, std::complex<double> b) {
  const double ar = a.real(), ai = a.imag(), br = b.real(), bi = b.imag();
  const double br_abs = std::fabs(br), bi_abs = std::fabs(bi);
  // Smith's method divides through by the larger of b's parts, so br^2 + bi^2 is never formed.
  // With a = 1 and b = 2 + i: rat = 0.5 and scl = 0.4, giving 0.4 - 0.2i.
  if (br_abs >= bi_abs) {
    // A zero divisor divides each part by +0, giving inf for a non-zero part and NaN for a zero
    // one.
    if (br_abs == 0.0 && bi_abs == 0.0) return {ar / br_abs, ai / br_abs};
    const double rat = bi / br;
    const double scl = 1.0 / (br + bi * rat);
    return {(ar + ai * rat) * scl, (ai - ar * rat) * scl};
  }
  const double rat = br / bi;
  const double scl = 1.0 / (bi + br * rat);
  return {(ar * rat + ai) * scl, (ai * rat - ar) * scl};
}

double angle(std::complex<double> z, bool deg) {
  const double fact = deg ? 180.0 / std::numbers::pi : 1.0;
  return std::atan2(z.imag(), z.real()) * fact;
}

}  // namespace loopsense::numeric
