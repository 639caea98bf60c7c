#!/usr/bin/env bash
# `loopsense assess REQUEST.json --diagnosis` on the example day (N = 86,400)
# as a fresh process (hyperfine) against the same steps run in-process on a
# warm heap (bench/whole_command_bench), side by side in one run, then a week
# (N = 604,800, the day seven times) against the day as fresh processes, and
# the peak memory and page faults of both (/usr/bin/time -v). bench/cold_steps
# then times the steps alone inside fresh processes, which splits the fresh
# command into its start-up and its cold steps. Everything runs on one BLAS
# thread: the in-process programs are told so (OPENBLAS_NUM_THREADS=1), the
# command sees to it itself and runs as users start it, without the setting.
# These machines are noisy: read the ratios.
# Run by hand after a Release build: bash bench/whole_command.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
runs=${RUNS:-10}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
unset OPENBLAS_NUM_THREADS GOTO_NUM_THREADS OMP_NUM_THREADS
day=examples/pi_loop_day.json
week=$tmp/week.json

/usr/bin/python3 - "$day" "$week" <<'PY'
import json, sys
request = json.load(open(sys.argv[1]))
data = request["loop_data"]
for key, series in data.items():
    if isinstance(series, list):
        data[key] = series * 7
json.dump(request, open(sys.argv[2], "w"))
PY

OPENBLAS_NUM_THREADS=1 "$build/bench/whole_command_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_format=json --benchmark_out="$tmp/inproc.json" --benchmark_out_format=json >/dev/null 2>&1
hyperfine --warmup 2 --runs "$runs" --export-json "$tmp/fresh.json" \
  -n day "$build/loopsense assess $day --diagnosis" \
  -n week "$build/loopsense assess $week --diagnosis" >&2

for i in $(seq "$runs"); do
  OPENBLAS_NUM_THREADS=1 "$build/bench/cold_steps" "$day" 1 2>/dev/null
done >"$tmp/cold.txt"

for name in day week; do
  file=$day
  [ "$name" = week ] && file=$week
  /usr/bin/time -v "$build/loopsense" assess "$file" --diagnosis 2>"$tmp/$name.time" >/dev/null
done

/usr/bin/python3 - "$tmp" <<'PY'
import json, re, sys
tmp = sys.argv[1]
inproc = {b["run_name"]: b["real_time"] for b in json.load(open(tmp + "/inproc.json"))["benchmarks"]
          if b.get("aggregate_name") == "median"}
fresh = {r["command"]: r["median"] * 1000 for r in json.load(open(tmp + "/fresh.json"))["results"]}
def peak(name):
    text = open(f"{tmp}/{name}.time").read()
    rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", text).group(1))
    faults = int(re.search(r"Minor \(reclaiming a frame\) page faults: (\d+)", text).group(1))
    return rss / 1024, faults
print("in-process, warm heap (median ms):")
for name, ms in inproc.items():
    print(f"  {name:24s} {ms:8.1f}")
print("fresh process (median ms):")
for name, ms in fresh.items():
    rss, faults = peak(name)
    print(f"  {name:24s} {ms:8.1f}   peak RSS {rss:6.1f} MB, {faults} minor faults")
cold = {"first": [], "warm": []}
for line in open(tmp + "/cold.txt"):
    kind, ms = line.split()
    cold[kind].append(float(ms))
median = lambda v: sorted(v)[len(v) // 2]
first, second = median(cold["first"]), median(cold["warm"])
print("the day's steps inside fresh processes, start-up left out (median ms):")
print(f"  {'first run':24s} {first:8.1f}")
print(f"  {'second run':24s} {second:8.1f}")
print(f"  {'start-up and exit':24s} {fresh['day'] - first:8.1f}   (fresh day - first run)")
steps = inproc["BM_DayAllSteps/process_time/real_time"]
print(f"fresh day / in-process steps: {fresh['day'] / steps:.2f} (target <= 1.5)")
print(f"first run / in-process steps: {first / steps:.2f} (the cold steps alone)")
print(f"fresh week / fresh day:       {fresh['week'] / fresh['day']:.2f} (target <= 8)")
PY
