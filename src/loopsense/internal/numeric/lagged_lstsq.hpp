#pragma once
// Least squares whose regressors are lagged copies of one signal: the rows
// [x(k), x(k-1), .., x(k-n+1)] ~ y(k) over stretches of k. The Gram matrix of
// such rows follows from lagged sums in O(rows * n), where forming or
// factoring the rows costs O(rows * n^2); a well-conditioned system is then
// solved from its normal equations.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "loopsense/numeric/lstsq.hpp"

namespace loopsense::numeric {

// The rows k = first .. end - 1 of one stretch; the row of k reads x(k - n + 1)
// .. x(k), so first >= n - 1.
struct LagStretch {
  int64_t first = 0;
  int64_t end = 0;
};

// Writes y(k) .. y(k + count - 1) into out: the targets are asked for in
// short runs, so they never need to exist as one series.
using LagTarget = std::function<void(int64_t k, int64_t count, double* out)>;

struct NormalEquations {
  Matrix gram;              // n x n, symmetric: sum over the rows of row' * row
  std::vector<double> rhs;  // n: sum over the rows of row' * y(k)
  double max_abs_x = 0.0;   // largest |x| that a row reads
  double max_abs_y = 0.0;   // largest |y(k)| of a row
};

// The first row of the Gram matrix by direct sums, every further entry from
// its upper-left neighbour: G[i][j] = G[i-1][j-1] plus the product that enters
// at each stretch's head, less the one that leaves at its tail.
NormalEquations lagged_normal_equations(std::span<const double> x, int64_t n,
                                        std::span<const LagStretch> stretches, const LagTarget& y);

// The least-squares solution of the rows through their normal equations
// (Cholesky), or nothing where the normal equations cannot be trusted to give
// numpy.linalg.lstsq's answer to rounding: no rows, non-finite or extreme
// magnitudes (beyond 2^+-300, where products over- or underflow), a failed
// factorisation, or a condition estimate of the Gram matrix above
// max_condition (a rank-deficient or nearly so system, whose minimum-norm
// answer needs the SVD). The caller then solves the rows themselves.
std::optional<std::vector<double>> lagged_lstsq(std::span<const double> x, int64_t n,
                                                std::span<const LagStretch> stretches,
                                                const LagTarget& y, double max_condition = 1e6);

}  // namespace loopsense::numeric
