#pragma once
// Store sessions. A Connection is what the readers fetch through; get_conn
// opens one on a PostgreSQL server with libpq. Tests and other hosts can
// stand in their own store by deriving from Connection.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "chronostore/datetime.hpp"

namespace chronostore {

// One raw sample. `has_quality` false means the store holds no quality code.
struct RawRow {
  int64_t time = 0;  // epoch seconds (floor)
  int32_t tag_id = 0;
  double value = 0;  // NaN where the store holds no value
  int32_t quality = 0;
  bool has_quality = false;
};

// One bucket of an aggregate table.
struct AggregatedRow {
  int64_t time = 0;  // epoch seconds of the bucket start
  int32_t tag_id = 0;
  double value = 0;  // NaN where the store holds no value
  friend bool operator==(const AggregatedRow&, const AggregatedRow&) = default;
};

// Receives the raw rows of one fetch in consecutive batches.
using RawBatchSink = std::function<void(std::span<const RawRow>)>;

// A message the server sends beside the results: a WARNING before it shuts
// down, a NOTICE of a function, ...
struct Notice {
  std::string severity;  // "WARNING", "NOTICE", "INFO", "LOG", "DEBUG", ... (never translated)
  std::string message;   // on one line, with the server's detail and hint
};
using NoticeHandler = std::function<void(const Notice&)>;

// A failure reported by the server or the network, in one line.
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  StoreError(const std::string& what, std::vector<Notice> notices)
      : std::runtime_error(what), notices_(std::make_shared<const std::vector<Notice>>(std::move(notices))) {}

  // What the server said before a connection that could not be made
  // failed, in the order it came: no handler was there to take it, so the
  // caller hands it on before it reports the error.
  const std::vector<Notice>& notices() const {
    static const std::vector<Notice> none;
    return notices_ ? *notices_ : none;
  }

 private:
  std::shared_ptr<const std::vector<Notice>> notices_;  // shared, so that copying the error cannot throw
};

class Connection {
 public:
  virtual ~Connection() = default;

  // True while the session is usable.
  virtual bool is_open() const = 0;
  explicit operator bool() const { return is_open(); }

  // Ends the session; a closed connection tests false. Closing twice is harmless.
  virtual void close() = 0;

  // Hands the server's notices to `handler`, one call each, as they arrive
  // during a call on the connection. Those the server sent while a libpq
  // session was being made wait for the first handler and reach it first
  // (or, when the session could not be made, are held by the StoreError).
  // Without one, a libpq session writes them to stderr as libpq does (those
  // of its start, when it is first used or closed). A store that sends none
  // may ignore it.
  virtual void set_notice_handler(NoticeHandler handler) { (void)handler; }

  // The raw samples of the tags in the whole seconds from `start` to `end`
  // (both truncated toward zero, both included), ordered by tag id and then
  // time, handed to `sink` batch by batch.
  virtual void stream_raw(std::span<const int64_t> tag_ids, const DateTime& start, const DateTime& end,
                          const RawBatchSink& sink) = 0;

  // The buckets of `value_column` in `table` whose start lies on the table's
  // grid from align_time_range(start, end), ordered by tag id and time.
  virtual std::vector<AggregatedRow> fetch_aggregated(const std::string& table, const std::string& value_column,
                                                      std::span<const int64_t> tag_ids, const DateTime& start,
                                                      const DateTime& end) = 0;
};

// Opens a session with libpq. An empty password leaves the password to
// libpq's own sources (PGPASSWORD, the password file). Throws StoreError
// naming host, port and database (never the password) when the server cannot
// be reached, refuses the login or has not answered within `connect_timeout`
// seconds; the error holds the notices the server sent before. The wait is
// counted as libpq's blocking connect counts it, for each host and address
// tried (0 or less waits for ever, 1 counts as 2), and a try that runs out of
// time goes on to the next host or address, as libpq's would. With autocommit
// false every fetch runs in its own read-only transaction, which is always
// ended before the fetch returns.
std::shared_ptr<Connection> get_conn(const std::string& host, int64_t port, const std::string& user,
                                     const std::string& password, const std::string& dbname, bool autocommit,
                                     int64_t connect_timeout = 10);

}  // namespace chronostore
