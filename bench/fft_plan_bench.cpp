// What a process pays to plan the real transforms of a day's request: the
// 29 lengths a day with diagnosis plans (whole series, Bluestein
// convolutions, decimated frames, the cycle lengths of the controller
// angle), planned from nothing as a fresh process would, with the wisdom
// built with the library imported block by block as rfft does, and with
// FFTW's own search. Each iteration starts with FFTW's memory of earlier
// plans forgotten.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <vector>

#include "loopsense/internal/numeric/fft_wisdom.hpp"

namespace {

const std::vector<int> kDayLengths{17640, 1024, 1252, 1251, 1273, 1282, 1246, 1253, 1250, 1267,
                                   1289, 1265, 100000, 1262, 1238, 1255, 1256, 1254, 1247, 1260,
                                   1248, 1244, 1258, 1261, 1249, 1257, 1259, 86400, 1440};

void plan_all(bool with_wisdom) {
  using namespace loopsense::numeric;
  std::vector<bool> imported(fft_wisdom_block_count());
  for (int n : kDayLengths) {
    const int block = with_wisdom ? fft_wisdom_block(n) : -1;
    if (block >= 0 && !imported[block]) {
      fftw_import_wisdom_from_string(fft_wisdom_block_text(block));
      imported[block] = true;
    }
    double* in = fftw_alloc_real(static_cast<std::size_t>(n));
    fftw_complex* out = fftw_alloc_complex(static_cast<std::size_t>(n / 2 + 1));
    fftw_plan plan = fftw_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE);
    benchmark::DoNotOptimize(plan);
    fftw_destroy_plan(plan);
    fftw_free(in);
    fftw_free(out);
  }
}

void BM_DayPlans(benchmark::State& state, bool with_wisdom) {
  for (auto _ : state) {
    state.PauseTiming();
    fftw_forget_wisdom();
    state.ResumeTiming();
    plan_all(with_wisdom);
  }
}
BENCHMARK_CAPTURE(BM_DayPlans, FromBuiltWisdom, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DayPlans, Searched, false)->Unit(benchmark::kMillisecond);

}  // namespace
