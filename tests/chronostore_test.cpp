// The store client library: date-times, grid alignment, quality codes, and
// the libpq session against the test store.

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "chronostore/conn.hpp"
#include "chronostore/datetime.hpp"
#include "chronostore/enums.hpp"
#include "chronostore/tsdata.hpp"
#include "loopback_servers.hpp"
#include "store_env.hpp"

using chronostore::DateTime;

namespace {

constexpr int64_t kBase = 1796083200;  // 2026-12-01 00:00:00 UTC

// Sets an environment variable (TZ, a libpq default) for one scope.
class PinnedEnv {
 public:
  PinnedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
    ::tzset();
  }
  ~PinnedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
    ::tzset();
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

DateTime utc(int64_t seconds_after_base) { return DateTime::from_epoch_seconds(kBase + seconds_after_base); }

TEST(DateTime, ParsesAndPrintsAsTheStandardTextForm) {
  const struct {
    const char* text;
    const char* str;
  } cases[] = {
      {"2026-12-01 00:00:00", "2026-12-01 00:00:00"},
      {"2026-12-01", "2026-12-01 00:00:00"},
      {"2026-12-01T08:30", "2026-12-01 08:30:00"},
      {"2026-12-01 00:00:00.9", "2026-12-01 00:00:00.900000"},
      {"2026-12-01 00:00:00.0000005", "2026-12-01 00:00:00"},
      {"2026-12-01 08:00:00+08:00", "2026-12-01 08:00:00+08:00"},
      {"2026-12-01 08:00:00-0530", "2026-12-01 08:00:00-05:30"},
      {"2026-12-01 08:00:00Z", "2026-12-01 08:00:00+00:00"},
      {"2026-12-01 00:00:00+00", "2026-12-01 00:00:00+00:00"},
      {"2026-12-01 08:00:00.5-05", "2026-12-01 08:00:00.500000-05:00"},
      {"2024-02-29 23:59:59", "2024-02-29 23:59:59"},
  };
  for (const auto& c : cases) EXPECT_EQ(DateTime::parse(c.text).str(), c.str) << c.text;
}

TEST(DateTime, RefusesWhatIsNoDateTime) {
  for (const char* bad : {"", "2026-12-1", "2026-02-29", "2026-13-01", "2026-12-01 24:00:00", "2026-12-01 10:60",
                          "2026-12-01 00:00:00 UTC", "yesterday", "2026-12-01 00:00:00+25:00", "2026-12-01 00:00:00.",
                          "2026-12-01 00:00:00+5", "2026-12-01 00:00:00+05:", "2026-12-01 00:00:00+053"})
    EXPECT_THROW(DateTime::parse(bad), std::invalid_argument) << bad;
}

TEST(DateTime, NaiveIsLocalTimeAwareIsItsInstant) {
  {
    PinnedEnv tz("TZ", "UTC0");
    EXPECT_EQ(DateTime::parse("2026-12-01 00:00:00").epoch_seconds(), kBase);
    EXPECT_EQ(DateTime::parse("2026-12-01 08:00:00+08:00").epoch_seconds(), kBase);
  }
  {
    PinnedEnv tz("TZ", "CST-8");  // UTC+8 without daylight saving
    EXPECT_EQ(DateTime::parse("2026-12-01 08:00:00").epoch_seconds(), kBase);
    EXPECT_EQ(DateTime::parse("2026-12-01 00:00:00Z").epoch_seconds(), kBase);
  }
  // Epoch seconds truncate toward zero, before the epoch too.
  EXPECT_EQ(DateTime::parse("1969-12-31 23:59:59.5Z").epoch_microseconds(), -500000);
  EXPECT_EQ(DateTime::parse("1969-12-31 23:59:59.5Z").epoch_seconds(), 0);
  EXPECT_EQ(DateTime::parse("2026-12-01 00:00:05.2Z").epoch_seconds(), kBase + 5);
  EXPECT_EQ(DateTime::from_epoch_seconds(kBase + 86399).str(), "2026-12-01 23:59:59+00:00");
  EXPECT_EQ(DateTime::from_epoch_seconds(-1).str(), "1969-12-31 23:59:59+00:00");
}

TEST(DateTime, ComparesNaiveWithNaiveAndAwareWithAwareOnly) {
  PinnedEnv tz("TZ", "CST-8");
  EXPECT_LT(chronostore::compare(DateTime::parse("2026-12-01 00:00:00"), DateTime::parse("2026-12-01 00:00:00.1")), 0);
  EXPECT_EQ(chronostore::compare(DateTime::parse("2026-12-01 08:00:00+08:00"), DateTime::parse("2026-12-01 00:00Z")), 0);
  EXPECT_GT(chronostore::compare(DateTime::parse("2026-12-02"), DateTime::parse("2026-12-01 23:59:59")), 0);
  EXPECT_THROW(chronostore::compare(DateTime::parse("2026-12-01"), DateTime::parse("2026-12-01Z")),
               std::invalid_argument);
}

TEST(AlignTimeRange, TakesTheGridPointsAtOrBeforeBothEnds) {
  const struct {
    int64_t start, end, step, offset, want_start, want_end;
  } cases[] = {
      {30, 130, 60, 0, 0, 120},
      {0, 59, 60, 0, 0, 0},
      {3599, 7200, 3600, 0, 0, 7200},
      {-1, 1, 60, 0, -60, 0},
      {30, 130, 60, 15, 15, 75},
  };
  for (const auto& c : cases) {
    const auto [s, e] = chronostore::align_time_range(utc(c.start), utc(c.end), c.step, c.offset);
    EXPECT_EQ(s - kBase, c.want_start) << c.start;
    EXPECT_EQ(e - kBase, c.want_end) << c.end;
  }
}

TEST(Quality, TopTwoBitsDecide) {
  EXPECT_EQ(chronostore::value(chronostore::Quality::HIGH_MASK), 0xC0);
  EXPECT_EQ(chronostore::value(chronostore::Quality::HIGH_GOOD), 0xC0);
  for (int good : {0xC0, 0xC3, 0xFF, 0x1C0}) EXPECT_TRUE(chronostore::is_good_quality(good)) << good;
  for (int bad : {0x00, 0x40, 0x80, 0x3F, 0x7F}) EXPECT_FALSE(chronostore::is_good_quality(bad)) << bad;
}

TEST(AggregateNames, OnlyTheThreeTablesAndFourColumns) {
  EXPECT_EQ(chronostore::aggregate_step("tsdata_minutely"), 60);
  EXPECT_EQ(chronostore::aggregate_step("public.tsdata_hourly"), 3600);
  EXPECT_EQ(chronostore::aggregate_step("tsdata_daily"), 86400);
  for (const char* t : {"tsdata_raw", "public.public.tsdata_daily", "\"tsdata_daily\"", "TSDATA_DAILY",
                        "tsdata_daily ", "other.tsdata_daily", ""})
    EXPECT_FALSE(chronostore::aggregate_step(t)) << t;
  for (const char* c : chronostore::kValueColumns) EXPECT_TRUE(chronostore::is_value_column(c));
  EXPECT_FALSE(chronostore::is_value_column("value"));
  EXPECT_FALSE(chronostore::is_value_column("avg_value, value"));
}

// ---- against the test store --------------------------------------------------

std::shared_ptr<chronostore::Connection> open(const store_env::Settings& s, bool autocommit = false) {
  return chronostore::get_conn(s.host, s.port, s.user, "", s.dbname, autocommit);
}

// A second, plain libpq session for looking at the server from outside.
class Inspector {
 public:
  explicit Inspector(const store_env::Settings& s) {
    const std::string port = std::to_string(s.port);
    const char* keys[] = {"host", "port", "user", "dbname", nullptr};
    const char* values[] = {s.host.c_str(), port.c_str(), s.user.c_str(), s.dbname.c_str(), nullptr};
    conn_ = PQconnectdbParams(keys, values, 0);
  }
  ~Inspector() { PQfinish(conn_); }
  // The first field of the first row ("" when there is none).
  std::string scalar(const std::string& sql, const std::string& param = "") {
    const char* values[] = {param.c_str()};
    PGresult* r = PQexecParams(conn_, sql.c_str(), param.empty() ? 0 : 1, nullptr, values, nullptr, nullptr, 0);
    std::string out = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
    if (PQresultStatus(r) != PGRES_TUPLES_OK) out = std::string("error: ") + PQresultErrorMessage(r);
    PQclear(r);
    return out;
  }
  // Runs a statement that returns no rows: its error ("" for none).
  std::string command(const std::string& sql) {
    PGresult* r = PQexec(conn_, sql.c_str());
    const std::string error = PQresultStatus(r) == PGRES_COMMAND_OK ? "" : PQresultErrorMessage(r);
    PQclear(r);
    return error;
  }

 private:
  PGconn* conn_;
};

TEST(Store, RawRowsComeOrderedByTagThenTime) {
  REQUIRE_TEST_STORE(store);
  auto conn = open(store);
  ASSERT_TRUE(*conn);
  const std::vector<int64_t> tags = {102, 101, 5000000000};
  const auto rows = chronostore::fetch_tsdata_raw(*conn, tags, utc(0), utc(9));
  ASSERT_EQ(rows.size(), 20u);
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(rows[i].tag_id, 101);
    EXPECT_EQ(rows[i].time, kBase + static_cast<int64_t>(i));
    EXPECT_EQ(rows[i].value, 101000.0 + static_cast<double>(i));
    EXPECT_FALSE(rows[i].has_quality);
    EXPECT_EQ(rows[10 + i].tag_id, 102);
    EXPECT_TRUE(rows[10 + i].has_quality);
  }
  EXPECT_EQ(rows[10].quality, 0);   // second 0: bad
  EXPECT_EQ(rows[11].quality, 192);
  EXPECT_TRUE(std::isnan(rows[17].value));  // second 7: no value
}

TEST(Store, RawRangeCoversTheWholeSecondsOfBothEnds) {
  REQUIRE_TEST_STORE(store);
  auto conn = open(store);
  const std::vector<int64_t> tags = {105};
  // Samples at 0.5 s past each second; the range 00:00:01.9 .. 00:00:03.2
  // covers the seconds 1 to 3.
  const auto rows = chronostore::fetch_tsdata_raw(*conn, tags, DateTime::parse("2026-12-01 00:00:01.9Z"),
                                                  DateTime::parse("2026-12-01 00:00:03.2Z"));
  ASSERT_EQ(rows.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(rows[i].time, kBase + 1 + static_cast<int64_t>(i));
  // An end before the start asks for nothing.
  EXPECT_TRUE(chronostore::fetch_tsdata_raw(*conn, tags, utc(5), utc(4)).empty());
}

TEST(Store, RawRowsStreamInBatches) {
  REQUIRE_TEST_STORE(store);
  auto conn = open(store, true);
  const std::vector<int64_t> tags = {107};
  std::size_t batches = 0, rows = 0;
  int64_t expect_time = kBase;
  bool in_order = true;
  chronostore::fetch_tsdata_raw(*conn, tags, utc(0), utc(86399), [&](std::span<const chronostore::RawRow> batch) {
    ++batches;
    for (const auto& r : batch) {
      in_order = in_order && r.time == expect_time && r.value == static_cast<double>(expect_time - kBase);
      ++expect_time;
      ++rows;
    }
  });
  EXPECT_EQ(rows, 70000u);
  EXPECT_GE(batches, 2u);
  EXPECT_TRUE(in_order);
}

TEST(Store, AggregatedRowsOfEachTable) {
  REQUIRE_TEST_STORE(store);
  auto conn = open(store);
  const std::vector<int64_t> tags = {103, 101};
  // Minutely average of 101000 + s over each minute, 103 sampled every 5 s.
  const auto rows =
      chronostore::fetch_aggregated_tsdata_raw(*conn, "tsdata_minutely", "avg_value", tags, utc(30), utc(150));
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0], (chronostore::AggregatedRow{kBase, 101, 101029.5}));
  EXPECT_EQ(rows[2], (chronostore::AggregatedRow{kBase + 120, 101, 101149.5}));
  EXPECT_EQ(rows[3], (chronostore::AggregatedRow{kBase, 103, 103027.5}));
  const auto first = chronostore::fetch_aggregated_tsdata_raw(*conn, "public.tsdata_minutely", "first_value",
                                                              std::vector<int64_t>{102}, utc(0), utc(0));
  // Second 0 of tag 102 is bad, so the minute's first good value is second 1.
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].value, 102001.0);
  const auto daily = chronostore::fetch_aggregated_tsdata_raw(*conn, "tsdata_daily", "max_value",
                                                              std::vector<int64_t>{106}, utc(-86400), utc(86399));
  ASSERT_EQ(daily.size(), 2u);
  EXPECT_EQ(daily[0], (chronostore::AggregatedRow{kBase - 86400, 106, 1.0}));
  EXPECT_EQ(daily[1], (chronostore::AggregatedRow{kBase, 106, 2.0}));
  const auto hourly = chronostore::fetch_aggregated_tsdata_raw(*conn, "tsdata_hourly", "min_value",
                                                               std::vector<int64_t>{104}, utc(0), utc(3599));
  ASSERT_EQ(hourly.size(), 1u);
  EXPECT_EQ(hourly[0].value, 104000.0);
}

// The refresh averages any finite samples to their finite mean and keeps
// avg()'s results for infinities and NaN, all tags in one refresh. The rows
// (a day of 2027 that the fixture leaves empty) go when the transaction is
// rolled back.
TEST(Store, RefreshAveragesHugeValuesAndKeepsInfinities) {
  REQUIRE_TEST_STORE(store);
  Inspector server(store);
  ASSERT_EQ(server.command("BEGIN"), "");
  // tag: samples at seconds 1, 2, ... -> first, avg, max, min as the server prints them
  const struct {
    int tag;
    const char* samples;
    const char* aggregates;
  } cases[] = {
      {301, "1e300, 1", "1e+300 5e+299 1e+300 1"},
      {302, "1e308, 1e308", "1e+308 1e+308 1e+308 1e+308"},
      {303, "-1e308, 1e308", "-1e+308 0 1e+308 -1e+308"},
      {304, "1.7976931348623157e308, 1.7976931348623157e308, -1e-300",
       "1.7976931348623157e+308 1.1984620899082105e+308 1.7976931348623157e+308 -1e-300"},
      {305, "1, Infinity", "1 Infinity Infinity 1"},
      {306, "1e300, 1, -Infinity", "1e+300 -Infinity 1e+300 -Infinity"},
      {307, "Infinity, -Infinity", "Infinity NaN Infinity -Infinity"},
      {308, "1, NaN", "1 NaN NaN 1"},
      {309, "0.1, 0.2, 0.4", "0.1 0.23333333333333336 0.4 0.1"},
  };
  for (const auto& c : cases)
    ASSERT_EQ(server.command("INSERT INTO tsdata_raw (time_stamp, tag_id, value) "
                             "SELECT to_timestamp(1798761600 + i), " + std::to_string(c.tag) +
                             ", v FROM unnest('{" + c.samples + "}'::float8[]) WITH ORDINALITY AS s(v, i)"),
              "");
  // An error here rolls the rows back as the session ends.
  ASSERT_EQ(server.scalar("SELECT chronostore_refresh_aggregates(to_timestamp(1798761600), "
                          "to_timestamp(1798761660))"),
            "");
  for (const auto& c : cases) {
    for (const char* table : {"tsdata_minutely", "tsdata_hourly", "tsdata_daily"}) {
      EXPECT_EQ(server.scalar(std::string("SELECT concat_ws(' ', first_value, avg_value, max_value, min_value) "
                                          "FROM ") + table + " WHERE tag_id = $1",
                              std::to_string(c.tag)),
                c.aggregates)
          << c.tag << " in " << table;
    }
  }
  // Samples that avg() takes keep its mean to the last bit.
  EXPECT_EQ(server.scalar("SELECT avg(v)::text FROM unnest('{0.1, 0.2, 0.4}'::float8[]) AS s(v)"),
            "0.23333333333333336");
  server.command("ROLLBACK");
}

// Aggregate columns of other types than the reader decodes (tables in the
// schema odd_types of the fixture) are refused by name, never misread.
TEST(Store, AggregateColumnsOfAnotherTypeAreRefusedByName) {
  REQUIRE_TEST_STORE(store);
  ::setenv("PGOPTIONS", "-c search_path=odd_types", 1);
  auto conn = open(store);
  ::unsetenv("PGOPTIONS");
  const std::vector<int64_t> tags = {101};
  const struct {
    const char* table;
    const char* column;
    const char* message;
  } cases[] = {
      {"tsdata_hourly", "avg_value", "tsdata_hourly.avg_value is real in the store, not double precision"},
      {"tsdata_hourly", "min_value", "tsdata_hourly.min_value is smallint in the store, not double precision"},
      {"tsdata_daily", "avg_value", "tsdata_daily.tag_id is bigint in the store, not integer"},
      {"tsdata_minutely", "first_value",
       "tsdata_minutely.time_stamp is timestamp without time zone in the store, not timestamp with time zone"},
  };
  for (const auto& c : cases) {
    try {
      const auto rows = chronostore::fetch_aggregated_tsdata_raw(*conn, c.table, c.column, tags, utc(0), utc(7200));
      ADD_FAILURE() << c.table << "." << c.column << " read " << rows.size() << " rows";
    } catch (const chronostore::StoreError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // The columns of the right types in those tables read as ever.
  const auto rows =
      chronostore::fetch_aggregated_tsdata_raw(*conn, "tsdata_hourly", "first_value", tags, utc(0), utc(7200));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (chronostore::AggregatedRow{kBase, 101, 1.5}));
  EXPECT_EQ(rows[1], (chronostore::AggregatedRow{kBase + 3600, 101, 7.0}));
}

// Raw tables with one column of another type than the reader decodes (the
// fixture's schemas raw_naive_time, ...), read by a session whose time zone
// is not UTC: refused by table and column before a row is read, never
// misread as other times or as no rows at all.
TEST(Store, RawColumnsOfAnotherTypeAreRefusedByName) {
  REQUIRE_TEST_STORE(store);
  const struct {
    const char* schema;
    const char* message;
  } cases[] = {
      {"raw_naive_time",
       "tsdata_raw.time_stamp is timestamp without time zone in the store, not timestamp with time zone"},
      {"raw_wide_tag", "tsdata_raw.tag_id is bigint in the store, not integer"},
      {"raw_real_value", "tsdata_raw.value is real in the store, not double precision"},
      {"raw_short_quality", "tsdata_raw.quality is smallint in the store, not integer"},
  };
  const std::vector<int64_t> tags = {101};
  for (const auto& c : cases) {
    const std::string options = std::string("-c search_path=") + c.schema + " -c TimeZone=Asia/Shanghai";
    ::setenv("PGOPTIONS", options.c_str(), 1);
    auto conn = open(store);
    ::unsetenv("PGOPTIONS");
    try {
      const auto rows = chronostore::fetch_tsdata_raw(*conn, tags, utc(0), utc(9));
      ADD_FAILURE() << c.schema << " read " << rows.size() << " rows";
    } catch (const chronostore::StoreError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.schema;
    }
    EXPECT_TRUE(*conn) << c.schema;
  }
}

TEST(Store, HostileNamesNeverReachTheServer) {
  REQUIRE_TEST_STORE(store);
  auto conn = open(store);
  const std::vector<int64_t> tags = {101};
  const struct {
    const char* table;
    const char* column;
  } cases[] = {
      {"tsdata_raw; drop table x", "avg_value"},
      {"tsdata_minutely; drop table x; --", "avg_value"},
      {"\"tsdata_minutely\"", "avg_value"},
      {"tsdata_minutely\"; drop table x; --", "avg_value"},
      {"tsdata_raw", "value"},
      {"tsdata_minutely", "avg_value from tsdata_minutely; drop table x; --"},
      {"tsdata_minutely", "\"avg_value\""},
  };
  for (const auto& c : cases)
    EXPECT_THROW(chronostore::fetch_aggregated_tsdata_raw(*conn, c.table, c.column, tags, utc(0), utc(60)),
                 std::invalid_argument)
        << c.table << " / " << c.column;
  Inspector server(store);
  EXPECT_EQ(server.scalar("SELECT count(*) FROM x"), "1");
  EXPECT_TRUE(*conn);
}

TEST(Store, EveryFetchEndsItsTransaction) {
  REQUIRE_TEST_STORE(store);
  const std::string app = "chronostore_test_" + std::to_string(::getpid());
  ::setenv("PGAPPNAME", app.c_str(), 1);
  auto conn = open(store, false);
  ::unsetenv("PGAPPNAME");
  Inspector server(store);
  const std::string state_sql = "SELECT state || coalesce(' ' || backend_xid::text, '') FROM pg_stat_activity "
                                "WHERE application_name = $1";
  ASSERT_EQ(server.scalar(state_sql, app), "idle");
  const std::vector<int64_t> tags = {101, 102};
  chronostore::fetch_tsdata_raw(*conn, tags, utc(0), utc(599));
  EXPECT_EQ(server.scalar(state_sql, app), "idle");
  chronostore::fetch_aggregated_tsdata_raw(*conn, "tsdata_hourly", "avg_value", tags, utc(0), utc(599));
  EXPECT_EQ(server.scalar(state_sql, app), "idle");
  // A failed fetch rolls back, and the session stays usable.
  EXPECT_THROW(chronostore::fetch_aggregated_tsdata_raw(*conn, "tsdata_hourly", "nope", tags, utc(0), utc(1)),
               std::invalid_argument);
  EXPECT_EQ(chronostore::fetch_tsdata_raw(*conn, tags, utc(0), utc(0)).size(), 2u);
  EXPECT_EQ(server.scalar(state_sql, app), "idle");
  // A receiver that gives up in the middle of a long stream: the stream is
  // stopped, the transaction rolled back, the session usable.
  const std::vector<int64_t> long_tag = {107};
  EXPECT_THROW(chronostore::fetch_tsdata_raw(*conn, long_tag, utc(0), utc(86399),
                                             [](std::span<const chronostore::RawRow>) {
                                               throw std::runtime_error("enough");
                                             }),
               std::runtime_error);
  EXPECT_EQ(server.scalar(state_sql, app), "idle");
  EXPECT_EQ(chronostore::fetch_tsdata_raw(*conn, long_tag, utc(0), utc(86399)).size(), 70000u);
}

// The raw table of the fixture's schema noisy sends a WARNING of two lines
// and a NOTICE, and refuses tag 999 after them.
TEST(Store, ServerNoticesReachTheHandlerOneLineEach) {
  REQUIRE_TEST_STORE(store);
  ::setenv("PGOPTIONS", "-c search_path=noisy", 1);
  auto conn = open(store);
  ::unsetenv("PGOPTIONS");
  std::vector<chronostore::Notice> notices;
  conn->set_notice_handler([&notices](const chronostore::Notice& n) { notices.push_back(n); });
  const std::string warning = "the data volume is nearly full (97 %) HINT: free some space";

  ::testing::internal::CaptureStderr();
  const auto rows = chronostore::fetch_tsdata_raw(*conn, std::vector<int64_t>{101}, utc(0), utc(1));
  std::string failure;
  try {
    chronostore::fetch_tsdata_raw(*conn, std::vector<int64_t>{101, 999}, utc(0), utc(1));
  } catch (const chronostore::StoreError& e) {
    failure = e.what();
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(rows.size(), 2u);
  ASSERT_EQ(notices.size(), 4u);
  for (std::size_t i : {0, 2}) {
    EXPECT_EQ(notices[i].severity, "WARNING");
    EXPECT_EQ(notices[i].message, warning);
    EXPECT_EQ(notices[i + 1].severity, "NOTICE");
    EXPECT_EQ(notices[i + 1].message, "reading the raw samples");
  }
  EXPECT_NE(failure.find("tag 999 is not to be read"), std::string::npos) << failure;
  EXPECT_EQ(failure.find("data volume"), std::string::npos) << failure;
}

// The fixture's role startup_warnings gets two WARNINGs while its session
// is being made. They wait for the handler and reach it as soon as it is
// set; none is written to stderr on the way.
TEST(Store, StartupNoticesWaitForTheHandler) {
  REQUIRE_TEST_STORE(store);
  const std::vector<std::string> warnings = {
      "invalid value for parameter \"default_text_search_config\": \"pg_catalog.no_such_config\"",
      "invalid value for parameter \"default_tablespace\": \"no\x1b[7mspace\" DETAIL: Tablespace "
      "\"no\x1b[7mspace\" does not exist.",
  };
  ::testing::internal::CaptureStderr();
  auto conn = chronostore::get_conn(store.host, store.port, "startup_warnings", "startup-warnings", store.dbname,
                                    false);
  std::vector<chronostore::Notice> notices;
  conn->set_notice_handler([&notices](const chronostore::Notice& n) { notices.push_back(n); });
  const std::size_t when_set = notices.size();
  const auto rows = chronostore::fetch_tsdata_raw(*conn, std::vector<int64_t>{101}, utc(0), utc(1));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(rows.size(), 2u);
  EXPECT_EQ(when_set, warnings.size());
  ASSERT_EQ(notices.size(), warnings.size());
  for (std::size_t i = 0; i < warnings.size(); ++i) {
    EXPECT_EQ(notices[i].severity, "WARNING");
    EXPECT_EQ(notices[i].message, warnings[i]);
  }

  // A session used without a handler writes them to stderr as libpq writes
  // notices, once, when it is first used.
  ::testing::internal::CaptureStderr();
  auto plain = chronostore::get_conn(store.host, store.port, "startup_warnings", "startup-warnings", store.dbname,
                                     true);
  const std::string before_use = ::testing::internal::GetCapturedStderr();
  ::testing::internal::CaptureStderr();
  chronostore::fetch_tsdata_raw(*plain, std::vector<int64_t>{101}, utc(0), utc(1));
  chronostore::fetch_tsdata_raw(*plain, std::vector<int64_t>{101}, utc(0), utc(1));
  const std::string on_use = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(before_use, "");
  EXPECT_EQ(on_use,
            "WARNING:  invalid value for parameter \"default_text_search_config\": \"pg_catalog.no_such_config\"\n"
            "WARNING:  invalid value for parameter \"default_tablespace\": \"no\x1b[7mspace\"\n"
            "DETAIL:  Tablespace \"no\x1b[7mspace\" does not exist.\n");
}

// What the server says while a session is being made that then fails goes
// with the error, never raw to stderr: a role whose settings warn before the
// server ends its session, and a server that lets the client in, warns and
// then does not answer within connect_timeout.
TEST(Store, NoticesOfASessionThatFailsGoWithTheError) {
  REQUIRE_TEST_STORE(store);
  loopback::WarnsThenFallsSilent silent("the title\x1b]0;owned\x07 changed");
  ASSERT_TRUE(silent.listening());
  const struct {
    std::string host;
    int64_t port;
    std::string user, password, warning, error;
  } cases[] = {
      {store.host, store.port, "warned_then_refused", "warned-then-refused",
       "invalid value for parameter \"default_tablespace\": \"no\x1b]0;owned\x07space\" DETAIL: Tablespace "
       "\"no\x1b]0;owned\x07space\" does not exist.",
       "FATAL:  could not access file \"loopsense_no_such_library\""},
      {"127.0.0.1", silent.port(), store.user, "", "the title\x1b]0;owned\x07 changed", "failed: timeout expired"},
  };
  for (const auto& c : cases) {
    std::optional<chronostore::StoreError> error;
    ::testing::internal::CaptureStderr();
    try {
      chronostore::get_conn(c.host, c.port, c.user, c.password, store.dbname, false, 2);
    } catch (const chronostore::StoreError& e) {
      error = e;
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.user << " at port " << c.port;
    ASSERT_TRUE(error) << c.user << " at port " << c.port << " connected";
    EXPECT_NE(std::string(error->what()).find(c.error), std::string::npos) << error->what();
    ASSERT_EQ(error->notices().size(), 1u) << error->what();
    EXPECT_EQ(error->notices()[0].severity, "WARNING");
    EXPECT_EQ(error->notices()[0].message, c.warning);
  }
}

// A host that takes the connection and never answers is passed over after
// connect_timeout, as libpq's blocking connect passes it over. The next host
// is tried with the same settings, libpq's defaults from the environment
// among them, and an error names every host tried.
TEST(Store, AHostThatNeverAnswersIsPassedOver) {
  REQUIRE_TEST_STORE(store);
  loopback::SilentListener silent("127.0.0.2", static_cast<uint16_t>(store.port));
  ASSERT_TRUE(silent.listening());
  const std::string hosts = "127.0.0.2," + store.host;
  const auto conn = chronostore::get_conn(hosts, store.port, store.user, "", store.dbname, false, 2);
  EXPECT_EQ(chronostore::fetch_tsdata_raw(*conn, std::vector<int64_t>{101}, utc(0), utc(1)).size(), 2u);

  const std::string port = std::to_string(store.port);
  const std::string second = "connection to server at \"" + store.host + "\", port " + port + " failed: ";
  const struct {
    std::string password, session_attrs, refusal;
  } refused[] = {
      {"not-the-password", "any", "FATAL:  password authentication failed for user \"" + store.user + "\""},
      {"", "standby", "server is not in hot standby mode"},
  };
  for (const auto& c : refused) {
    const PinnedEnv attrs("PGTARGETSESSIONATTRS", c.session_attrs.c_str());
    try {
      chronostore::get_conn(hosts, store.port, store.user, c.password, store.dbname, false, 2);
      ADD_FAILURE() << c.refusal << ": connected";
    } catch (const chronostore::StoreError& e) {
      EXPECT_EQ(std::string(e.what()),
                "cannot connect to the store at " + hosts + ":" + port + "/" + store.dbname +
                    ": connection to server at \"127.0.0.2\", port " + port + " failed: timeout expired " + second +
                    c.refusal);
    }
  }
}

TEST(Store, ClosedConnectionTestsFalseAndRefusesFetches) {
  REQUIRE_TEST_STORE(store);
  auto conn = open(store);
  ASSERT_TRUE(*conn);
  conn->close();
  EXPECT_FALSE(*conn);
  conn->close();
  const std::vector<int64_t> tags = {101};
  EXPECT_THROW(chronostore::fetch_tsdata_raw(*conn, tags, utc(0), utc(1)), chronostore::StoreError);
}

TEST(Store, FailedLoginNamesTheStoreButNotThePassword) {
  REQUIRE_TEST_STORE(store);
  const std::string secret = "not-the-password-42";
  try {
    chronostore::get_conn(store.host, store.port, store.user, secret, store.dbname, false);
    FAIL() << "a wrong password connected";
  } catch (const chronostore::StoreError& e) {
    const std::string msg = e.what();
    EXPECT_NE(msg.find(store.host + ":" + std::to_string(store.port) + "/" + store.dbname), std::string::npos)
        << msg;
    EXPECT_EQ(msg.find(secret), std::string::npos) << msg;
    EXPECT_EQ(msg.find('\n'), std::string::npos) << msg;
  }
  // Nobody listens on port 1.
  EXPECT_THROW(chronostore::get_conn("127.0.0.1", 1, "postgres", "", "nodb", false), chronostore::StoreError);
}

}  // namespace
