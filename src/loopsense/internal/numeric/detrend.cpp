#include "loopsense/internal/numeric/detrend.hpp"

#include <algorithm>

#include "loopsense/internal/numeric/lanes.hpp"
#include "loopsense/internal/numeric/reduce.hpp"

namespace loopsense::numeric {

namespace {

// The fit is made about the centre of the sample positions, where slope and
// intercept decouple, and on the samples less the first one, so that a large
// level does not swamp the swing. Level and slope sums are taken in one pass,
// in four lanes (sample i on lane i mod 4) gathered every 1024 samples.
[[gnu::always_inline]] inline void linear_detrend(const double* data, std::size_t n, double* out) {
  const double centre = 0.5 * static_cast<double>(n - 1);
  const double y0 = data[0];
  const Lanes y0s = {y0, y0, y0, y0};
  double level = 0.0;
  double moment = 0.0;
  for (std::size_t b = 0; b < n; b += 1024) {
    const std::size_t e = std::min(n, b + 1024);
    Lanes s0 = {0.0, 0.0, 0.0, 0.0};
    Lanes s1 = {0.0, 0.0, 0.0, 0.0};
    double t = static_cast<double>(b) - centre;
    std::size_t i = b;
    for (; i + 4 <= e; i += 4, t += 4.0) {
      Lanes d;
      load_lanes(d, data + i);
      d -= y0s;
      const Lanes ts = {t, t + 1.0, t + 2.0, t + 3.0};
      s0 += d;
      s1 += ts * d;
    }
    double s00 = s0[0], s10 = s1[0];
    for (; i < e; ++i, t += 1.0) {
      const double d = data[i] - y0;
      s00 += d;
      s10 += t * d;
    }
    level += (s00 + s0[1]) + (s0[2] + s0[3]);
    moment += (s10 + s1[1]) + (s1[2] + s1[3]);
  }
  const double dn = static_cast<double>(n);
  const double offset = level / dn;
  const double stt = dn * (dn * dn - 1.0) / 12.0;
  const double slope = stt > 0.0 ? moment / stt : 0.0;
  const Lanes offsets = {offset, offset, offset, offset};
  const Lanes slopes = {slope, slope, slope, slope};
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    Lanes d;
    load_lanes(d, data + i);
    const double p = static_cast<double>(i);
    const Lanes ps = {p, static_cast<double>(i + 1), static_cast<double>(i + 2), static_cast<double>(i + 3)};
    const Lanes centres = {centre, centre, centre, centre};
    const Lanes r = ((d - y0s) - offsets) - slopes * (ps - centres);
    store_lanes(out + i, r);
  }
  for (; i < n; ++i) out[i] = ((data[i] - y0) - offset) - slope * (static_cast<double>(i) - centre);
}

#if defined(__x86_64__)
[[gnu::target("avx")]] void linear_detrend_avx(const double* data, std::size_t n, double* out) {
  linear_detrend(data, n, out);
}
#endif

void linear_detrend_plain(const double* data, std::size_t n, double* out) { linear_detrend(data, n, out); }

}  // namespace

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
#if defined(__x86_64__)
  if (has_avx()) {
    linear_detrend_avx(data.data(), n, out.data());
    return;
  }
#endif
  linear_detrend_plain(data.data(), n, out.data());
}

std::vector<double> detrend(std::span<const double> data, DetrendType type) {
  std::vector<double> out;
  detrend(data, out, type);
  return out;
}

}  // namespace loopsense::numeric
