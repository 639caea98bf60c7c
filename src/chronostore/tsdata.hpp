#pragma once
// Reading tag data: raw samples and the minutely, hourly and daily aggregates.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chronostore/conn.hpp"
#include "chronostore/datetime.hpp"

namespace chronostore {

// The aggregate tables and the value columns they hold.
inline constexpr const char* kAggregateTables[] = {"tsdata_minutely", "tsdata_hourly", "tsdata_daily"};
inline constexpr const char* kValueColumns[] = {"first_value", "avg_value", "max_value", "min_value"};

// The bucket width in seconds of an aggregate table, given with or without
// "public." in front; nothing for any other name.
std::optional<int64_t> aggregate_step(std::string_view table);

// True when `column` is one of kValueColumns.
bool is_value_column(std::string_view column);

// All raw rows of a fetch (see Connection::stream_raw), gathered in memory.
std::vector<RawRow> fetch_tsdata_raw(Connection& conn, std::span<const int64_t> tag_ids, const DateTime& start,
                                     const DateTime& end);

// Streams the raw rows of a fetch batch by batch.
void fetch_tsdata_raw(Connection& conn, std::span<const int64_t> tag_ids, const DateTime& start,
                      const DateTime& end, const RawBatchSink& sink);

// The buckets of an aggregate table. `table` and `value_column` must name one
// of the aggregate tables and value columns; anything else is
// std::invalid_argument and never reaches the server.
std::vector<AggregatedRow> fetch_aggregated_tsdata_raw(Connection& conn, const std::string& table,
                                                       const std::string& value_column,
                                                       std::span<const int64_t> tag_ids, const DateTime& start,
                                                       const DateTime& end);

// The grid of `step` seconds shifted by `offset` that covers [start, end]:
// the grid points at or before `start` and `end` (epoch seconds).
std::pair<int64_t, int64_t> align_time_range(const DateTime& start, const DateTime& end, int64_t step,
                                             int64_t offset = 0);

}  // namespace chronostore
