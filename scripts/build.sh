#!/usr/bin/env bash
# Installs what is missing, then configures a Release build in build/ and
# builds the targets named (by default everything: library, command-line
# program, tests, benchmarks).
#
#   bash scripts/build.sh                         # everything
#   bash scripts/build.sh loopsense loopsense_cli # the library and the program
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
werror=OFF
if [ "${CI:-}" = "true" ]; then werror=ON; fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DLOOPSENSE_WERROR="$werror" >/dev/null
targets=()
[ $# -gt 0 ] && targets=(--target "$@")
cmake --build build -j"$(nproc)" "${targets[@]}"
