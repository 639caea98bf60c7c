#!/usr/bin/env bash
# Builds the request fuzz target (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in the sanitizer build, build-asan/
# (scripts/asan-build.sh; after scripts/sanitize.sh it is already built),
# replays every committed reproducer and the seed corpus, then fuzzes for
# FUZZ_SECONDS (default 60).
#
#   bash scripts/fuzz.sh                   # the CI smoke: replay + 60 s
#   FUZZ_SECONDS=1800 bash scripts/fuzz.sh # a longer run
#   bash scripts/fuzz.sh replay            # the replay only
#   FUZZ_SEED=0 bash scripts/fuzz.sh       # a fresh random seed (the default
#                                          # seed keeps CI runs repeatable)
#
# The run works in build-asan/fuzz/: on a copy of the corpus in corpus/ there
# (new inputs it finds stay there); a crash is written to crash-* there: add
# it to fuzz/reproducers/ once fixed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs="${BUILD_JOBS:-$(nproc)}"
seconds="${FUZZ_SECONDS:-60}"
seed="${FUZZ_SEED:-1}"

source scripts/asan-build.sh
configure_asan_build
cmake --build build-asan -j"$jobs" --target request_fuzz

export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export OPENBLAS_NUM_THREADS=1
# The target works in a temporary folder of its own: every path it is given
# is absolute.
root="$(pwd)"
work="$root/build-asan/fuzz"
fuzzer="$work/request_fuzz"

shopt -s nullglob
replay=("$root"/fuzz/reproducers/*.json "$root"/fuzz/corpus/*)
echo "fuzz.sh: replaying ${#replay[@]} committed inputs" >&2
"$fuzzer" -runs=0 "${replay[@]}" 2>"$work/replay.log" || { tail -50 "$work/replay.log" >&2; exit 1; }
[ "${1:-}" = "replay" ] && exit 0

rm -rf "$work/corpus" && mkdir -p "$work/corpus"
cp fuzz/corpus/* "$work/corpus/"
echo "fuzz.sh: fuzzing for ${seconds} s" >&2
"$fuzzer" -max_total_time="$seconds" -seed="$seed" -dict="$root/fuzz/request.dict" -artifact_prefix="$work/" \
  -max_len=80000 -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
  "$work/corpus" "$root/fuzz/corpus" 2>"$work/fuzz.log" || { tail -80 "$work/fuzz.log" >&2; exit 1; }
grep -E "^stat::number_of_executed_units|^Done" "$work/fuzz.log" >&2 || true
