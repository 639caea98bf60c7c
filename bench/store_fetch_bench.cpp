// The raw fetch of 100 tags x 1 day at 1 s (8.64 M rows) into the aligned
// matrix, beside psql copying the same rows to /dev/null, in one run against
// the store that bench/store_fetch.sh starts (LOOPSENSE_PG_* in the
// environment; without them the store benchmarks are skipped).
//
//   StoreFetch/Aligned      fetch_tsdata_aligned_numpy: rows from the server
//                           laid on the grid
//   StoreFetch/RowsOnly     the same rows streamed (binary COPY) and dropped
//   StoreFetch/PsqlCopy     psql: COPY (same query) TO STDOUT > /dev/null
//   StoreFetch/ArrayWork    the grid work alone, rows made in memory
//   StoreFetch/RowMaking    making those rows alone (subtract from ArrayWork)

#include <benchmark/benchmark.h>

#include "warm_heap.hpp"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "chronostore/conn.hpp"
#include "chronostore/datetime.hpp"
#include "chronostore/tsdata.hpp"
#include "loopsense/seriesfetch.hpp"

using chronostore::DateTime;

namespace {

constexpr int64_t kDayStart = 1796083200;  // 2026-12-01 00:00:00 UTC
constexpr int64_t kSeconds = 86400;
constexpr int kTags = 100;

struct Store {
  std::string host, port, user, dbname;
};

std::optional<Store> store() {
  const char* h = std::getenv("LOOPSENSE_PG_HOST");
  const char* p = std::getenv("LOOPSENSE_PG_PORT");
  const char* u = std::getenv("LOOPSENSE_PG_USER");
  const char* d = std::getenv("LOOPSENSE_PG_DBNAME");
  if (!h || !p || !u || !d) return std::nullopt;
  return Store{h, p, u, d};
}

std::vector<int64_t> tags() {
  std::vector<int64_t> t;
  for (int i = 1; i <= kTags; ++i) t.push_back(i);
  return t;
}

const DateTime kStart = DateTime::parse("2026-12-01 00:00:00Z");
const DateTime kEnd = DateTime::parse("2026-12-01 23:59:59Z");

std::shared_ptr<chronostore::Connection> open(benchmark::State& state) {
  const auto s = store();
  if (!s) {
    state.SkipWithError("no store: run bench/store_fetch.sh");
    return nullptr;
  }
  return chronostore::get_conn(s->host, std::stoll(s->port), s->user, "", s->dbname, false);
}

void Aligned(benchmark::State& state) {
  auto conn = open(state);
  if (!conn) return;
  const std::vector<int64_t> ids = tags();
  std::size_t cells = 0;
  for (auto _ : state) {
    const auto pair = loopsense::seriesfetch::fetch_tsdata_aligned_numpy(*conn, ids, kStart, kEnd);
    cells = pair.values.data.size();
    benchmark::DoNotOptimize(pair.values.data.data());
  }
  state.counters["cells"] = static_cast<double>(cells);
  state.SetItemsProcessed(state.iterations() * kTags * kSeconds);
}

void RowsOnly(benchmark::State& state) {
  auto conn = open(state);
  if (!conn) return;
  const std::vector<int64_t> ids = tags();
  std::size_t rows = 0;
  for (auto _ : state) {
    rows = 0;
    chronostore::fetch_tsdata_raw(*conn, ids, kStart, kEnd,
                                  [&rows](std::span<const chronostore::RawRow> batch) { rows += batch.size(); });
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.SetItemsProcessed(state.iterations() * kTags * kSeconds);
}

void PsqlCopy(benchmark::State& state) {
  const auto s = store();
  if (!s) {
    state.SkipWithError("no store: run bench/store_fetch.sh");
    return;
  }
  std::string ids = "{";
  for (int i = 1; i <= kTags; ++i) ids += (i > 1 ? "," : "") + std::to_string(i);
  ids += "}";
  const std::string cmd = "psql -X -q -h " + s->host + " -p " + s->port + " -U " + s->user + " -d " + s->dbname +
                          " -c \"COPY (SELECT time_stamp, tag_id, value, quality FROM tsdata_raw "
                          "WHERE tag_id = ANY('" + ids + "'::int4[]) "
                          "AND time_stamp >= '2026-12-01 00:00:00+00' AND time_stamp < '2026-12-02 00:00:00+00' "
                          "ORDER BY tag_id, time_stamp) TO STDOUT\" > /dev/null";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("psql failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kTags * kSeconds);
}

// Serves the benchmark day from memory in the server's batch size, so only
// the work of laying rows on the grid is timed (plus making the rows).
class MemoryDay : public chronostore::Connection {
 public:
  bool is_open() const override { return true; }
  void close() override {}
  void stream_raw(std::span<const int64_t>, const DateTime&, const DateTime&,
                  const chronostore::RawBatchSink& sink) override {
    std::vector<chronostore::RawRow> batch;
    batch.reserve(kBatch);
    for (int t = 1; t <= kTags; ++t) {
      for (int64_t s = 0; s < kSeconds; ++s) {
        const bool has_quality = s % 7 != 0;
        batch.push_back({kDayStart + s, t, t + 0.5, s % 100 == 0 ? 0 : 192, has_quality});
        if (batch.size() == kBatch) {
          sink(batch);
          batch.clear();
        }
      }
    }
    if (!batch.empty()) sink(batch);
  }
  std::vector<chronostore::AggregatedRow> fetch_aggregated(const std::string&, const std::string&,
                                                           std::span<const int64_t>, const DateTime&,
                                                           const DateTime&) override {
    return {};
  }

 private:
  static constexpr std::size_t kBatch = 65536;
};

void ArrayWork(benchmark::State& state) {
  MemoryDay day;
  const std::vector<int64_t> ids = tags();
  for (auto _ : state) {
    const auto pair = loopsense::seriesfetch::fetch_tsdata_aligned_numpy(day, ids, kStart, kEnd);
    benchmark::DoNotOptimize(pair.values.data.data());
  }
  state.SetItemsProcessed(state.iterations() * kTags * kSeconds);
}

// Making the in-memory rows alone, to subtract from ArrayWork.
void RowMaking(benchmark::State& state) {
  MemoryDay day;
  const std::vector<int64_t> ids = tags();
  for (auto _ : state) {
    std::size_t rows = 0;
    day.stream_raw(ids, kStart, kEnd, [&rows](std::span<const chronostore::RawRow> b) { rows += b.size(); });
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations() * kTags * kSeconds);
}

}  // namespace

BENCHMARK(Aligned)->Name("StoreFetch/Aligned")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RowsOnly)->Name("StoreFetch/RowsOnly")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PsqlCopy)->Name("StoreFetch/PsqlCopy")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ArrayWork)->Name("StoreFetch/ArrayWork")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RowMaking)->Name("StoreFetch/RowMaking")->Unit(benchmark::kMillisecond)->UseRealTime();
