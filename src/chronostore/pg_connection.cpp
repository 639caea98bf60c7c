// The libpq session behind get_conn: its connect over the host list
// (internal/pg_connect.hpp), the binary fetches and the server's notices.
// libpq itself is loaded with the first connection (internal/libpq.hpp).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chronostore/conn.hpp"
#include "chronostore/floor_div.hpp"
#include "chronostore/internal/libpq.hpp"
#include "chronostore/internal/pg_connect.hpp"
#include "chronostore/tsdata.hpp"

namespace chronostore {
namespace {

// PostgreSQL's binary timestamps count microseconds from 2000-01-01 UTC.
constexpr int64_t kPgEpochOffsetUs = 946684800LL * 1000000;
constexpr Oid kInt4Oid = 23;
constexpr Oid kFloat8Oid = 701;
constexpr Oid kTimestamptzOid = 1184;
constexpr int kRawBatchRows = 65536;

std::string one_line(const char* message) {
  std::string s = message ? message : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\n' || s[i] == '\t' || s[i] == '\r') {
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

uint32_t read_u32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}
uint64_t read_u64(const char* p) { return (uint64_t{read_u32(p)} << 32) | read_u32(p + 4); }
int32_t read_i32(const char* p) { return static_cast<int32_t>(read_u32(p)); }
int64_t read_i64(const char* p) { return static_cast<int64_t>(read_u64(p)); }
double read_f64(const char* p) {
  const uint64_t bits = read_u64(p);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

void put_i64(std::string& out, int64_t v) {
  const auto u = static_cast<uint64_t>(v);
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((u >> shift) & 0xFF));
}

// A binary timestamptz parameter of epoch seconds.
std::string timestamptz_param(int64_t epoch_seconds) {
  std::string out;
  put_i64(out, epoch_seconds * 1000000 - kPgEpochOffsetUs);
  return out;
}

int64_t epoch_seconds_of(const char* binary_timestamptz) {
  return floor_div(read_i64(binary_timestamptz) + kPgEpochOffsetUs, 1000000);
}

// The SQL name of the column types a store table may plausibly have.
std::string type_name(Oid type) {
  switch (type) {
    case 20: return "bigint";
    case 21: return "smallint";
    case kInt4Oid: return "integer";
    case 25: return "text";
    case 700: return "real";
    case kFloat8Oid: return "double precision";
    case 1043: return "character varying";
    case 1082: return "date";
    case 1114: return "timestamp without time zone";
    case kTimestamptzOid: return "timestamp with time zone";
    case 1700: return "numeric";
    default: return "the type with oid " + std::to_string(type);
  }
}

// One column of a result as a reader decodes it: the type it must have and
// the width of its binary field.
struct DecodedColumn {
  std::string_view name;
  Oid type;
  int width;
};

// Binary fields are decoded by their width alone, so a column of another
// type (a real or bigint after an ALTER TABLE, a timestamp without time zone
// that the server would shift into its session's zone) would read as other
// numbers or other times: each column must have exactly the type the reader
// decodes. `first` is the field of the result that holds columns[0].
void expect_types(const PGresult* r, int first, std::span<const DecodedColumn> columns, std::string_view table) {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const Oid type = pq().ftype(r, first + static_cast<int>(i));
    if (type != columns[i].type)
      throw StoreError(std::string(table) + "." + std::string(columns[i].name) + " is " + type_name(type) +
                       " in the store, not " + type_name(columns[i].type));
  }
}

// Refuses a field of `column` in `table` whose width is not its type's.
void expect_width(std::string_view table, const DecodedColumn& column, int width) {
  if (width != column.width)
    throw StoreError(std::string(table) + "." + std::string(column.name) + ": a field of " + std::to_string(width) +
                     " bytes where " + std::to_string(column.width) + " are expected");
}

// The raw table as the COPY of stream_raw reads it, column by column.
constexpr std::string_view kRawTable = "tsdata_raw";
constexpr DecodedColumn kRawColumns[] = {
    {"time_stamp", kTimestamptzOid, 8}, {"tag_id", kInt4Oid, 4}, {"value", kFloat8Oid, 8}, {"quality", kInt4Oid, 4}};

// The tag ids as an int4[] literal, bound as a parameter. Ids outside the
// store's 32-bit range cannot match a row and are left out.
std::string tag_array_param(std::span<const int64_t> tag_ids) {
  std::string out = "{";
  for (int64_t id : tag_ids) {
    if (id < std::numeric_limits<int32_t>::min() || id > std::numeric_limits<int32_t>::max()) continue;
    if (out.size() > 1) out.push_back(',');
    out += std::to_string(id);
  }
  out.push_back('}');
  return out;
}

// The parameters of every fetch: the tag ids ($1) and a time range ($2, $3).
struct FetchParams {
  FetchParams(std::span<const int64_t> tag_ids, int64_t from, int64_t to)
      : tags(tag_array_param(tag_ids)), from(timestamptz_param(from)), to(timestamptz_param(to)) {}
  std::string tags, from, to;
};

// Reads PostgreSQL's binary COPY stream of (timestamptz, int4, float8, int4)
// rows, message by message.
class CopyReader {
 public:
  void read(const char* p, std::size_t n, std::vector<RawRow>& out) {
    const char* end = p + n;
    const auto need = [&](std::ptrdiff_t k) {
      if (end - p < k) throw StoreError("truncated row in the store's COPY stream");
    };
    if (!header_done_) {
      static constexpr char kSignature[] = "PGCOPY\n\377\r\n";  // and a NUL
      need(19);
      if (std::memcmp(p, kSignature, 11) != 0) throw StoreError("not a binary COPY stream");
      const uint32_t extension = read_u32(p + 15);
      p += 19;
      need(static_cast<std::ptrdiff_t>(extension));
      p += extension;
      header_done_ = true;
    }
    while (p < end) {
      need(2);
      const auto fields = static_cast<int16_t>((static_cast<unsigned char>(p[0]) << 8) | static_cast<unsigned char>(p[1]));
      p += 2;
      if (fields == -1) return;  // trailer
      if (fields != 4) throw StoreError("unexpected shape of the raw rows");
      // The next field of `column`: its bytes, or null for a null field.
      const auto field = [&](const DecodedColumn& column) -> const char* {
        need(4);
        const int32_t len = read_i32(p);
        p += 4;
        if (len == -1) return nullptr;
        expect_width(kRawTable, column, len);
        need(len);
        p += len;
        return p - len;
      };
      const auto required = [&](const DecodedColumn& column) {
        const char* f = field(column);
        if (f == nullptr)
          throw StoreError(std::string(kRawTable) + "." + std::string(column.name) + ": a null field where " +
                           std::to_string(column.width) + " bytes are expected");
        return f;
      };
      RawRow row;
      row.time = epoch_seconds_of(required(kRawColumns[0]));
      row.tag_id = read_i32(required(kRawColumns[1]));
      const char* value = field(kRawColumns[2]);
      row.value = value != nullptr ? read_f64(value) : std::numeric_limits<double>::quiet_NaN();
      const char* quality = field(kRawColumns[3]);
      row.has_quality = quality != nullptr;
      if (row.has_quality) row.quality = read_i32(quality);
      out.push_back(row);
    }
  }

 private:
  bool header_done_ = false;
};

struct ResultDeleter {
  void operator()(PGresult* r) const { pq().clear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// A notice as the server sent it, on one line.
Notice notice_of(const PGresult* r) {
  const auto field = [r](int code) -> std::string {
    const char* text = pq().resultErrorField(r, code);
    return text != nullptr ? text : "";
  };
  Notice n;
  n.severity = field(PG_DIAG_SEVERITY_NONLOCALIZED);
  if (n.severity.empty()) n.severity = field(PG_DIAG_SEVERITY);
  n.message = field(PG_DIAG_MESSAGE_PRIMARY);
  if (n.message.empty()) n.message = pq().resultErrorMessage(r);
  if (const std::string detail = field(PG_DIAG_MESSAGE_DETAIL); !detail.empty()) n.message += " DETAIL: " + detail;
  if (const std::string hint = field(PG_DIAG_MESSAGE_HINT); !hint.empty()) n.message += " HINT: " + hint;
  n.message = one_line(n.message.c_str());
  return n;
}


class PgConnection final : public Connection {
 public:
  explicit PgConnection(bool autocommit) : autocommit_(autocommit) {}
  ~PgConnection() override { close(); }
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  bool is_open() const override { return conn_ != nullptr && pq().status(conn_) == CONNECTION_OK; }

  void close() override {
    release_held_notices();
    if (conn_ != nullptr) pq().finish(conn_);
    conn_ = nullptr;
  }

  void set_notice_handler(NoticeHandler handler) override {
    notice_handler_ = std::move(handler);
    if (notice_handler_) release_held_notices();
  }

  // Takes a connection that has only been started, in place of the one
  // before (a try that came to nothing): its notices are received from the
  // first message of the server on, after those held before.
  void adopt(PGconn* conn) {
    if (conn_ != nullptr) pq().finish(conn_);
    conn_ = conn;
    pq().setNoticeReceiver(conn_, &PgConnection::receive_notice, this);
  }

  // The notices held since the session started, taken away: those of a
  // session that could not be made go with its error.
  std::vector<Notice> take_held_notices() {
    std::vector<Notice> notices;
    for (HeldNotice& n : held_) notices.push_back(std::move(n.notice));
    held_.clear();
    return notices;
  }

  void stream_raw(std::span<const int64_t> tag_ids, const DateTime& start, const DateTime& end,
                  const RawBatchSink& sink) override {
    // The whole seconds from start to end: [start, end + 1).
    const std::string tags = tag_array_param(tag_ids);
    const std::string from = std::to_string(start.epoch_seconds());
    const std::string to = std::to_string(end.epoch_seconds() + 1);
    const char* values[] = {tags.c_str(), from.c_str(), to.c_str()};

    // Binary COPY streams the rows with one small buffer per row. COPY takes
    // no parameters, so the bound values reach it as settings local to this
    // read-only transaction, which is always ended here. The statement that
    // sets them also reports the types of the raw columns (from a join with
    // none of their rows), so that a retyped column is refused before a row
    // is read, without another round trip.
    Transaction tx(*this);
    const Result settings = expect(
        Result(pq().execParams(live(),
                               "SELECT set_config('chronostore.tag_ids', $1, true), "
                               "set_config('chronostore.time_from', $2, true), "
                               "set_config('chronostore.time_to', $3, true), raw.* "
                               "FROM (SELECT) AS one LEFT JOIN "
                               "(SELECT time_stamp, tag_id, value, quality FROM tsdata_raw LIMIT 0) AS raw ON true",
                               3, nullptr, values, nullptr, nullptr, 0)),
        PGRES_TUPLES_OK);
    expect_types(settings.get(), 3, kRawColumns, kRawTable);
    expect(Result(pq().exec(live(),
                         "COPY (SELECT time_stamp, tag_id, value, quality FROM tsdata_raw "
                         "WHERE tag_id = ANY(current_setting('chronostore.tag_ids')::int4[]) "
                         "AND time_stamp >= to_timestamp(current_setting('chronostore.time_from')::bigint) "
                         "AND time_stamp < to_timestamp(current_setting('chronostore.time_to')::bigint) "
                         "ORDER BY tag_id, time_stamp) TO STDOUT (FORMAT binary)")),
           PGRES_COPY_OUT);
    try {
      CopyReader reader;
      std::vector<RawRow> batch;
      batch.reserve(kRawBatchRows);
      for (;;) {
        char* buf = nullptr;
        const int n = pq().getCopyData(conn_, &buf, 0);
        if (n == -1) break;
        if (n < 0) throw StoreError(one_line(pq().errorMessage(conn_)));
        const std::unique_ptr<char, void (*)(void*)> hold(buf, pq().freemem);
        reader.read(buf, static_cast<std::size_t>(n), batch);
        if (batch.size() >= kRawBatchRows) {
          sink(std::span<const RawRow>(batch));
          batch.clear();
        }
      }
      expect(Result(pq().getResult(conn_)), PGRES_COMMAND_OK);
      while (PGresult* extra = pq().getResult(conn_)) pq().clear(extra);
      if (!batch.empty()) sink(std::span<const RawRow>(batch));
    } catch (...) {
      abandon_copy();
      throw;
    }
    tx.commit();
  }

  std::vector<AggregatedRow> fetch_aggregated(const std::string& table, const std::string& value_column,
                                              std::span<const int64_t> tag_ids, const DateTime& start,
                                              const DateTime& end) override {
    // Only known names are ever quoted into the statement.
    const std::optional<int64_t> step = aggregate_step(table);
    if (!step) throw std::invalid_argument("table: not an aggregate table");
    if (!is_value_column(value_column)) throw std::invalid_argument("value_column: not a value column");
    const bool qualified = table.starts_with("public.");
    const std::string relation =
        (qualified ? quote_identifier("public") + "." : std::string()) +
        quote_identifier(qualified ? table.substr(7) : table);
    const std::string sql = "SELECT time_stamp, tag_id, " + quote_identifier(value_column) + " FROM " + relation +
                            " WHERE tag_id = ANY($1::int4[]) AND time_stamp >= $2 AND time_stamp <= $3"
                            " ORDER BY tag_id, time_stamp";

    const auto [from, to] = align_time_range(start, end, *step, 0);
    const FetchParams params(tag_ids, from, to);

    std::optional<Transaction> tx;
    if (!autocommit_) tx.emplace(*this);
    Result r = expect(exec_fetch(sql.c_str(), params), PGRES_TUPLES_OK);
    const DecodedColumn columns[] = {
        {"time_stamp", kTimestamptzOid, 8}, {"tag_id", kInt4Oid, 4}, {value_column, kFloat8Oid, 8}};
    if (pq().nfields(r.get()) != 3) throw StoreError("unexpected shape of the rows of " + table);
    expect_types(r.get(), 0, columns, table);
    const int n = pq().ntuples(r.get());
    std::vector<AggregatedRow> rows(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      if (pq().getisnull(r.get(), i, 0) || pq().getisnull(r.get(), i, 1))
        throw StoreError("aggregated row without time or tag id");
      for (int c = 0; c < 3; ++c)
        if (!pq().getisnull(r.get(), i, c)) expect_width(table, columns[c], pq().getlength(r.get(), i, c));
      AggregatedRow& row = rows[static_cast<std::size_t>(i)];
      row.time = epoch_seconds_of(pq().getvalue(r.get(), i, 0));
      row.tag_id = read_i32(pq().getvalue(r.get(), i, 1));
      row.value = pq().getisnull(r.get(), i, 2) ? std::numeric_limits<double>::quiet_NaN()
                                                 : read_f64(pq().getvalue(r.get(), i, 2));
    }
    if (tx) tx->commit();
    return rows;
  }

 private:
  // BEGIN READ ONLY on construction; COMMIT on commit(); ROLLBACK when left
  // without a commit (an error on the way), so no transaction stays open.
  class Transaction {
   public:
    explicit Transaction(PgConnection& c) : c_(c) { c_.command("BEGIN READ ONLY"); }
    ~Transaction() {
      if (!done_ && c_.conn_ != nullptr) pq().clear(pq().exec(c_.conn_, "ROLLBACK"));
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit() {
      done_ = true;
      c_.command("COMMIT");
    }

   private:
    PgConnection& c_;
    bool done_ = false;
  };

  // After a failure inside COPY OUT: stop the server and drain the stream so
  // the session can roll back and stay usable.
  void abandon_copy() {
    if (conn_ == nullptr) return;
    if (PGcancel* cancel = pq().getCancel(conn_)) {
      char err[256];
      pq().cancel(cancel, err, sizeof err);
      pq().freeCancel(cancel);
    }
    char* buf = nullptr;
    while (pq().getCopyData(conn_, &buf, 0) >= 0) pq().freemem(buf);
    while (PGresult* r = pq().getResult(conn_)) pq().clear(r);
  }

  PGconn* live() {
    if (!is_open()) throw StoreError("the store connection is closed");
    release_held_notices();
    return conn_;
  }

  Result exec_params(const char* sql, int n, const Oid* types, const char* const* values, const int* lengths,
                     const int* formats) {
    return Result(pq().execParams(live(), sql, n, types, values, lengths, formats, 1));
  }

  Result exec_fetch(const char* sql, const FetchParams& p) {
    const char* values[] = {p.tags.c_str(), p.from.data(), p.to.data()};
    static constexpr int kLengths[] = {0, 8, 8};
    static constexpr int kFormats[] = {0, 1, 1};
    static constexpr Oid kTypes[] = {0, kTimestamptzOid, kTimestamptzOid};
    return exec_params(sql, 3, kTypes, values, kLengths, kFormats);
  }

  Result expect(Result r, ExecStatusType wanted) {
    if (!r) throw StoreError(one_line(pq().errorMessage(conn_)));
    if (pq().resultStatus(r.get()) != wanted) {
      const char* msg = pq().resultErrorMessage(r.get());
      throw StoreError(one_line(msg && *msg ? msg : pq().errorMessage(conn_)));
    }
    return r;
  }

  void command(const char* sql) { expect(Result(pq().exec(live(), sql)), PGRES_COMMAND_OK); }

  std::string quote_identifier(const std::string& name) {
    char* q = pq().escapeIdentifier(live(), name.data(), name.size());
    if (q == nullptr) throw StoreError(one_line(pq().errorMessage(conn_)));
    std::string out(q);
    pq().freemem(q);
    return out;
  }

  // Called by libpq, so nothing may be thrown from here: a notice the
  // handler fails on is lost.
  static void receive_notice(void* self, const PGresult* r) noexcept {
    PgConnection& c = *static_cast<PgConnection*>(self);
    try {
      if (c.holding_) c.held_.push_back({notice_of(r), pq().resultErrorMessage(r)});
      else c.hand_on(notice_of(r), pq().resultErrorMessage(r));
    } catch (...) {
    }
  }

  void hand_on(const Notice& notice, const std::string& text) noexcept {
    if (!notice_handler_) {
      std::fputs(text.c_str(), stderr);
      return;
    }
    try {
      notice_handler_(notice);
    } catch (...) {
    }
  }

  // The notices held since the session started go to the handler, or where
  // there is none (the session is used or closed without one) to stderr;
  // later ones go there as they come.
  void release_held_notices() noexcept {
    if (!holding_) return;
    holding_ = false;
    for (const HeldNotice& n : held_) hand_on(n.notice, n.text);
    held_.clear();
  }

  // A notice as the handler receives it and as libpq writes it.
  struct HeldNotice {
    Notice notice;
    std::string text;
  };

  PGconn* conn_ = nullptr;
  bool autocommit_;
  NoticeHandler notice_handler_;
  // What the server says while the session is being made comes before the
  // caller can set a handler: it waits here for the first one.
  bool holding_ = true;
  std::vector<HeldNotice> held_;
};

}  // namespace

std::shared_ptr<Connection> get_conn(const std::string& host, int64_t port, const std::string& user,
                                     const std::string& password, const std::string& dbname, bool autocommit,
                                     int64_t connect_timeout) {
  const std::string port_text = std::to_string(port);
  // An empty hostaddr is none given, as libpq reads it.
  std::vector<std::pair<const char*, std::string>> options = {
      {"host", host},     {"hostaddr", ""},           {"port", port_text},
      {"user", user},     {"dbname", dbname},         {"client_encoding", "UTF8"},
      {"fallback_application_name", "loopsense"}};
  if (!password.empty()) options.emplace_back("password", password);
  const int64_t limit =
      connect_timeout <= 0 ? 0 : std::clamp<int64_t>(connect_timeout, 2, std::numeric_limits<int32_t>::max());
  const std::string where = host + ":" + port_text + "/" + dbname;

  auto conn = std::make_shared<PgConnection>(autocommit);
  std::vector<hostlist::Target> targets;  // the host entries, then what is left of them
  std::string account;          // libpq's account of the tries that ran out of time
  for (;;) {
    std::vector<const char*> keys, values;
    for (const auto& [key, value] : options) {
      keys.push_back(key);
      values.push_back(value.c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    // Started without waiting, so that the session's notice receiver is in
    // place before the server says anything; then driven to its end here.
    PGconn* c = pq().connectStartParams(keys.data(), values.data(), 0);
    if (c == nullptr) throw StoreError("cannot connect to the store at " + where + ": out of memory",
                                       conn->take_held_notices());
    conn->adopt(c);
    if (targets.empty()) targets = hostlist::host_entries(c);
    const hostlist::Outcome outcome = hostlist::drive(c, targets, limit);
    if (outcome.made) return conn;
    account += outcome.account;
    if (!outcome.timed_out) break;
    // The next try starts where libpq's blocking connect would go on: the
    // same options, but the host entries left.
    targets = hostlist::after_timeout(targets, *outcome.timed_out, outcome.address);
    if (targets.empty()) break;
    options[0].second = hostlist::joined(targets, &hostlist::Target::host);
    options[1].second = hostlist::joined(targets, &hostlist::Target::hostaddr);
    options[2].second = hostlist::joined(targets, &hostlist::Target::port);
  }
  throw StoreError("cannot connect to the store at " + where + ": " + one_line(account.c_str()),
                   conn->take_held_notices());
}

}  // namespace chronostore
