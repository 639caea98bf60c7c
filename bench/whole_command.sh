#!/usr/bin/env bash
# `loopsense assess REQUEST.json --diagnosis` on the example day (N = 86,400)
# as a fresh process (hyperfine) against the same steps run in-process on a
# warm heap (bench/whole_command_bench), side by side in one run, then a week
# (N = 604,800, the day seven times) against the day as fresh processes, and
# the peak memory and page faults of both (/usr/bin/time -v), also with
# --pid. Then pairs of the fresh command and bench/cold_steps, which times the
# steps alone inside a fresh process (first run, then warm runs): the pairs
# split the fresh command into start-up and cold steps and give the
# fresh/warm ratio pair by pair.
# Everything runs on one thread (the programs load the single-threaded
# OpenBLAS); the command runs as users start it, without any thread setting.
# These machines are noisy, and their processors are not all alike (on a
# virtual machine one may share its core with a busy neighbour): every
# process here runs on one processor, BENCH_CPU (the last one by default),
# and the ratios are what to read.
# Run by hand after a Release build: bash bench/whole_command.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
runs=${RUNS:-10}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
unset OPENBLAS_NUM_THREADS GOTO_NUM_THREADS OMP_NUM_THREADS
cpu=${BENCH_CPU:-$(($(nproc) - 1))}
on_cpu="taskset -c $cpu"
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

OPENBLAS_NUM_THREADS=1 $on_cpu "$build/bench/whole_command_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_format=json --benchmark_out="$tmp/inproc.json" --benchmark_out_format=json >/dev/null 2>&1
hyperfine --warmup 2 --runs "$runs" --export-json "$tmp/fresh.json" \
  -n day "$on_cpu $build/loopsense assess $day --diagnosis" \
  -n week "$on_cpu $build/loopsense assess $week --diagnosis" >&2

# Pairs, one after the other: the command as a fresh process, then
# cold_steps (the steps in a fresh process: its first run, then three more on
# a warm heap, of which the fastest). The machine's speed drifts less within a
# pair than across the whole run, so the ratio is taken pair by pair.
/usr/bin/python3 - "$build" "$day" "$runs" "$cpu" >"$tmp/pairs.txt" <<'PY'
import os, subprocess, sys, time
build, day, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
os.sched_setaffinity(0, {int(sys.argv[4])})  # the programs started inherit it
steps_env = dict(os.environ, OPENBLAS_NUM_THREADS="1")
for _ in range(runs + 2):
    start = time.perf_counter()
    subprocess.run([build + "/loopsense", "assess", day, "--diagnosis"], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    fresh = (time.perf_counter() - start) * 1000
    lines = subprocess.run([build + "/bench/cold_steps", day, "3"], check=True, env=steps_env,
                           capture_output=True, text=True).stdout.split("\n")
    first = float(lines[0].split()[1])
    warm = min(float(line.split()[1]) for line in lines[1:] if line)
    print(fresh, first, warm)
PY

for name in day week; do
  file=$day
  [ "$name" = week ] && file=$week
  $on_cpu /usr/bin/time -v "$build/loopsense" assess "$file" --diagnosis 2>"$tmp/$name.time" >/dev/null
  $on_cpu /usr/bin/time -v "$build/loopsense" assess "$file" --pid 2>"$tmp/$name --pid.time" >/dev/null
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
for name in ("day --pid", "week --pid"):
    rss, faults = peak(name)
    print(f"  {name:24s} {'':8s}   peak RSS {rss:6.1f} MB, {faults} minor faults")
pairs = [tuple(map(float, line.split())) for line in open(tmp + "/pairs.txt")][2:]  # two to warm up
median = lambda v: sorted(v)[len(v) // 2]
fresh_day, first, warm = (median([p[k] for p in pairs]) for k in range(3))
print(f"the day in {len(pairs)} pairs (median ms):")
print(f"  {'fresh command':24s} {fresh_day:8.1f}")
print(f"  {'steps, first run':24s} {first:8.1f}   (in a fresh process, start-up left out)")
print(f"  {'steps, warm':24s} {warm:8.1f}   (fastest of the next three runs there)")
print(f"  {'start-up and exit':24s} {fresh_day - first:8.1f}   (fresh command - first run)")
print(f"fresh day / warm steps:       {median([p[0] / p[2] for p in pairs]):.2f} (target <= 1.5; median of the pairs' ratios)")
print(f"first run / warm steps:       {median([p[1] / p[2] for p in pairs]):.2f} (the cold steps alone)")
steps = inproc["BM_DayAllSteps/process_time/real_time"]
print(f"fresh day / in-process steps: {fresh['day'] / steps:.2f} (hyperfine's day against the benchmark's steps)")
print(f"fresh week / fresh day:       {fresh['week'] / fresh['day']:.2f} (target <= 8)")
PY
