#include "loopsense/numeric/fft.hpp"

#include <fftw3.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "loopsense/core/errors.hpp"
#include "loopsense/numeric/bluestein.hpp"

namespace loopsense::numeric {

namespace {

// One cached plan and the aligned buffers it was made for. Executing a plan is
// thread-safe in FFTW only with the new-array interface and buffers of the
// same alignment, so each call copies through buffers of its own.
struct Plan {
  int n = 0;
  fftw_plan plan = nullptr;
};

std::mutex plan_mutex;  // FFTW's planner is not thread-safe

const Plan& plan_for(int n) {
  static std::map<int, Plan> plans;
  std::lock_guard<std::mutex> lock(plan_mutex);
  auto it = plans.find(n);
  if (it != plans.end()) return it->second;
  double* in = fftw_alloc_real(n);
  fftw_complex* out = fftw_alloc_complex(n / 2 + 1);
  Plan p;
  p.n = n;
  p.plan = fftw_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE);
  fftw_free(in);
  fftw_free(out);
  if (!p.plan) throw ValueError("FFT plan could not be created for length " + std::to_string(n));
  return plans.emplace(n, p).first->second;
}

struct AlignedBuffers {
  double* in = nullptr;
  fftw_complex* out = nullptr;
  int n = 0;
  ~AlignedBuffers() {
    fftw_free(in);
    fftw_free(out);
  }
  void ensure(int size) {
    if (size <= n) return;
    fftw_free(in);
    fftw_free(out);
    in = fftw_alloc_real(size);
    out = fftw_alloc_complex(size / 2 + 1);
    n = size;
  }
};

}  // namespace

void rfft(std::span<const double> x, std::vector<std::complex<double>>& out) {
  if (x.empty()) throw ValueError("Invalid number of FFT data points (0) specified.");
  // FFTW_ESTIMATE plans for such lengths run some 30 times slower than for a
  // smooth length nearby (86,399 against 86,400), for every caller alike.
  if (bluestein_is_faster(static_cast<int64_t>(x.size()))) {
    rfft_bluestein(x, out);
    return;
  }
  const int n = static_cast<int>(x.size());
  const Plan& p = plan_for(n);
  thread_local AlignedBuffers buf;
  buf.ensure(n);
  std::memcpy(buf.in, x.data(), sizeof(double) * n);
  fftw_execute_dft_r2c(p.plan, buf.in, buf.out);
  out.resize(n / 2 + 1);
  for (int k = 0; k <= n / 2; ++k) out[k] = {buf.out[k][0], buf.out[k][1]};
}

std::vector<std::complex<double>> rfft(std::span<const double> x) {
  std::vector<std::complex<double>> out;
  rfft(x, out);
  return out;
}

std::vector<double> rfftfreq(int64_t n, double d) {
  if (n <= 0) throw ValueError("n should be a positive integer");
  const double val = 1.0 / (static_cast<double>(n) * d);
  std::vector<double> f(n / 2 + 1);
  for (int64_t k = 0; k <= n / 2; ++k) f[k] = static_cast<double>(k) * val;
  return f;
}

}  // namespace loopsense::numeric
