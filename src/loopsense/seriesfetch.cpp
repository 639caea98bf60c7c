/*
 * Lays data from the time-series store onto a dense time grid. Each reader builds a TimeGrid and
 * uses nan_grid to allocate an all-NaN float matrix of grid times by requested tags. It then
 * writes each returned row into the cell at that row's time offset, in every column that ColumnMap
 * lists for the row's tag; a later row for the same cell overwrites an earlier one. The raw reader
 * streams batches and filters them by quality. The aggregated reader validates the table and
 * column names, fetches every row at once and places each by floor division by the table step.
 * Both take an injectable Clock and log through log_slow_call when a call exceeds one second. The
 * shape functions repeat the grid arithmetic without asking the store.
 */
#include "loopsense/seriesfetch.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

#include <spdlog/fmt/fmt.h>

#include "chronostore/enums.hpp"
#include "chronostore/tsdata.hpp"
#include "loopsense/core/errors.hpp"
#include "loopsense/core/logging.hpp"
#include "loopsense/internal/core/pyhelpers.hpp"
#include "loopsense/task_framework.hpp"
#include "loopsense/utilities.hpp"

namespace loopsense::seriesfetch {
namespace {

constexpr const char* kLoggerName = "seriesfetch";
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Tag id -> every column that asked for it. Rows find their columns through
// their own tag id, whatever order the store delivers them in; consecutive
// rows of one tag reuse the last lookup.
class ColumnMap {
 public:
  // Sorting by tag keeps equal tags in request order, because the sort is stable. Example: tag_ids
  // {7, 3, 7} gives entries (3,1), (7,0), (7,2), so columns(7) yields {0, 2}.
  explicit ColumnMap(const std::vector<int64_t>& tag_ids) {
    entries_.reserve(tag_ids.size());
    for (std::size_t c = 0; c < tag_ids.size(); ++c) entries_.push_back({tag_ids[c], c});
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
  }

  // The columns of `tag`, empty when it was not asked for.
  std::span<const std::size_t> columns(int64_t tag) {
    // The returned span points into last_cols_, so it stays valid only until a lookup of a
    // different tag refills that vector.
    if (!has_last_ || tag != last_tag_) {
      const auto [lo, hi] = std::equal_range(entries_.begin(), entries_.end(), Entry{tag, 0},
                                             [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
      last_cols_.clear();
      for (auto it = lo; it != hi; ++it) last_cols_.push_back(it->col);
      last_tag_ = tag;
      has_last_ = true;
    }
    return last_cols_;
  }

 private:
  struct Entry {
    int64_t tag;
    std::size_t col;
  };
  std::vector<Entry> entries_;
  std::vector<std::size_t> last_cols_;
  int64_t last_tag_ = 0;
  // has_last_ keeps the first lookup from matching the default last_tag_ of 0.
  bool has_last_ = false;
};

AlignedPair nan_grid(std::vector<int64_t> times, std::size_t n_tags) {
  AlignedPair out;
  out.values.rows = times.size();
  out.values.cols = n_tags;
  out.values.data.assign(times.size() * n_tags, kNaN);
  out.times = std::move(times);
  return out;
}

void log_slow_call(const char* name, const char* unit, double t0_total, double t0_sql, double t1_sql,
                   double t1_total, std::size_t n_tags, std::size_t n_times) {
  const double total_ms = (t1_total - t0_total) * 1000;
  // Written as a negated comparison so that a NaN duration also stays silent.
  if (!(total_ms > 1000)) return;
  get_logger(kLoggerName)
      ->info("[{}] | total: {:.1f} ms | SQL: {:.1f} ms | numpy: {:.1f} ms | tags: {} | {}: {} | points: {}", name,
             total_ms, (t1_sql - t0_sql) * 1000, (t1_total - t1_sql) * 1000, n_tags, unit, n_times,
             n_tags * n_times);
}

int64_t step_of(const std::string& table) {
  // aggregate_step returns an empty optional for any name it does not accept.
  if (const auto step = chronostore::aggregate_step(table)) return *step;
  throw ValueError("table must be tsdata_minutely, tsdata_hourly or tsdata_daily (optionally with \"public.\" in "
                   "front), got \"" + table + "\"");
}

// The times of a reader's grid: `first`, first + step, ... (n of them).
struct TimeGrid {
  int64_t first = 0;
  int64_t step = 1;
  uint64_t n = 0;
  std::vector<int64_t> times() const {
    std::vector<int64_t> t(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = first + static_cast<int64_t>(i) * step;
    return t;
  }
};

// Every whole second from start to end, both included.
TimeGrid raw_grid(const chronostore::DateTime& start, const chronostore::DateTime& end) {
  const int64_t first = start.epoch_seconds(), last = end.epoch_seconds();
  // Example: start 10:00:00 and end 10:00:02 give first, 1, 3, meaning three times. An end before
  // start gives no times at all.
  return {first, 1, last < first ? 0 : static_cast<uint64_t>(last - first) + 1};
}

// The table's step grid between the aligned ends; start is not after end.
TimeGrid aggregated_grid(int64_t step, const chronostore::DateTime& start, const chronostore::DateTime& end) {
  const auto [first, last] = chronostore::align_time_range(start, end, step, 0);
  // Example: aligned ends 0 and 7200 with step 3600 give three times. This relies on start not
  // being after end.
  return {first, step, static_cast<uint64_t>((last - first) / step) + 1};
}

// -1, 0 or 1 as start lies before, at or after end; TypeError when one is
// naive and the other aware.
int order_of(const chronostore::DateTime& start, const chronostore::DateTime& end) {
  try {
    return chronostore::compare(start, end);
  } catch (const std::invalid_argument& e) {
    // Incomparable times surface as TypeError, matching the reader's documented errors.
    throw TypeError(e.what());
  }
}

}  // namespace

AlignedPair fetch_tsdata_aligned_numpy(chronostore::Connection& conn, const std::vector<int64_t>& tag_ids,
                                       const chronostore::DateTime& start, const chronostore::DateTime& end) {
  return fetch_tsdata_aligned_numpy(conn, tag_ids, start, end, utilities::perf_counter);
}

AlignedPair fetch_tsdata_aligned_numpy(chronostore::Connection& conn, const std::vector<int64_t>& tag_ids,
                                       const chronostore::DateTime& start, const chronostore::DateTime& end,
                                       const Clock& clock) {
  // The store is not asked. A start after end is not rejected here; raw_grid then yields no rows,
  // and every sample falls outside the grid.
  if (tag_ids.empty()) return {};
  const double t0_total = clock();
  ColumnMap columns(tag_ids);
  const std::size_t n_tags = tag_ids.size();
  const TimeGrid grid = raw_grid(start, end);
  const int64_t start_ts = grid.first;
  const std::size_t n_times = static_cast<std::size_t>(grid.n);
  AlignedPair out = nan_grid(grid.times(), n_tags);

  const int32_t mask = chronostore::value(chronostore::Quality::HIGH_MASK);
  const int32_t good = chronostore::value(chronostore::Quality::HIGH_GOOD);
  std::size_t n_rows = 0, n_good = 0;
  double array_time = 0;  // spent laying rows on the grid while they stream in
  float* cells = out.values.data.data();

  const double t0_sql = clock();
  chronostore::fetch_tsdata_raw(conn, tag_ids, start, end, [&](std::span<const chronostore::RawRow> batch) {
    const double b0 = clock();
    n_rows += batch.size();
    for (const chronostore::RawRow& row : batch) {
      // A row with no quality code counts as good.
      const int32_t quality = row.has_quality ? row.quality : good;
      if ((quality & mask) != good) continue;
      ++n_good;
      const std::span<const std::size_t> cols = columns.columns(row.tag_id);
      if (cols.empty()) continue;
      // On the one-second grid, the offset is the row index. Example: start_ts 1000 and a time of
      // 1005 give row 5.
      const int64_t r = row.time - start_ts;
      if (r < 0 || r >= static_cast<int64_t>(n_times)) continue;
      const auto v = static_cast<float>(row.value);
      // Row r begins at r * n_tags in the row-major buffer.
      float* line = cells + static_cast<std::size_t>(r) * n_tags;
      for (std::size_t c : cols) line[c] = v;
    }
    array_time += clock() - b0;
  });
  // Grid filling overlaps the streaming, so its time is moved out of the SQL figure and counted in
  // the numpy figure instead.
  const double t1_sql = clock() - array_time;

  // Nothing, or nothing good, came back: the all-NaN grid, without timing line.
  if (n_rows == 0 || n_good == 0) return out;
  log_slow_call("fetch_tsdata_aligned_numpy", "seconds", t0_total, t0_sql, t1_sql, clock(), n_tags, n_times);
  return out;
}

AlignedPair fetch_aggregated_tsdata_aligned_numpy(chronostore::Connection& conn, const std::string& table,
                                                  const std::string& value_column,
                                                  const std::vector<int64_t>& tag_ids,
                                                  const chronostore::DateTime& start,
                                                  const chronostore::DateTime& end) {
  return fetch_aggregated_tsdata_aligned_numpy(conn, table, value_column, tag_ids, start, end,
                                               utilities::perf_counter);
}

AlignedPair fetch_aggregated_tsdata_aligned_numpy(chronostore::Connection& conn, const std::string& table,
                                                  const std::string& value_column,
                                                  const std::vector<int64_t>& tag_ids,
                                                  const chronostore::DateTime& start,
                                                  const chronostore::DateTime& end, const Clock& clock) {
  if (tag_ids.empty()) {
    get_logger(kLoggerName)->warn("tag_ids 为空");
    return {};
  }
  // order_of raises TypeError when one time is naive and the other aware.
  if (order_of(start, end) > 0) {
    get_logger(kLoggerName)->error("start({}) > end({})", start.str(), end.str());
    return {};
  }
  // Names are checked here, before any work: only the known tables and
  // columns can ever reach the store.
  const int64_t step = step_of(table);
  // Like table, the column name is checked before any timing or allocation.
  if (!chronostore::is_value_column(value_column))
    throw ValueError("value_column must be first_value, avg_value, max_value or min_value, got \"" + value_column +
                     "\"");

  const double t0_total = clock();
  const TimeGrid grid = aggregated_grid(step, start, end);
  const int64_t start_ts = grid.first;
  const std::size_t n_times = static_cast<std::size_t>(grid.n);
  const std::size_t n_tags = tag_ids.size();
  AlignedPair out = nan_grid(grid.times(), n_tags);
  ColumnMap columns(tag_ids);

  const double t0_sql = clock();
  const std::vector<chronostore::AggregatedRow> rows =
      chronostore::fetch_aggregated_tsdata_raw(conn, table, value_column, tag_ids, start, end);
  const double t1_sql = clock();

  for (const chronostore::AggregatedRow& row : rows) {
    // Floor division places a row between grid points on the earlier point. A row before start_ts
    // rounds down to a negative index and is dropped. Example: with step 60 and start_ts 600, time
    // 659 goes to row 0, while time 599 gives -1.
    const int64_t r = floordiv(row.time - start_ts, step);
    if (r < 0 || r >= static_cast<int64_t>(n_times)) continue;
    // A row of a tag nobody asked for is dropped, as the raw reader does.
    for (std::size_t c : columns.columns(row.tag_id)) out.values(static_cast<std::size_t>(r), c) = static_cast<float>(row.value);
  }
  log_slow_call("fetch_aggregated_tsdata_aligned_numpy", "steps", t0_total, t0_sql, t1_sql, clock(), n_tags,
                n_times);
  return out;
}

uint64_t GridShape::cells() const {
  // The division test detects overflow without forming the product. Zero columns skip it, so the
  // result is 0.
  if (columns != 0 && times > std::numeric_limits<uint64_t>::max() / columns)
    return std::numeric_limits<uint64_t>::max();
  return times * columns;
}

GridShape raw_grid_shape(const std::vector<int64_t>& tag_ids, const chronostore::DateTime& start,
                         const chronostore::DateTime& end) {
  if (tag_ids.empty()) return {};
  return {raw_grid(start, end).n, tag_ids.size()};
}

GridShape aggregated_grid_shape(const std::string& table, const std::vector<int64_t>& tag_ids,
                                const chronostore::DateTime& start, const chronostore::DateTime& end) {
  // The checks run in the reader's order: empty tags, then reversed times, then the table, so the
  // same inputs give the same empty result or error. value_column is not checked.
  if (tag_ids.empty() || order_of(start, end) > 0) return {};
  return {aggregated_grid(step_of(table), start, end).n, tag_ids.size()};
}

// Forwards to utilities with no added behaviour.
void nan_forward_fill_1d_inplace(std::span<double> arr) { utilities::nan_forward_fill_1d_inplace(arr); }

}  // namespace loopsense::seriesfetch
