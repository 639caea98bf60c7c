#!/usr/bin/env bash
# The sanitizer job: the library, the test programs and the fuzz target built
# with clang, AddressSanitizer and UndefinedBehaviorSanitizer (halt on the
# first report, leak check on) in build-asan/ (scripts/asan-build.sh), the
# whole suite run there (against a throwaway store cluster, as
# scripts/test.sh does); then the concurrency test built with
# ThreadSanitizer in build-tsan/ and run. No benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs="${BUILD_JOBS:-$(nproc)}"
common=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
        -DLOOPSENSE_BUILD_BENCH=OFF)

source scripts/asan-build.sh
configure_asan_build
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1" \
LSAN_OPTIONS="suppressions=$(pwd)/scripts/lsan.supp:print_suppressions=0" \
UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" OPENBLAS_NUM_THREADS=1 \
  bash scripts/with-test-store.sh --sql tests/data/store_fixture.sql \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" -E '^Install[.]'
# (The install test builds a plain host program against the installed library,
# which cannot link an instrumented one; the ordinary suite runs it.)

tsan="-fsanitize=thread -fno-omit-frame-pointer -g1"
cmake -S . -B build-tsan "${common[@]}" -DCMAKE_CXX_FLAGS="$tsan" -DCMAKE_EXE_LINKER_FLAGS="$tsan" >/dev/null
cmake --build build-tsan -j"$jobs" --target concurrency_test
# Without address-space randomisation: clang 14's ThreadSanitizer cannot
# place its shadow memory on kernels that randomise with 32 bits.
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" OPENBLAS_NUM_THREADS=1 \
  setarch "$(uname -m)" -R build-tsan/tests/concurrency_test
