// The libpq session behind get_conn. libpq itself is loaded with the first
// connection.

#include <libpq-fe.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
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
#include "chronostore/shared_library.hpp"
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

// libpq, loaded when the first connection is opened: a process that never
// opens the store (an assessment) does not load it, nor the libraries it
// brings (TLS, Kerberos, LDAP, PKCS#11), which cost every such process some
// megabytes and tens of milliseconds at start.
struct Libpq {
  decltype(&::PQcancel) cancel = nullptr;
  decltype(&::PQclear) clear = nullptr;
  decltype(&::PQconnectPoll) connectPoll = nullptr;
  decltype(&::PQconnectStartParams) connectStartParams = nullptr;
  decltype(&::PQconninfo) conninfo = nullptr;
  decltype(&::PQconninfoFree) conninfoFree = nullptr;
  decltype(&::PQerrorMessage) errorMessage = nullptr;
  decltype(&::PQescapeIdentifier) escapeIdentifier = nullptr;
  decltype(&::PQexec) exec = nullptr;
  decltype(&::PQexecParams) execParams = nullptr;
  decltype(&::PQfinish) finish = nullptr;
  decltype(&::PQfreeCancel) freeCancel = nullptr;
  decltype(&::PQfreemem) freemem = nullptr;
  decltype(&::PQftype) ftype = nullptr;
  decltype(&::PQgetCancel) getCancel = nullptr;
  decltype(&::PQgetCopyData) getCopyData = nullptr;
  decltype(&::PQgetResult) getResult = nullptr;
  decltype(&::PQgetisnull) getisnull = nullptr;
  decltype(&::PQgetlength) getlength = nullptr;
  decltype(&::PQgetvalue) getvalue = nullptr;
  decltype(&::PQhost) host = nullptr;
  decltype(&::PQhostaddr) hostaddr = nullptr;
  decltype(&::PQnfields) nfields = nullptr;
  decltype(&::PQntuples) ntuples = nullptr;
  decltype(&::PQport) port = nullptr;
  decltype(&::PQresultErrorField) resultErrorField = nullptr;
  decltype(&::PQresultErrorMessage) resultErrorMessage = nullptr;
  decltype(&::PQresultStatus) resultStatus = nullptr;
  decltype(&::PQsetNoticeReceiver) setNoticeReceiver = nullptr;
  decltype(&::PQsocket) socket = nullptr;
  decltype(&::PQstatus) status = nullptr;
};

const Libpq& pq() {
  // A failed load throws, and the next call tries again.
  static const Libpq loaded = [] {
    const SharedLibrary libpq("libpq.so.5", "the PostgreSQL client library", false,
                              [](const std::string& message) { throw StoreError(message); });
    Libpq lib;
    libpq.find(lib.cancel, "PQcancel");
    libpq.find(lib.clear, "PQclear");
    libpq.find(lib.connectPoll, "PQconnectPoll");
    libpq.find(lib.connectStartParams, "PQconnectStartParams");
    libpq.find(lib.conninfo, "PQconninfo");
    libpq.find(lib.conninfoFree, "PQconninfoFree");
    libpq.find(lib.errorMessage, "PQerrorMessage");
    libpq.find(lib.escapeIdentifier, "PQescapeIdentifier");
    libpq.find(lib.exec, "PQexec");
    libpq.find(lib.execParams, "PQexecParams");
    libpq.find(lib.finish, "PQfinish");
    libpq.find(lib.freeCancel, "PQfreeCancel");
    libpq.find(lib.freemem, "PQfreemem");
    libpq.find(lib.ftype, "PQftype");
    libpq.find(lib.getCancel, "PQgetCancel");
    libpq.find(lib.getCopyData, "PQgetCopyData");
    libpq.find(lib.getResult, "PQgetResult");
    libpq.find(lib.getisnull, "PQgetisnull");
    libpq.find(lib.getlength, "PQgetlength");
    libpq.find(lib.getvalue, "PQgetvalue");
    libpq.find(lib.host, "PQhost");
    libpq.find(lib.hostaddr, "PQhostaddr");
    libpq.find(lib.nfields, "PQnfields");
    libpq.find(lib.ntuples, "PQntuples");
    libpq.find(lib.port, "PQport");
    libpq.find(lib.resultErrorField, "PQresultErrorField");
    libpq.find(lib.resultErrorMessage, "PQresultErrorMessage");
    libpq.find(lib.resultStatus, "PQresultStatus");
    libpq.find(lib.setNoticeReceiver, "PQsetNoticeReceiver");
    libpq.find(lib.socket, "PQsocket");
    libpq.find(lib.status, "PQstatus");
    return lib;
  }();
  return loaded;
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

// One place a connection may be made: a host entry of the settings, or one
// of the addresses its name resolves to. An empty field is libpq's default.
struct Target {
  std::string host, hostaddr, port;
};

// libpq's comma-separated lists: "" is none, "a," is "a" and "".
std::vector<std::string> comma_list(const std::string& text) {
  std::vector<std::string> items;
  if (text.empty()) return items;
  for (std::size_t from = 0;;) {
    const std::size_t comma = text.find(',', from);
    items.push_back(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    if (comma == std::string::npos) return items;
    from = comma + 1;
  }
}

std::string joined(const std::vector<Target>& targets, std::string Target::*field) {
  std::string out;
  for (std::size_t i = 0; i < targets.size(); ++i) out += (i > 0 ? "," : "") + targets[i].*field;
  return out;
}

// The host entries a started connection goes through, as libpq reads them
// from its options (those given, the environment, a service file).
std::vector<Target> host_entries(PGconn* c) {
  std::string host, hostaddr, port;
  if (PQconninfoOption* options = pq().conninfo(c)) {
    for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
      if (o->val == nullptr) continue;
      const std::string_view key = o->keyword;
      if (key == "host") host = o->val;
      if (key == "hostaddr") hostaddr = o->val;
      if (key == "port") port = o->val;
    }
    pq().conninfoFree(options);
  }
  const std::vector<std::string> hosts = comma_list(host), addresses = comma_list(hostaddr), ports = comma_list(port);
  const std::size_t n = std::max<std::size_t>({hosts.size(), addresses.size(), 1});
  std::vector<Target> entries(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (hosts.size() == n) entries[i].host = hosts[i];
    if (addresses.size() == n) entries[i].hostaddr = addresses[i];
    if (ports.size() == 1 || ports.size() == n) entries[i].port = ports[ports.size() == 1 ? 0 : i];
  }
  return entries;
}

// The addresses a host name resolves to, written and ordered as libpq
// writes and tries them; none for an address or a socket folder.
std::vector<std::string> addresses_of(const Target& t) {
  std::vector<std::string> out;
  if (!t.hostaddr.empty() || t.host.empty() || t.host[0] == '/' || t.host[0] == '@') return out;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(t.host.c_str(), nullptr, &hints, &list) != 0) return out;
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
    char text[NI_MAXHOST];
    if (::getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0)
      out.emplace_back(text);
  }
  ::freeaddrinfo(list);
  return out;
}

// What is left to try when the try of targets[at], on `address`, ran out of
// time: the addresses after it of the same name, then the later entries.
std::vector<Target> after_timeout(const std::vector<Target>& targets, std::size_t at, const std::string& address) {
  std::vector<Target> rest;
  const std::vector<std::string> addresses = addresses_of(targets[at]);
  if (const auto it = std::find(addresses.begin(), addresses.end(), address); it != addresses.end())
    for (auto next = it + 1; next != addresses.end(); ++next)
      rest.push_back({targets[at].host, *next, targets[at].port});
  rest.insert(rest.end(), targets.begin() + static_cast<std::ptrdiff_t>(at) + 1, targets.end());
  return rest;
}

// The first of targets[from...] that libpq names `host` and `port` while it
// tries it (PQhost gives the address where no name is set, and a default
// entry any name).
std::optional<std::size_t> entry_named(const std::vector<Target>& targets, std::size_t from, const std::string& host,
                                       const std::string& port) {
  for (std::size_t i = from; i < targets.size(); ++i) {
    const std::string& named = targets[i].host.empty() ? targets[i].hostaddr : targets[i].host;
    if ((named.empty() || named == host) && (targets[i].port.empty() || targets[i].port == port)) return i;
  }
  return std::nullopt;
}

// How a started connection ended.
struct Outcome {
  bool made = false;
  std::string account;                   // libpq's account of every try, when it was not made
  std::optional<std::size_t> timed_out;  // the target whose try ran out of time, which ended it
  std::string address;                   // the address of that try
};

// Drives a started connection to its end as libpq's blocking connect does:
// the wait for the server is limited to `limit` seconds (none at 0), counted
// afresh for each host and address that libpq goes on to try. libpq offers
// no way to send a try that runs out of time on to the next host or address
// as its blocking connect does, so that try ends the connection, naming the
// target of `targets` (the connection's host entries) it was on.
Outcome drive(PGconn* c, const std::vector<Target>& targets, int64_t limit) {
  using Clock = std::chrono::steady_clock;
  const auto text_of = [](const char* s) { return std::string(s != nullptr ? s : ""); };
  const auto failed = [&](const std::string& why) {
    Outcome out;
    out.account = text_of(pq().errorMessage(c)) + why;
    return out;
  };
  std::string entry;    // the host and port being tried
  std::size_t at = 0;   // their target
  std::string attempt;  // the host, port and address being tried
  Clock::time_point deadline;
  PostgresPollingStatusType state = PGRES_POLLING_WRITING;  // where libpq starts
  for (;;) {
    if (pq().status(c) == CONNECTION_BAD || state == PGRES_POLLING_FAILED) return failed("");
    if (state == PGRES_POLLING_OK) {
      Outcome out;
      out.made = true;
      return out;
    }
    const std::string host = text_of(pq().host(c)), port = text_of(pq().port(c));
    const std::string address = text_of(pq().hostaddr(c));
    if (host + '\n' + port != entry) {
      at = entry_named(targets, entry.empty() ? 0 : at + 1, host, port).value_or(at);
      entry = host + '\n' + port;
    }
    if (limit > 0 && entry + '\n' + address != attempt) {
      attempt = entry + '\n' + address;
      deadline = Clock::now() + std::chrono::seconds(limit);
    }
    pollfd ready{pq().socket(c), static_cast<short>(state == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
    if (ready.fd < 0) return failed("invalid socket\n");
    int wait_ms = -1;
    if (limit > 0) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        Outcome out = failed("timeout expired\n");
        out.timed_out = at;
        out.address = address;
        return out;
      }
      wait_ms = static_cast<int>(std::min<int64_t>(left, std::numeric_limits<int>::max()));
    }
    const int n = ::poll(&ready, 1, wait_ms);
    if (n < 0 && errno != EINTR) return failed(std::string("poll() failed: ") + std::strerror(errno) + "\n");
    if (n > 0) state = pq().connectPoll(c);
  }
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
  std::vector<Target> targets;  // the host entries, then what is left of them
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
    if (targets.empty()) targets = host_entries(c);
    const Outcome outcome = drive(c, targets, limit);
    if (outcome.made) return conn;
    account += outcome.account;
    if (!outcome.timed_out) break;
    // The next try starts where libpq's blocking connect would go on: the
    // same options, but the host entries left.
    targets = after_timeout(targets, *outcome.timed_out, outcome.address);
    if (targets.empty()) break;
    options[0].second = joined(targets, &Target::host);
    options[1].second = joined(targets, &Target::hostaddr);
    options[2].second = joined(targets, &Target::port);
  }
  throw StoreError("cannot connect to the store at " + where + ": " + one_line(account.c_str()),
                   conn->take_held_notices());
}

}  // namespace chronostore
