#pragma once
// Complex arithmetic in the operation order of NumPy's complex128 loops.

#include <complex>

namespace loopsense::numeric {

// a * b as NumPy multiplies (ar br - ai bi, ar bi + ai br).
std::complex<double> complex_multiply(std::complex<double> a, std::complex<double> b);
// a / b as NumPy divides (Smith's method; a zero divisor gives inf or NaN).
std::complex<double> complex_divide(std::complex<double> a, std::complex<double> b);
// np.angle(z, deg): atan2(imag, real), times 180/pi when deg.
double angle(std::complex<double> z, bool deg = false);

}  // namespace loopsense::numeric
