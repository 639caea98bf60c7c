#pragma once
// scipy.signal.detrend for one-dimensional data, without breakpoints.

#include <span>
#include <vector>

namespace loopsense::numeric {

enum class DetrendType { linear, constant };

// scipy.signal.detrend(data, type=...): "linear" removes the least-squares
// straight line fitted over the whole series, "constant" removes the mean.
// An empty series gives an empty result; one sample detrends to 0.
std::vector<double> detrend(std::span<const double> data, DetrendType type = DetrendType::linear);
// The same, written into out (resized to data.size()) so callers can reuse it.
// out must not be data's own storage.
void detrend(std::span<const double> data, std::vector<double>& out,
             DetrendType type = DetrendType::linear);

}  // namespace loopsense::numeric
