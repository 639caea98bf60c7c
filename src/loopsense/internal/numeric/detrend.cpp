#include "loopsense/internal/numeric/detrend.hpp"

#include <algorithm>

#include "loopsense/internal/numeric/reduce.hpp"

namespace loopsense::numeric {

void detrend(std::span<const double> data, std::vector<double>& out, DetrendType type) {
  const std::size_t n = data.size();
  out.resize(n);
  if (n == 0) return;
  if (type == DetrendType::constant) {
    // NumPy's own mean, so that this path matches SciPy exactly.
    const double ym = mean(data);
    for (std::size_t i = 0; i < n; ++i) out[i] = data[i] - ym;
    return;
  }
  // The fit is made about the centre of the sample positions, where slope and
  // intercept decouple, and on the samples less the first one, so that a
  // large level does not swamp the swing. Level and slope sums are taken in
  // one pass, in four lanes gathered every 1024 samples.
  const double centre = 0.5 * static_cast<double>(n - 1);
  const double y0 = data[0];
  double level = 0.0;
  double moment = 0.0;
  for (std::size_t b = 0; b < n; b += 1024) {
    const std::size_t e = std::min(n, b + 1024);
    double s00 = 0.0, s01 = 0.0, s02 = 0.0, s03 = 0.0;
    double s10 = 0.0, s11 = 0.0, s12 = 0.0, s13 = 0.0;
    double t = static_cast<double>(b) - centre;
    std::size_t i = b;
    for (; i + 4 <= e; i += 4, t += 4.0) {
      const double d0 = data[i] - y0;
      const double d1 = data[i + 1] - y0;
      const double d2 = data[i + 2] - y0;
      const double d3 = data[i + 3] - y0;
      s00 += d0;
      s01 += d1;
      s02 += d2;
      s03 += d3;
      s10 += t * d0;
      s11 += (t + 1.0) * d1;
      s12 += (t + 2.0) * d2;
      s13 += (t + 3.0) * d3;
    }
    for (; i < e; ++i, t += 1.0) {
      const double d = data[i] - y0;
      s00 += d;
      s10 += t * d;
    }
    level += (s00 + s01) + (s02 + s03);
    moment += (s10 + s11) + (s12 + s13);
  }
  const double dn = static_cast<double>(n);
  const double offset = level / dn;
  const double stt = dn * (dn * dn - 1.0) / 12.0;
  const double slope = stt > 0.0 ? moment / stt : 0.0;
  for (std::size_t i = 0; i < n; ++i)
    out[i] = ((data[i] - y0) - offset) - slope * (static_cast<double>(i) - centre);
}

std::vector<double> detrend(std::span<const double> data, DetrendType type) {
  std::vector<double> out;
  detrend(data, out, type);
  return out;
}

}  // namespace loopsense::numeric
