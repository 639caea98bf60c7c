#pragma once
// Reductions that add up exactly as NumPy does: pairwise summation inside
// blocks of 8192 elements, the block sums added in order. Scores are truncated
// to integers, so the order of additions is part of the result.

#include <cstddef>
#include <cstdint>
#include <span>

namespace loopsense::numeric {

// np.sum of a float64 array.
double sum(std::span<const double> a);
// np.sum of an int64 array (exact, wraps like int64).
int64_t sum(std::span<const int64_t> a);

// np.mean: sum / n (NaN for an empty array).
double mean(std::span<const double> a);
// np.mean of an int64 array: exact integer sum, one division.
double mean(std::span<const int64_t> a);

// np.var(a, ddof) and np.std(a, ddof): mean, squared deviations summed
// pairwise, divided by max(n - ddof, 0) (so inf or NaN when that is 0).
double var(std::span<const double> a, int ddof = 0);
double std(std::span<const double> a, int ddof = 0);

// np.mean(a - b) of two arrays of one length, without the array of
// differences (NaN for empty arrays).
double mean_of_difference(std::span<const double> a, std::span<const double> b);
// np.var(a - b) given that mean (from mean_of_difference): the squared
// deviations summed as var sums them, divided by n.
double var_of_difference(std::span<const double> a, std::span<const double> b, double mean);

// np.max / np.min of a float array; NaN propagates. The array must not be empty
// (ValueError otherwise).
double max(std::span<const double> a);
double min(std::span<const double> a);

// The pairwise kernel alone (no 8192 blocking), as NumPy applies it to one
// block.
double pairwise_sum(const double* a, std::size_t n, std::ptrdiff_t stride = 1);

}  // namespace loopsense::numeric
