#pragma once
// Zero-order-hold discretisation of a continuous transfer function, as
// scipy.signal.cont2discrete((num, den), dt) does it: the transfer function is
// put into controller canonical state-space form, the state-space system is
// held over dt through one matrix exponential, and the result is turned back
// into a transfer function in powers of z^-1.

#include <span>
#include <vector>

namespace loopsense::numeric {

struct DiscreteTransferFunction {
  // One numerator row per output (a single row for a single-output system),
  // each as long as den.
  std::vector<std::vector<double>> num;
  std::vector<double> den;
  double dt = 0.0;
};

// num and den: coefficients in descending powers of s. Leading zeros of den
// are dropped and both are scaled by its first coefficient; leading numerator
// coefficients within 1e-14 of zero are dropped (at least one stays).
// Errors as SciPy raises them: ValueError for a denominator without a non-zero
// coefficient and for a numerator longer than the denominator; IndexError for
// an empty numerator; LinAlgError when the held system is not finite.
DiscreteTransferFunction cont2discrete(std::span<const double> num, std::span<const double> den,
                                       double dt);

}  // namespace loopsense::numeric
