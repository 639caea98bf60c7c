#include "loopsense/numeric/detrend.hpp"

#include "loopsense/numeric/reduce.hpp"

namespace loopsense::numeric {

void detrend(std::span<const double> data, std::vector<double>& out, DetrendType type) {
  const std::size_t n = data.size();
  out.resize(n);
  if (n == 0) return;
  const double ym = mean(data);
  if (type == DetrendType::constant) {
    for (std::size_t i = 0; i < n; ++i) out[i] = data[i] - ym;
    return;
  }
  // The fit is made about the centre of the sample positions, where slope and
  // intercept decouple; this keeps the residual accurate for long series
  // whose level is large compared with their swing.
  const double centre = 0.5 * static_cast<double>(n - 1);
  double sty = 0.0;
  for (std::size_t i = 0; i < n; ++i) sty += (static_cast<double>(i) - centre) * (data[i] - ym);
  const double dn = static_cast<double>(n);
  const double stt = dn * (dn * dn - 1.0) / 12.0;
  const double slope = stt > 0.0 ? sty / stt : 0.0;
  for (std::size_t i = 0; i < n; ++i)
    out[i] = (data[i] - ym) - slope * (static_cast<double>(i) - centre);
}

std::vector<double> detrend(std::span<const double> data, DetrendType type) {
  std::vector<double> out;
  detrend(data, out, type);
  return out;
}

}  // namespace loopsense::numeric
