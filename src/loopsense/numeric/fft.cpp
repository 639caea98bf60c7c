#include "loopsense/numeric/fft.hpp"

#include <fftw3.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "loopsense/core/errors.hpp"
#include "loopsense/internal/numeric/bluestein.hpp"
#include "loopsense/internal/numeric/fft_wisdom.hpp"

namespace loopsense::numeric {

namespace {

std::mutex plan_mutex;  // FFTW's planner and plan destruction are not thread-safe

// One plan for one length. Executing a plan is thread-safe in FFTW only with
// the new-array interface and buffers of the same alignment, so each call
// copies through buffers of its own.
struct Plan {
  fftw_plan plan = nullptr;
  int in_alignment = 0;  // of the arrays the plan was made for
  int out_alignment = 0;
  uint64_t last_use = 0;
  ~Plan() {
    std::lock_guard<std::mutex> lock(plan_mutex);
    fftw_destroy_plan(plan);
  }
};

// A host that assesses many loops meets a new segment length on almost every
// request, so the cache keeps only the plans used last.
constexpr std::size_t kMaxPlans = 64;

std::shared_ptr<Plan> plan_for(int n) {
  static std::map<int, std::shared_ptr<Plan>> plans;
  static uint64_t uses = 0;
  std::shared_ptr<Plan> evicted;  // destroyed after the lock is released
  std::lock_guard<std::mutex> lock(plan_mutex);
  auto it = plans.find(n);
  if (it != plans.end()) {
    it->second->last_use = ++uses;
    return it->second;
  }
  if (plans.size() >= kMaxPlans) {
    auto oldest = plans.begin();
    for (auto p = plans.begin(); p != plans.end(); ++p)
      if (p->second->last_use < oldest->second->last_use) oldest = p;
    evicted = std::move(oldest->second);
    plans.erase(oldest);
  }
  // The wisdom from the build, when the length has some, spares FFTW its
  // search; FFTW refuses wisdom that does not fit it and then searches. Its
  // whole block goes in at once, and once a process: FFTW keeps what it
  // imported, and each import costs a fixed check of FFTW's configuration.
  static std::vector<bool> imported(fft_wisdom_block_count());
  const int block = fft_wisdom_block(n);
  if (block >= 0 && !imported[block]) {
    fftw_import_wisdom_from_string(fft_wisdom_block_text(block));
    imported[block] = true;
  }
  double* in = fftw_alloc_real(n);
  fftw_complex* out = fftw_alloc_complex(n / 2 + 1);
  fftw_plan plan = fftw_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE);
  const int in_alignment = fftw_alignment_of(in);
  const int out_alignment = fftw_alignment_of(reinterpret_cast<double*>(out));
  fftw_free(in);
  fftw_free(out);
  if (!plan) throw ValueError("FFT plan could not be created for length " + std::to_string(n));
  auto p = std::make_shared<Plan>();
  p->plan = plan;
  p->in_alignment = in_alignment;
  p->out_alignment = out_alignment;
  p->last_use = ++uses;
  plans.emplace(n, p);
  return p;
}

}  // namespace

// Copies of a caller's arrays aligned as the plans expect.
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

FftWorkspace::FftWorkspace() = default;
FftWorkspace::~FftWorkspace() = default;
FftWorkspace::FftWorkspace(FftWorkspace&&) noexcept = default;
FftWorkspace& FftWorkspace::operator=(FftWorkspace&&) noexcept = default;

AlignedBuffers& FftWorkspace::aligned() {
  if (!aligned_) aligned_ = std::make_unique<AlignedBuffers>();
  return *aligned_;
}

BluesteinWorkspace& FftWorkspace::bluestein() {
  if (!bluestein_) bluestein_ = std::make_unique<BluesteinWorkspace>();
  return *bluestein_;
}

void rfft(std::span<const double> x, std::vector<std::complex<double>>& out) {
  FftWorkspace workspace;
  rfft(x, out, workspace);
}

void rfft(std::span<const double> x, std::vector<std::complex<double>>& out, FftWorkspace& workspace) {
  if (x.empty()) throw ValueError("Invalid number of FFT data points (0) specified.");
  // FFTW_ESTIMATE plans for such lengths run some 30 times slower than for a
  // smooth length nearby (86,399 against 86,400), for every caller alike.
  if (bluestein_is_faster(static_cast<int64_t>(x.size()))) {
    rfft_bluestein(x, out, workspace);
    return;
  }
  const int n = static_cast<int>(x.size());
  const std::shared_ptr<Plan> p = plan_for(n);
  out.resize(n / 2 + 1);
  // Straight from the caller's array into out where both are aligned as the
  // plan's were (the usual case for heap arrays): two copies fewer, which on
  // long series that no longer fit in cache cost about as much as the
  // transform's own passes. The same plan on arrays of the same alignment
  // does the same arithmetic, and an out-of-place real transform leaves its
  // input as it is.
  double* in_direct = const_cast<double*>(x.data());
  auto* out_direct = reinterpret_cast<fftw_complex*>(out.data());
  const auto* in_begin = reinterpret_cast<const char*>(x.data());
  const auto* in_end = in_begin + sizeof(double) * x.size();
  const auto* out_begin = reinterpret_cast<const char*>(out.data());
  const auto* out_end = out_begin + sizeof(std::complex<double>) * out.size();
  const bool disjoint = in_end <= out_begin || out_end <= in_begin;
  if (disjoint && fftw_alignment_of(in_direct) == p->in_alignment &&
      fftw_alignment_of(reinterpret_cast<double*>(out_direct)) == p->out_alignment) {
    fftw_execute_dft_r2c(p->plan, in_direct, out_direct);
    return;
  }
  AlignedBuffers& buf = workspace.aligned();
  buf.ensure(n);
  std::memcpy(buf.in, x.data(), sizeof(double) * n);
  fftw_execute_dft_r2c(p->plan, buf.in, buf.out);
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
