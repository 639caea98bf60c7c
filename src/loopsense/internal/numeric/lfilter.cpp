/*
 * Filters a signal as scipy.signal.lfilter does, by one of two paths chosen from the denominator's
 * length. With a single coefficient, b is scaled by it and fully convolved with x: the first
 * len(x) terms are the output and the remaining terms are the final state. With longer
 * denominators, both arrays are padded to one length, divided by a[0] and run through transposed
 * direct form II, using an AVX or a plain copy of one inlined step loop chosen at run time.
 * lfiltic builds a starting state from past inputs and outputs.
 */
#include "loopsense/internal/numeric/lfilter.hpp"

#include <algorithm>
#include <string>

#include "loopsense/core/errors.hpp"
#include "loopsense/internal/numeric/lanes.hpp"
#include "loopsense/internal/numeric/reduce.hpp"

namespace loopsense::numeric {

namespace {

// The message writes both sizes as one-element tuples, for example (2,).
[[noreturn]] void bad_zi(std::size_t expected, std::size_t found) {
  throw ValueError("Unexpected shape for zi: expected (" + std::to_string(expected) +
                   ",), found (" + std::to_string(found) + ",).");
}

// b / a[0] convolved with x in full, the sums taken in the order of
// numpy.convolve (along the longer operand).
FilterOutput single_denominator(std::span<const double> b_in, double a0, std::span<const double> x,
                                std::span<const double> zi, bool with_zi) {
  // Empty x or b is rejected before any size arithmetic; with an empty b, b_in.size() - 1 below
  // would wrap around as an unsigned value.
  if (x.empty()) throw ValueError("Cannot apply_along_axis when any iteration dimensions are 0");
  if (b_in.empty()) throw ValueError("v cannot be empty");
  if (with_zi && zi.size() != b_in.size() - 1) bad_zi(b_in.size() - 1, zi.size());
  std::vector<double> b(b_in.begin(), b_in.end());
  for (double& v : b) v /= a0;
  const std::ptrdiff_t nb = static_cast<std::ptrdiff_t>(b.size());
  const std::ptrdiff_t nx = static_cast<std::ptrdiff_t>(x.size());
  // A full convolution has nb + nx - 1 terms. For example, nb = 3 and nx = 5 give 7 terms: five
  // outputs and two state values.
  std::vector<double> full(static_cast<std::size_t>(nb + nx - 1));
  for (std::ptrdiff_t t = 0; t < nb + nx - 1; ++t) {
    // lo and hi bound the b indices whose x index t - i lies in 0 .. nx - 1. With nb = 3 and nx =
    // 5, t = 6 gives lo = hi = 2, the single term b[2] x[4].
    const std::ptrdiff_t lo = std::max<std::ptrdiff_t>(0, t - nx + 1);
    const std::ptrdiff_t hi = std::min<std::ptrdiff_t>(t, nb - 1);
    double s = 0.0;
    // The direction of the inner loop sets the order of the additions, and so the rounding. When x
    // is at least as long as b, terms run from the highest b index down; otherwise they run up.
    if (nx >= nb) {
      for (std::ptrdiff_t i = hi; i >= lo; --i) s += x[t - i] * b[i];
    } else {
      for (std::ptrdiff_t i = lo; i <= hi; ++i) s += b[i] * x[t - i];
    }
    full[t] = s;
  }
  // zi is added to the first nb - 1 terms of the full convolution. Where x is shorter than zi,
  // some of it therefore lands in the final state rather than in y.
  if (with_zi)
    for (std::size_t i = 0; i < zi.size(); ++i) full[i] += zi[i];
  FilterOutput out;
  out.y.assign(full.begin(), full.begin() + nx);
  out.zf.assign(full.begin() + nx, full.end());
  return out;
}

// The transposed direct form II over x, the state z of `last` terms updated
// in place. Within one step every state term is computed from the previous
// step's terms alone, so four of them at a time go through the same
// operations in the same order as one at a time: (z[k + 1] + x b[k + 1]) -
// y a[k + 1], each rounded as before. Long filters (the 50-term integrating
// controller fits) spend their time here.
[[gnu::always_inline]] inline void direct_form_steps(const double* b, const double* a, double* z,
                                                     std::size_t last, const double* x, double* y,
                                                     std::size_t nx) {
  for (std::size_t t = 0; t < nx; ++t) {
    const double xn = x[t];
    // The output is taken from the state's head before the groups below overwrite z[0].
    const double yn = z[0] + b[0] * xn;
    const Lanes xs = {xn, xn, xn, xn};
    const Lanes ys = {yn, yn, yn, yn};
    std::size_t k = 0;
    // Lanes k .. k + 3 read z[k + 1 .. k + 4] before they are overwritten by
    // the next group.
    for (; k + 4 < last; k += 4) {
      Lanes zk, bk, ak;
      load_lanes(zk, z + k + 1);
      load_lanes(bk, b + k + 1);
      load_lanes(ak, a + k + 1);
      const Lanes r = (zk + xs * bk) - ys * ak;
      store_lanes(z + k, r);
    }
    // This loop finishes the terms the groups of four left over. With last = 6, one group covers k
    // = 0 .. 3 (reading z[1 .. 4]) and this loop does k = 4. The strict test k + 4 < last keeps
    // every read inside z's last entries.
    for (; k + 1 < last; ++k) z[k] = z[k + 1] + xn * b[k + 1] - yn * a[k + 1];
    // The last state term has no successor in z, so only the newest input and output feed it. b
    // and a hold last + 1 entries, so index last exists.
    z[last - 1] = xn * b[last] - yn * a[last];
    y[t] = yn;
  }
}

#if defined(__x86_64__)
[[gnu::target("avx")]] void direct_form_steps_avx(const double* b, const double* a, double* z,
                                                  std::size_t last, const double* x, double* y,
                                                  std::size_t nx) {
  direct_form_steps(b, a, z, last, x, y, nx);
}
#endif

void direct_form_steps_plain(const double* b, const double* a, double* z, std::size_t last,
                             const double* x, double* y, std::size_t nx) {
  direct_form_steps(b, a, z, last, x, y, nx);
}

void run_direct_form(const double* b, const double* a, double* z, std::size_t last, const double* x,
                     double* y, std::size_t nx) {
#if defined(__x86_64__)
  // The AVX choice is made once per call, outside the sample loop.
  if (has_avx()) {
    direct_form_steps_avx(b, a, z, last, x, y, nx);
    return;
  }
#endif
  direct_form_steps_plain(b, a, z, last, x, y, nx);
}

std::vector<double> direct_form(std::span<const double> b_in, std::span<const double> a_in,
                                std::span<const double> x, std::span<const double> zi,
                                bool with_zi, std::span<double> y) {
  // An empty a is rejected before len - 1 is formed; with both arrays empty, len - 1 would wrap
  // around.
  if (a_in.empty()) throw ValueError("object of too small depth for desired array");
  const std::size_t len = std::max(a_in.size(), b_in.size());
  // zi must hold len - 1 values. For example, b of 3 and a of 2 coefficients pad to len 3, so zi
  // needs 2.
  if (with_zi && zi.size() != len - 1) bad_zi(len - 1, zi.size());
  std::vector<double> b(len, 0.0), a(len, 0.0);
  std::copy(b_in.begin(), b_in.end(), b.begin());
  std::copy(a_in.begin(), a_in.end(), a.begin());
  // a0 is saved before the loop, because a[0] itself is divided there and becomes 1.
  const double a0 = a[0];
  if (a0 == 0.0) throw ValueError("BUG: filter coefficient a[0] == 0 not supported yet");
  for (std::size_t k = 0; k < len; ++k) {
    b[k] /= a0;
    a[k] /= a0;
  }
  // Without zi the filter starts from rest.
  std::vector<double> z(len - 1, 0.0);
  if (with_zi) std::copy(zi.begin(), zi.end(), z.begin());

  // last is at least 1 here, since this path is reached only with two or more denominator
  // coefficients. The state z left by the run is returned as zf.
  run_direct_form(b.data(), a.data(), z.data(), len - 1, x.data(), y.data(), x.size());
  return z;
}

FilterOutput direct_form(std::span<const double> b, std::span<const double> a,
                         std::span<const double> x, std::span<const double> zi, bool with_zi) {
  FilterOutput out;
  // y is sized first so the span overload can write the output straight into it.
  out.y.resize(x.size());
  out.zf = direct_form(b, a, x, zi, with_zi, out.y);
  return out;
}

}  // namespace

std::vector<double> lfilter(std::span<const double> b, std::span<const double> a,
                            std::span<const double> x) {
  // A one-element a needs no feedback from past outputs, so the plain convolution serves.
  if (a.size() == 1) return single_denominator(b, a[0], x, {}, false).y;
  return direct_form(b, a, x, {}, false).y;
}

FilterOutput lfilter(std::span<const double> b, std::span<const double> a,
                     std::span<const double> x, std::span<const double> zi) {
  if (a.size() == 1) return single_denominator(b, a[0], x, zi, true);
  return direct_form(b, a, x, zi, true);
}

std::vector<double> lfilter(std::span<const double> b, std::span<const double> a,
                            std::span<const double> x, std::span<const double> zi,
                            std::span<double> y) {
  // The length check comes before either path writes into y.
  if (y.size() != x.size()) throw ValueError("lfilter: output and input lengths differ");
  if (a.size() == 1) {
    // The convolution path builds its own arrays, so its output is copied into the caller's span.
    FilterOutput out = single_denominator(b, a[0], x, zi, true);
    std::copy(out.y.begin(), out.y.end(), y.begin());
    return std::move(out.zf);
  }
  return direct_form(b, a, x, zi, true, y);
}

std::vector<double> lfiltic(std::span<const double> b, std::span<const double> a,
                            std::span<const double> y, std::span<const double> x) {
  // N and M are the orders of a and b, and K, the larger of the two, is the state length. An empty
  // array gives -1, which the sizes below clamp to 0.
  const std::ptrdiff_t N = static_cast<std::ptrdiff_t>(a.size()) - 1;
  const std::ptrdiff_t M = static_cast<std::ptrdiff_t>(b.size()) - 1;
  const std::ptrdiff_t K = std::max(M, N);
  std::vector<double> xs(static_cast<std::size_t>(std::max<std::ptrdiff_t>(M, 0)), 0.0);
  std::vector<double> ys(static_cast<std::size_t>(std::max<std::ptrdiff_t>(N, 0)), 0.0);
  // Past values beyond the order are ignored, and missing ones stay 0. For example, M = 2 with x =
  // {5} gives xs = {5, 0}.
  std::copy_n(x.begin(), std::min<std::size_t>(x.size(), xs.size()), xs.begin());
  std::copy_n(y.begin(), std::min<std::size_t>(y.size(), ys.size()), ys.begin());

  std::vector<double> zi(static_cast<std::size_t>(std::max<std::ptrdiff_t>(K, 0)), 0.0);
  std::vector<double> prod;
  // This loop accumulates the input part of each state term. With b = {b0, b1, b2} and xs = {x1,
  // x2}, zi[0] = b1 x1 + b2 x2 and zi[1] = b2 x1.
  for (std::ptrdiff_t m = 0; m < M; ++m) {
    prod.resize(static_cast<std::size_t>(M - m));
    for (std::ptrdiff_t i = 0; i < M - m; ++i) prod[i] = b[m + 1 + i] * xs[i];
    // numeric::sum is used so these few products are added in the same blocked pairwise order as
    // every other sum here.
    zi[m] = sum(prod);
  }
  // Past outputs are subtracted with the same shifting pattern, using a's coefficients undivided
  // by a[0].
  for (std::ptrdiff_t m = 0; m < N; ++m) {
    prod.resize(static_cast<std::size_t>(N - m));
    for (std::ptrdiff_t i = 0; i < N - m; ++i) prod[i] = a[m + 1 + i] * ys[i];
    zi[m] -= sum(prod);
  }
  return zi;
}

}  // namespace loopsense::numeric
