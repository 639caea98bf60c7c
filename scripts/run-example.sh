#!/usr/bin/env bash
# Builds the library and the program (not the tests nor the benchmarks, nor
# the packages only they need) and assesses the bundled example loop; the
# response goes to examples/out/response.json, the summary to the terminal.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh --program
mkdir -p examples/out
./build/loopsense assess examples/pi_loop_day.json --diagnosis --out examples/out/response.json
