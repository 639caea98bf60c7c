/*
 * Computes a weighted mean. The weights are summed first, so an exactly zero total is rejected
 * before any product is formed; the element-wise products are then summed and divided by that
 * total.
 */
#include "loopsense/internal/numeric/average.hpp"

#include <vector>

#include "loopsense/core/errors.hpp"
#include "loopsense/internal/numeric/reduce.hpp"

namespace loopsense::numeric {

double average(std::span<const double> a, std::span<const double> weights) {
  if (a.size() != weights.size())
    throw TypeError("Axis must be specified when shapes of a and weights differ.");
  const double scl = sum(weights);
  if (scl == 0.0) throw ZeroDivisionError("Weights sum to zero, can't be normalized");
  std::vector<double> prod(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) prod[i] = a[i] * weights[i];
  return sum(prod) / scl;
}

}  // namespace loopsense::numeric
