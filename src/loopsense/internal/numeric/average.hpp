#pragma once
// np.average with weights.

#include <span>

namespace loopsense::numeric {

// sum(a * w) / sum(w), both sums as np.sum adds them. Weights that sum to
// exactly 0 raise ZeroDivisionError ("Weights sum to zero, can't be
// normalized"); a and weights of different lengths raise TypeError.
double average(std::span<const double> a, std::span<const double> weights);

}  // namespace loopsense::numeric
