#pragma once
// Element-wise and search routines that behave as their NumPy namesakes.

#include <cstdint>
#include <span>
#include <vector>

namespace loopsense::numeric {

// Round half to even (np.rint / Python round of a float).
double rint(double x);
// np.round(x, decimals): rint(x * 10^d) / 10^d for d >= 0,
// rint(x / 10^-d) * 10^-d for d < 0.
double round(double x, int decimals);

// np.interp(x, xp, fp) with NumPy's edge rules (left = fp[0], right = fp[-1],
// NaN x gives NaN). xp must be non-empty, as long as fp and increasing.
double interp(double x, std::span<const double> xp, std::span<const double> fp);
std::vector<double> interp(std::span<const double> x, std::span<const double> xp,
                           std::span<const double> fp);

// np.linspace(start, stop, num) (endpoint included; the last point is stop
// exactly).
std::vector<double> linspace(double start, double stop, int64_t num);

// np.argmax / np.argmin: the first extreme; the first NaN wins.
// ValueError on an empty array.
int64_t argmax(std::span<const double> a);
int64_t argmin(std::span<const double> a);
int64_t argmax(std::span<const int64_t> a);
int64_t argmin(std::span<const int64_t> a);

// np.argsort(a, kind="stable"): NaN after every number, ties in input order.
std::vector<int64_t> argsort_stable(std::span<const double> a);
// np.sort(a) (NaN last).
std::vector<double> sort(std::span<const double> a);
// The order that np.sort uses: a < b, NaN greater than every number.
inline bool nan_last_less(double a, double b) { return a < b || (b != b && a == a); }

}  // namespace loopsense::numeric
