#pragma once
// Linear filtering as scipy.signal.lfilter and lfiltic compute it.

#include <span>
#include <vector>

namespace loopsense::numeric {

struct FilterOutput {
  std::vector<double> y;   // filtered signal, one value per input sample
  std::vector<double> zf;  // final state
};

// scipy.signal.lfilter(b, a, x): the difference equation
// a[0] y[t] = sum b[i] x[t-i] - sum_{j>=1} a[j] y[t-j], from rest.
// With more than one denominator coefficient: transposed direct form II on
// coefficients padded to equal length and divided by a[0] (a[0] == 0 is a
// ValueError). With a single one: b / a[0] convolved with x.
std::vector<double> lfilter(std::span<const double> b, std::span<const double> a,
                            std::span<const double> x);
// The same from the state zi (max(len(a), len(b)) - 1 values, else
// ValueError), returning the final state as well.
FilterOutput lfilter(std::span<const double> b, std::span<const double> a,
                     std::span<const double> x, std::span<const double> zi);

// The same, writing the filtered signal into y (as long as x) and returning
// the final state; saves a copy where the output has a place already.
std::vector<double> lfilter(std::span<const double> b, std::span<const double> a,
                            std::span<const double> x, std::span<const double> zi,
                            std::span<double> y);

// scipy.signal.lfiltic(b, a, y, x): the state that continues a filter whose
// past outputs are y and past inputs x, most recent first (missing values
// count as 0). Uses a and b as given, without dividing by a[0].
std::vector<double> lfiltic(std::span<const double> b, std::span<const double> a,
                            std::span<const double> y, std::span<const double> x = {});

}  // namespace loopsense::numeric
