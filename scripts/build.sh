#!/usr/bin/env bash
# Installs what is missing, then configures and builds everything (library,
# command-line program, tests, benchmarks) in build/ as a Release build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
werror=OFF
if [ "${CI:-}" = "true" ]; then werror=ON; fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DLOOPSENSE_WERROR="$werror" >/dev/null
cmake --build build -j"$(nproc)"
