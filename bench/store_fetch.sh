#!/usr/bin/env bash
# Measures the raw store fetch against a throwaway server holding one day of
# 100 tags at 1 s (8.64 M rows): the Google Benchmark program (our fetch and
# psql's COPY side by side), then peak memory of one fetch in a fresh process
# (/usr/bin/time -v), then `loopsense fetch` as users run it (hyperfine) with
# its peak memory for CSV and JSON.
#
#   bash bench/store_fetch.sh [OTHER_LOOPSENSE]
#
# With OTHER_LOOPSENSE (another build of the program, say of an earlier
# commit), it is timed and measured in the same run beside build/loopsense.
# Needs a Release build in build/ (scripts/build.sh). Not part of the tests.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
for f in build/bench/store_fetch_bench build/loopsense; do
  [ -x "$f" ] || { echo "store_fetch.sh: $f missing; run scripts/build.sh" >&2; exit 2; }
done
other="${1:-}"
if [ -n "$other" ]; then
  [ -x "$other" ] || { echo "store_fetch.sh: $other is no program" >&2; exit 2; }
  other="$(realpath "$other")"
fi
echo "loading 8.64 M rows ..." >&2
exec env OTHER="$other" bash scripts/with-test-store.sh --sql bench/data/store_day_100_tags.sql bash -c '
  set -euo pipefail
  ./build/bench/store_fetch_bench --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true \
      --benchmark_report_aggregates_only=true
  echo
  echo "peak memory of one aligned fetch (fresh process):"
  /usr/bin/time -v ./build/bench/store_fetch_bench --benchmark_filter="StoreFetch/Aligned" \
      2>&1 >/dev/null | grep -E "Maximum resident|Elapsed"
  echo "peak memory of the same program running nothing:"
  /usr/bin/time -v ./build/bench/store_fetch_bench --benchmark_filter="^none$" 2>&1 >/dev/null |
      grep -E "Maximum resident"
  cfg="$(mktemp -d)"
  trap "rm -rf \"$cfg\"" EXIT
  printf "[TSDBConnection]\nhost = %s\nport = %s\nuser = %s\ndbname = %s\n" \
    "$LOOPSENSE_PG_HOST" "$LOOPSENSE_PG_PORT" "$LOOPSENSE_PG_USER" "$LOOPSENSE_PG_DBNAME" >"$cfg/config.ini"
  chmod 600 "$cfg/config.ini"
  tags="$(seq -s, 1 100)"
  day="--config $cfg --tags $tags --start \"2026-12-01 00:00:00\" --end \"2026-12-01 23:59:59\""
  q="COPY (SELECT time_stamp, tag_id, value, quality FROM tsdata_raw WHERE tag_id BETWEEN 1 AND 100 AND time_stamp >= '"'"'2026-12-01 00:00:00+00'"'"' AND time_stamp < '"'"'2026-12-02 00:00:00+00'"'"' ORDER BY tag_id, time_stamp) TO STDOUT"
  programs=(./build/loopsense)
  if [ -n "$OTHER" ]; then programs+=("$OTHER"); fi
  runs=(-n "psql COPY to /dev/null" "psql -X -q -h $LOOPSENSE_PG_HOST -p $LOOPSENSE_PG_PORT -U $LOOPSENSE_PG_USER -d $LOOPSENSE_PG_DBNAME -c \"$q\" >/dev/null")
  for p in "${programs[@]}"; do
    runs+=(-n "$p fetch --csv >/dev/null" "TZ=UTC $p fetch $day --csv >/dev/null")
  done
  echo
  hyperfine --warmup 1 --runs 5 "${runs[@]}"
  for p in "${programs[@]}"; do
    for format in --csv ""; do
      echo "peak memory of $p fetch ${format:-(JSON)} (fresh process):"
      eval "TZ=UTC /usr/bin/time -v $p fetch $day $format" 2>&1 >/dev/null | grep -E "Maximum resident|Elapsed"
    done
  done
'
