#!/usr/bin/env bash
# The five result figures of the example day (N = 86,400) drawn as PNG by
# loopsense and by Debian's matplotlib, timed in one run: in-process
# (Google Benchmark; the script's own clock for matplotlib, JSON reading
# excluded) and as fresh processes (hyperfine, JSON reading included).
# Run by hand after a Release build: bash bench/charts_side_by_side.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

"$build/loopsense" assess examples/pi_loop_day.json --diagnosis --out "$tmp/day.json" 2>/dev/null
"$build/bench/chartview_bench" --benchmark_filter=FiveFigures --benchmark_min_time=2
/usr/bin/python3 bench/charts_matplotlib.py "$tmp/day.json" "$tmp/matplotlib"
if command -v hyperfine >/dev/null; then
  hyperfine --warmup 1 --runs 5 \
    -n loopsense "$build/loopsense plot $tmp/day.json --out $tmp/loopsense 2>/dev/null" \
    -n matplotlib "/usr/bin/python3 bench/charts_matplotlib.py $tmp/day.json $tmp/matplotlib"
fi
