#pragma once
// Frequency response of a digital filter at given frequencies, as
// scipy.signal.freqz(b, a, worN=frequencies, fs) computes it.

#include <complex>
#include <numbers>
#include <span>
#include <vector>

namespace loopsense::numeric {

// H(e^{jw}) = B(e^{-jw}) / A(e^{-jw}) with w = 2 pi f / fs for each f of
// worN (coefficients in ascending powers of the delay, polynomials evaluated
// by Horner's rule). The default fs = 2 pi takes worN in radians per sample.
std::vector<std::complex<double>> freqz(std::span<const double> b, std::span<const double> a,
                                        std::span<const double> worN,
                                        double fs = 2.0 * std::numbers::pi);

}  // namespace loopsense::numeric
