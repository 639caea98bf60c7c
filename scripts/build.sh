#!/usr/bin/env bash
# Installs what is missing, then configures a Release build in build/ and
# builds it:
#
#   bash scripts/build.sh            # everything: library, program, tests, benchmarks
#   bash scripts/build.sh --program  # the library and the program, with only the packages they need
set -euo pipefail
cd "$(dirname "$0")/.."
werror=OFF
if [ "${CI:-}" = "true" ]; then werror=ON; fi
case "${1:-}" in
  "")
    bash scripts/deps.sh
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DLOOPSENSE_WERROR="$werror" \
      -DLOOPSENSE_BUILD_TESTS=ON -DLOOPSENSE_BUILD_BENCH=ON >/dev/null
    cmake --build build -j"$(nproc)"
    ;;
  --program)
    bash scripts/deps.sh --program
    # Tests and benchmarks stay out of the configuration, so that their
    # packages are not looked for.
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DLOOPSENSE_WERROR="$werror" \
      -DLOOPSENSE_BUILD_TESTS=OFF -DLOOPSENSE_BUILD_BENCH=OFF >/dev/null
    cmake --build build -j"$(nproc)" --target loopsense loopsense_cli
    ;;
  *) echo "usage: build.sh [--program]" >&2; exit 2 ;;
esac
