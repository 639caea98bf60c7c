# Sourced by scripts/sanitize.sh and scripts/fuzz.sh: configures build-asan/,
# the clang build with AddressSanitizer and UndefinedBehaviorSanitizer that
# holds both the test programs and the fuzz target (its library compiled with
# libFuzzer's coverage). Both scripts configure it alike, so that neither
# rebuilds what the other built.
configure_asan_build() {
  local flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g1"
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
    -DLOOPSENSE_BUILD_BENCH=OFF -DLOOPSENSE_BUILD_FUZZ=ON >/dev/null
}
