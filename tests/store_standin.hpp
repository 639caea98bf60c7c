#pragma once
// An in-memory stand-in of a store connection: hands out exactly the rows a
// test gives it, in that order, and records what it was asked. Its clock
// advances by `fetch_seconds` during each fetch, so the readers' timing can be
// pinned.

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "chronostore/conn.hpp"

class StandInStore : public chronostore::Connection {
 public:
  std::vector<chronostore::RawRow> raw;
  std::vector<chronostore::AggregatedRow> aggregated;
  std::size_t batch_rows = 3;
  double now = 100.0;
  double fetch_seconds = 0.0;

  int raw_calls = 0;
  int aggregated_calls = 0;
  std::string last_table, last_column;
  std::vector<int64_t> last_tags;
  bool open = true;

  double clock() const { return now; }

  bool is_open() const override { return open; }
  void close() override { open = false; }

  void stream_raw(std::span<const int64_t> tag_ids, const chronostore::DateTime&, const chronostore::DateTime&,
                  const chronostore::RawBatchSink& sink) override {
    ++raw_calls;
    last_tags.assign(tag_ids.begin(), tag_ids.end());
    now += fetch_seconds;
    for (std::size_t i = 0; i < raw.size(); i += batch_rows)
      sink(std::span<const chronostore::RawRow>(raw).subspan(i, std::min(batch_rows, raw.size() - i)));
  }

  std::vector<chronostore::AggregatedRow> fetch_aggregated(const std::string& table, const std::string& column,
                                                           std::span<const int64_t> tag_ids,
                                                           const chronostore::DateTime&,
                                                           const chronostore::DateTime&) override {
    ++aggregated_calls;
    last_table = table;
    last_column = column;
    last_tags.assign(tag_ids.begin(), tag_ids.end());
    now += fetch_seconds;
    return aggregated;
  }
};
