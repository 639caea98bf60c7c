/*
 * Checks aggregate table and value column names against fixed lists before any query, hands raw
 * and aggregate fetches to the Connection, and snaps time ranges onto a grid of whole seconds. Raw
 * rows come from Connection::stream_raw, either collected into one vector or passed batch by batch
 * to the caller's sink.
 */
#include "chronostore/tsdata.hpp"
#include "chronostore/floor_div.hpp"

namespace chronostore {
std::optional<int64_t> aggregate_step(std::string_view table) {
  // 7 is the length of "public.", so "public.tsdata_hourly" also yields 3600.
  if (table.starts_with("public.")) table.remove_prefix(7);
  if (table == "tsdata_minutely") return 60;
  if (table == "tsdata_hourly") return 3600;
  if (table == "tsdata_daily") return 86400;
  return std::nullopt;
}

bool is_value_column(std::string_view column) {
  for (const char* c : kValueColumns)
    if (column == c) return true;
  return false;
}

std::vector<RawRow> fetch_tsdata_raw(Connection& conn, std::span<const int64_t> tag_ids, const DateTime& start,
                                     const DateTime& end) {
  std::vector<RawRow> rows;
  // Each batch is copied onto the end of rows as it arrives.
  conn.stream_raw(tag_ids, start, end,
                  [&rows](std::span<const RawRow> batch) { rows.insert(rows.end(), batch.begin(), batch.end()); });
  return rows;
}

void fetch_tsdata_raw(Connection& conn, std::span<const int64_t> tag_ids, const DateTime& start,
                      const DateTime& end, const RawBatchSink& sink) {
  conn.stream_raw(tag_ids, start, end, sink);
}

std::vector<AggregatedRow> fetch_aggregated_tsdata_raw(Connection& conn, const std::string& table,
                                                       const std::string& value_column,
                                                       std::span<const int64_t> tag_ids, const DateTime& start,
                                                       const DateTime& end) {
  if (!aggregate_step(table)) throw std::invalid_argument("table: not an aggregate table");
  if (!is_value_column(value_column)) throw std::invalid_argument("value_column: not a value column");
  return conn.fetch_aggregated(table, value_column, tag_ids, start, end);
}

std::pair<int64_t, int64_t> align_time_range(const DateTime& start, const DateTime& end, int64_t step,
                                             int64_t offset) {
  if (step <= 0) throw std::invalid_argument("step must be positive");
  const auto align = [&](const DateTime& t) {
    // floor_div rounds down, so times before the epoch still land on the grid point at or before
    // them: -1.5 s becomes -2 s, then with step 3600 and offset 0 gives -3600.
    const int64_t s = floor_div(t.epoch_microseconds(), 1000000);
    return floor_div(s - offset, step) * step + offset;
  };
  return {align(start), align(end)};
}

}  // namespace chronostore
