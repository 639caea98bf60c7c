// The aligned readers: on an in-memory stand-in for the row orders a server
// never produces, and end to end on the test store.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "log_capture.hpp"
#include "chronostore/datetime.hpp"
#include "loopsense/core/errors.hpp"
#include "loopsense/core/logging.hpp"
#include "loopsense/seriesfetch.hpp"
#include "store_env.hpp"
#include "store_standin.hpp"

using chronostore::DateTime;
using chronostore::RawRow;
using namespace loopsense;
using seriesfetch::AlignedPair;

namespace {

constexpr int64_t kBase = 1796083200;  // 2026-12-01 00:00:00 UTC
// Expected value for an empty cell; same_floats treats two NaNs at one position as equal, which a
// plain == never does.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Builds a naive time on the day of kBase. With TZ pinned to UTC by SetUp, at("00:00:00") is kBase
// itself and at("00:01:30") is kBase + 90.
DateTime at(const std::string& time_of_day) { return DateTime::parse("2026-12-01 " + time_of_day); }

// Seconds are offsets from kBase, so good(-1, ...) sits one second before a grid that starts at
// 00:00:00. has_quality is false, so the sample counts as good whatever the quality field holds.
RawRow good(int64_t second, int32_t tag, double value) { return RawRow{kBase + second, tag, value, 0, false}; }
// With has_quality set, the quality code decides. The cases below accept 0xC0 and 0xC3 and refuse
// 0x40, 0x80 and 0x00.
RawRow coded(int64_t second, int32_t tag, double value, int32_t quality) {
  return RawRow{kBase + second, tag, value, quality, true};
}

// Column c of the matrix, NaN cells as NaN.
std::vector<float> column(const AlignedPair& p, std::size_t c) {
  // Walks the rows of column c in order, so the result has one entry per grid time.
  std::vector<float> out;
  for (std::size_t r = 0; r < p.values.rows; ++r) out.push_back(p.values(r, c));
  return out;
}

::testing::AssertionResult same_floats(const std::vector<float>& got, const std::vector<float>& want) {
  // Sizes are checked first so the index loop never reads past either vector. After that, the
  // first differing position is named.
  if (got.size() != want.size())
    return ::testing::AssertionFailure() << "size " << got.size() << " != " << want.size();
  for (std::size_t i = 0; i < got.size(); ++i) {
    // NaN compares unequal to itself, so positions where both sides are NaN are let through. A NaN
    // on one side only still fails through the != below.
    const bool both_nan = std::isnan(got[i]) && std::isnan(want[i]);
    if (!both_nan && got[i] != want[i])
      return ::testing::AssertionFailure() << "at " << i << ": " << got[i] << " != " << want[i];
  }
  return ::testing::AssertionSuccess();
}

// Pins local time to UTC and captures the lines of "seriesfetch".
class Readers : public ::testing::Test {
 protected:
  // Naive times are read as local time. Fixing TZ to UTC0 and calling tzset makes the expected
  // epoch seconds independent of the machine's zone.
  void SetUp() override {
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
  }
  // Lines come out as "level|message\n", following the "%l|%v" pattern given to log_.
  std::string log() const { return log_.str(); }

  // Timing is read from store_.clock(), so durations in the slow-call line follow
  // store_.fetch_seconds and come out as exact figures such as 1500.0 ms.
  AlignedPair raw(const std::vector<int64_t>& tags, const std::string& start, const std::string& end) {
    return seriesfetch::fetch_tsdata_aligned_numpy(store_, tags, at(start), at(end), [this] { return store_.clock(); });
  }
  // Takes DateTime bounds, unlike raw, so tests can pass aware times and naive/aware pairs. The
  // value column defaults to avg_value.
  AlignedPair aggregated(const std::string& table, const std::vector<int64_t>& tags, const DateTime& start,
                         const DateTime& end, const std::string& column = "avg_value") {
    return seriesfetch::fetch_aggregated_tsdata_aligned_numpy(store_, table, column, tags, start, end,
                                                              [this] { return store_.clock(); });
  }

  // Each test sets the returned rows, batch size and fetch time here. The call counters show
  // whether a reader reached the store at all.
  StandInStore store_;
  // gtest builds a fresh fixture for each test, so log() holds just the "seriesfetch" lines of the
  // running test.
  test_support::LogCapture log_{get_logger("seriesfetch"), "%l|%v"};
};

// ---- raw reader ----------------------------------------------------------------

TEST_F(Readers, RawEmptyTagListIsTheEmptyPairWithoutAskingTheStore) {
  // With no tags the reader answers before querying: no rows, no columns, zero raw_calls and
  // nothing logged.
  const AlignedPair p = raw({}, "00:00:00", "00:00:10");
  EXPECT_TRUE(p.times.empty());
  EXPECT_EQ(p.values.rows, 0u);
  EXPECT_EQ(p.values.cols, 0u);
  EXPECT_EQ(store_.raw_calls, 0);
  EXPECT_EQ(log(), "");
}

TEST_F(Readers, RawGridIsEveryWholeSecondOfTheRange) {
  const struct {
    const char *start, *end;
    std::size_t rows;
  } cases[] = {
      {"00:00:00.9", "00:00:05.2", 6},
      {"00:00:03", "00:00:03", 1},
      {"00:00:04", "00:00:03", 0},
  };
  for (const auto& c : cases) {
    store_.raw_calls = 0;
    const AlignedPair p = raw({1, 2, 3}, c.start, c.end);
    EXPECT_EQ(p.times.size(), c.rows) << c.start;
    EXPECT_EQ(p.values.rows, c.rows);
    EXPECT_EQ(p.values.cols, 3u);
    EXPECT_EQ(store_.raw_calls, 1) << "the store is asked even for an empty grid";
    if (!p.times.empty()) {
      // The first grid time equals the start's epoch_seconds(). Six rows from .9 to 5.2 show the
      // fraction is dropped, not rounded up, which would leave five.
      EXPECT_EQ(p.times.front(), DateTime::parse(std::string("2026-12-01 ") + c.start).epoch_seconds());
    }
    for (std::size_t i = 1; i < p.times.size(); ++i) EXPECT_EQ(p.times[i], p.times[i - 1] + 1);
  }
}

TEST_F(Readers, RawKeepsOnlyGoodSamplesOfAskedTagsOnTheGrid) {
  store_.raw = {
      good(0, 7, 1.5),                 // no quality code: good
      coded(1, 7, 2.5, 0xC0),          // good
      coded(2, 7, 3.5, 0xC3),          // good, low bits set
      coded(3, 7, 4.5, 0x40),          // uncertain
      coded(4, 7, 5.5, 0x80),          // not good either
      coded(5, 7, 6.5, 0x00),          // bad
      good(6, 7, std::nan("")),        // good, but no value
      good(-1, 7, 9.0),                // before the grid
      good(8, 7, 9.0),                 // after the grid
      good(2, 8, 9.0),                 // a tag nobody asked for
  };
  // The grid is seconds 0 to 7, eight rows. Only the three good rows fill cells, and second 7 has
  // no row at all. Rows at -1, at 8 and of tag 8 are dropped without error.
  const AlignedPair p = raw({7}, "00:00:00", "00:00:07");
  EXPECT_TRUE(same_floats(column(p, 0), {1.5f, 2.5f, 3.5f, kNaN, kNaN, kNaN, kNaN, kNaN}));
}

TEST_F(Readers, RawColumnsFollowTheCallersTagOrder) {
  store_.raw = {good(0, 101, 1), good(1, 101, 2), good(0, 103, 30), good(1, 103, 31)};
  // Tag 999 has no rows, so its column is all NaN but keeps its place between 103 and 101.
  const AlignedPair p = raw({103, 999, 101}, "00:00:00", "00:00:01");
  EXPECT_TRUE(same_floats(column(p, 0), {30, 31}));
  EXPECT_TRUE(same_floats(column(p, 1), {kNaN, kNaN}));
  EXPECT_TRUE(same_floats(column(p, 2), {1, 2}));
}

TEST_F(Readers, RawTagListedTwiceFillsBothColumns) {
  store_.raw = {good(0, 7, 1), good(2, 7, 3)};
  // Tag 7 sits at columns 0 and 2, and both get every one of its samples; tag 5 gets none.
  const AlignedPair p = raw({7, 5, 7}, "00:00:00", "00:00:02");
  EXPECT_TRUE(same_floats(column(p, 0), {1, kNaN, 3}));
  EXPECT_TRUE(same_floats(column(p, 1), {kNaN, kNaN, kNaN}));
  EXPECT_TRUE(same_floats(column(p, 2), {1, kNaN, 3}));
}

TEST_F(Readers, RawRowsFindTheirColumnWhateverTheOrder) {
  // Tags interleaved, descending and split across batches: each row still
  // lands in its own tag's column.
  store_.raw = {good(0, 2, 20), good(0, 1, 10), good(1, 2, 21), good(2, 1, 12), good(1, 1, 11), good(2, 2, 22)};
  // Six rows with batch_rows at 4 arrive over more than one batch. The column lookup therefore
  // cannot rely on one tag's rows staying together or on any order.
  store_.batch_rows = 4;
  const AlignedPair p = raw({1, 2}, "00:00:00", "00:00:02");
  EXPECT_TRUE(same_floats(column(p, 0), {10, 11, 12}));
  EXPECT_TRUE(same_floats(column(p, 1), {20, 21, 22}));
}

TEST_F(Readers, RawLaterSampleOfTheSameSecondStays) {
  // Both rows hit second 1 of tag 1. The expected 6 shows the later row overwrites the earlier,
  // while second 0 stays NaN.
  store_.raw = {good(1, 1, 5), good(1, 1, 6)};
  EXPECT_TRUE(same_floats(column(raw({1}, "00:00:00", "00:00:01"), 0), {kNaN, 6}));
}

TEST_F(Readers, RawSlowCallLineSplitsStoreAndArrayTime) {
  // A six-second, two-tag grid gives "seconds: 6" and "points: 12". fetch_seconds 1.5 appears as
  // 1500.0 ms, all in the store, with 0.0 ms building the array.
  store_.raw = {good(0, 1, 1)};
  store_.fetch_seconds = 1.5;
  raw({1, 2}, "00:00:00", "00:00:05");
  EXPECT_EQ(log(),
            "info|[fetch_tsdata_aligned_numpy] | total: 1500.0 ms | SQL: 1500.0 ms | numpy: 0.0 ms | tags: 2 | "
            "seconds: 6 | points: 12\n");
}

// The line needs both more than 1000 ms and at least one good row. Exactly 1.0 s stays silent, and
// so does 5.0 s with no rows or only a refused quality code.
TEST_F(Readers, RawNoSlowCallLineAtOneSecondOrWithoutGoodRows) {
  const struct {
    double seconds;
    std::vector<RawRow> rows;
  } cases[] = {
      {1.0, {good(0, 1, 1)}},          // exactly 1000 ms
      {5.0, {}},                       // nothing came back
      {5.0, {coded(0, 1, 1, 0x40)}},   // nothing good came back
  };
  for (const auto& c : cases) {
    store_.fetch_seconds = c.seconds;
    store_.raw = c.rows;
    const AlignedPair p = raw({1}, "00:00:00", "00:00:02");
    EXPECT_EQ(p.values.rows, 3u);
    // Only the first case has a good row, so only its second 0 holds 1; the others come back all
    // NaN.
    EXPECT_TRUE(same_floats(column(p, 0), {c.rows.empty() || c.rows[0].has_quality ? kNaN : 1.0f, kNaN, kNaN}));
  }
  EXPECT_EQ(log(), "");
}

// ---- aggregated reader ------------------------------------------------------------

chronostore::AggregatedRow agg(int64_t second, int32_t tag, double value) { return {kBase + second, tag, value}; }

// These guards run before the store. An empty tag list logs a warning; a start after end logs an
// error naming both times. Neither reaches the store.
TEST_F(Readers, AggregatedGuardsAnswerWithTheEmptyPair) {
  AlignedPair p = aggregated("tsdata_minutely", {}, at("00:00:00"), at("00:10:00"));
  EXPECT_TRUE(p.times.empty());
  EXPECT_EQ(p.values.cols, 0u);
  p = aggregated("tsdata_minutely", {1, 2, 3}, at("00:00:01"), at("00:00:00"));
  EXPECT_TRUE(p.times.empty());
  EXPECT_EQ(p.values.rows, 0u);
  EXPECT_EQ(p.values.cols, 0u);
  // Aware times are compared as instants, so 08:00:00.5+08:00 after 07:00:00+08:00 is refused. Its
  // logged text keeps the fraction to six digits and the offset.
  aggregated("tsdata_minutely", {1}, DateTime::parse("2026-12-01 08:00:00.5+08:00"),
             DateTime::parse("2026-12-01 07:00:00+08:00"));
  EXPECT_EQ(store_.aggregated_calls, 0);
  EXPECT_EQ(log(),
            "warning|tag_ids 为空\n"
            "error|start(2026-12-01 00:00:01) > end(2026-12-01 00:00:00)\n"
            "error|start(2026-12-01 08:00:00.500000+08:00) > end(2026-12-01 07:00:00+08:00)\n");
  // Equal ends go on.
  EXPECT_EQ(aggregated("tsdata_minutely", {1}, at("00:00:00"), at("00:00:00")).times.size(), 1u);
  // A naive and an aware end cannot be compared.
  EXPECT_THROW(aggregated("tsdata_minutely", {1}, at("00:00:00"), DateTime::parse("2026-12-01 00:00:00Z")),
               TypeError);
}

// Each table sets the step: minutely 60, hourly 3600, daily 86400, with or without "public.". A
// start of 00:00:30Z drops to kBase, and an end three steps later gives four grid times.
TEST_F(Readers, AggregatedGridFollowsTheTablesStep) {
  const struct {
    const char* table;
    int64_t step;
  } cases[] = {{"tsdata_minutely", 60}, {"tsdata_hourly", 3600}, {"public.tsdata_daily", 86400},
               {"public.tsdata_minutely", 60}};
  for (const auto& c : cases) {
    const AlignedPair p =
        aggregated(c.table, {1}, DateTime::parse("2026-12-01 00:00:30Z"), DateTime::from_epoch_seconds(kBase + 3 * c.step));
    ASSERT_EQ(p.times.size(), 4u) << c.table;
    EXPECT_EQ(p.times[0], kBase);
    EXPECT_EQ(p.times[3], kBase + 3 * c.step);
    EXPECT_EQ(store_.last_table, c.table) << "the store gets the table as given";
  }
}

TEST_F(Readers, AggregatedRowsLandOnTheGridPointAtOrBeforeThem) {
  // Each row lands on the grid point at or before its time: second 90 goes to minute 1 and 600 to
  // minute 10. Second -1 lies before the grid and 660 after its end at 600, so both vanish; tag
  // 2's row fills cell (0, 1).
  store_.aggregated = {agg(90, 1, 1.5), agg(-1, 1, 9), agg(600, 1, 10.25), agg(660, 1, 99), agg(0, 2, 7)};
  const AlignedPair p = aggregated("tsdata_minutely", {1, 2}, at("00:00:00"), at("00:10:00"));
  ASSERT_EQ(p.times.size(), 11u);
  std::vector<float> want(11, kNaN);
  want[1] = 1.5f;
  want[10] = 10.25f;
  EXPECT_TRUE(same_floats(column(p, 0), want));
  EXPECT_EQ(p.values(0, 1), 7.0f);
}

TEST_F(Readers, AggregatedDropsOnGridRowsOfTagsNobodyAskedFor) {
  // Such a row would otherwise lose the whole fetch.
  store_.aggregated = {agg(0, 1, 1), agg(60, 42, 5), agg(120, 1, 3)};
  const AlignedPair p = aggregated("tsdata_minutely", {1}, at("00:00:00"), at("00:02:00"));
  EXPECT_TRUE(same_floats(column(p, 0), {1, kNaN, 3}));
}

// Rows come in neither time nor tag order, and tag 2 is asked twice; each column still gets its
// own tag's values.
TEST_F(Readers, AggregatedDuplicatesAndUnorderedRows) {
  store_.aggregated = {agg(60, 2, 21), agg(0, 1, 10), agg(0, 2, 20), agg(60, 1, 11)};
  const AlignedPair p = aggregated("tsdata_minutely", {2, 1, 2}, at("00:00:00"), at("00:01:00"));
  EXPECT_TRUE(same_floats(column(p, 0), {20, 21}));
  EXPECT_TRUE(same_floats(column(p, 1), {10, 11}));
  EXPECT_TRUE(same_floats(column(p, 2), {20, 21}));
}

// Each case must throw ValueError whose text starts with the refused argument's name. The cases
// cover unknown tables, appended statements, quoted or doubly qualified names, and the bare column
// name value.
TEST_F(Readers, AggregatedRefusesUnknownOrHostileNamesBeforeTheStore) {
  const struct {
    const char* table;
    const char* column;
    const char* names;
  } cases[] = {
      {"tsdata_weekly", "avg_value", "table"},
      {"tsdata_raw; drop table x", "avg_value", "table"},
      {"\"tsdata_minutely\"", "avg_value", "table"},
      {"public.public.tsdata_minutely", "avg_value", "table"},
      {"tsdata_minutely", "avg_value; drop table x", "value_column"},
      {"tsdata_minutely", "\"avg_value\"", "value_column"},
      {"tsdata_minutely", "value", "value_column"},
  };
  for (const auto& c : cases) {
    try {
      aggregated(c.table, {1}, at("00:00:00"), at("00:10:00"), c.column);
      ADD_FAILURE() << c.table << " / " << c.column << " was accepted";
    } catch (const ValueError& e) {
      // rfind with position 0 can only match at the start, so this is a prefix test on the
      // message.
      EXPECT_EQ(std::string(e.what()).rfind(c.names, 0), 0u) << e.what();
    }
  }
  EXPECT_EQ(store_.aggregated_calls, 0);
}

TEST_F(Readers, AggregatedSlowCallLineEvenWithoutRows) {
  // Unlike the raw line, this one is logged with no rows at all. 00:00 to 05:00 hourly gives six
  // steps; three tags make 18 points, and 2.25 s is 2250.0 ms.
  store_.fetch_seconds = 2.25;
  const AlignedPair p = aggregated("tsdata_hourly", {1, 2, 3}, at("00:00:00"), at("05:00:00"));
  EXPECT_EQ(p.values.rows, 6u);
  EXPECT_EQ(log(),
            "info|[fetch_aggregated_tsdata_aligned_numpy] | total: 2250.0 ms | SQL: 2250.0 ms | numpy: 0.0 ms | "
            "tags: 3 | steps: 6 | points: 18\n");
}

// ---- grid shape, known before the store is asked --------------------------------

TEST_F(Readers, GridShapeIsTheShapeTheReaderLaysOut) {
  // Hourly 00:30 to 05:10 spans hours 0 to 5, six times, and minutely 00:00:59 to 00:02:00 spans
  // minutes 0 to 2, three times. A reversed raw range keeps its column count, while a reversed
  // aggregated range gives 0 by 0.
  const struct {
    const char* table;  // nullptr: the raw reader
    std::vector<int64_t> tags;
    const char* start;
    const char* end;
    uint64_t times, columns;
  } cases[] = {
      {nullptr, {1, 2}, "00:00:00", "00:00:09", 10, 2},
      {nullptr, {1, 1, 1}, "00:00:05.9", "00:00:05.1", 1, 3},
      {nullptr, {1}, "00:00:05", "00:00:04", 0, 1},
      {nullptr, {}, "00:00:00", "00:00:09", 0, 0},
      {"tsdata_hourly", {1, 2, 3}, "00:30:00", "05:10:00", 6, 3},
      {"public.tsdata_minutely", {7}, "00:00:59", "00:02:00", 3, 1},
      {"tsdata_daily", {7, 8}, "00:00:00", "23:59:59", 1, 2},
      {"tsdata_minutely", {7}, "00:02:00", "00:01:59", 0, 0},
      {"tsdata_minutely", {}, "00:00:00", "00:02:00", 0, 0},
  };
  for (const auto& c : cases) {
    const DateTime start = at(c.start), end = at(c.end);
    const seriesfetch::GridShape shape = c.table ? seriesfetch::aggregated_grid_shape(c.table, c.tags, start, end)
                                                 : seriesfetch::raw_grid_shape(c.tags, start, end);
    const AlignedPair p = c.table ? aggregated(c.table, c.tags, start, end) : raw(c.tags, c.start, c.end);
    const std::string what = std::string(c.table ? c.table : "raw") + " " + c.start + " .. " + c.end;
    EXPECT_EQ(shape.times, c.times) << what;
    EXPECT_EQ(shape.columns, c.columns) << what;
    EXPECT_EQ(shape.cells(), c.times * c.columns) << what;
    EXPECT_EQ(p.times.size() * p.values.cols, shape.cells()) << what;
    // Columns are compared only where the grid has times; for an empty grid only the zero cell
    // count above is pinned.
    if (shape.times > 0) {
      EXPECT_EQ(p.values.cols, shape.columns) << what;
    }
  }
}

TEST_F(Readers, GridShapeOfRangesNoReaderCouldHold) {
  // Every minute of the years 1 to 9999, and every second of them.
  const DateTime first = DateTime::parse("0001-01-01 00:00:00"), last = DateTime::parse("9999-12-31 00:00:00");
  // Minute steps over the whole span give 5258963521 cells for one tag. The raw grid gives two
  // columns of 315537811201 seconds each.
  EXPECT_EQ(seriesfetch::aggregated_grid_shape("tsdata_minutely", {1}, first, last).cells(), 5258963521u);
  EXPECT_EQ(seriesfetch::raw_grid_shape({1, 2}, first, last).cells(), 2u * 315537811201u);
  // 2^40 times 2^30 is 2^70, beyond uint64_t. cells() answers with the largest uint64_t value
  // instead of a wrapped product.
  EXPECT_EQ((seriesfetch::GridShape{uint64_t{1} << 40, uint64_t{1} << 30}).cells(),
            std::numeric_limits<uint64_t>::max());
  // Refused as the reader refuses them, before anything else.
  EXPECT_THROW(seriesfetch::aggregated_grid_shape("tsdata_raw", {1}, first, last), ValueError);
  EXPECT_THROW(seriesfetch::aggregated_grid_shape("tsdata_daily", {1}, first, DateTime::parse("9999-12-31 00:00:00Z")),
               TypeError);
  // Neither shape function, refused or not, queried the store.
  EXPECT_EQ(store_.raw_calls + store_.aggregated_calls, 0);
}

// ---- against the test store ---------------------------------------------------------

TEST_F(Readers, RawAndAggregatedFromTheTestStore) {
  // The macro yields s with the test store's host, port, user and dbname.
  REQUIRE_TEST_STORE(s);
  auto conn = chronostore::get_conn(s.host, s.port, s.user, "", s.dbname, false);
  // Tag 999 holds nothing and must stay an all-NaN column, in third place as asked.
  const AlignedPair p = seriesfetch::fetch_tsdata_aligned_numpy(*conn, {102, 101, 999, 105}, at("00:00:00"),
                                                                at("00:00:20"));
  ASSERT_EQ(p.times.size(), 21u);
  EXPECT_EQ(p.times[0], kBase);
  for (std::size_t s2 = 0; s2 <= 20; ++s2) {
    // The test store has no good sample of tag 102 at seconds divisible by 15 or 10, or at second
    // 7. Every other value is tag times 1000 plus the second.
    const bool bad102 = s2 % 15 == 0 || s2 % 10 == 0 || s2 == 7;
    if (bad102) {
      EXPECT_TRUE(std::isnan(p.values(s2, 0))) << s2;
    } else {
      EXPECT_EQ(p.values(s2, 0), 102000.0f + static_cast<float>(s2)) << s2;
    }
    EXPECT_EQ(p.values(s2, 1), 101000.0f + static_cast<float>(s2));
    EXPECT_TRUE(std::isnan(p.values(s2, 2)));
    // Tag 105 has samples only in the first ten seconds.
    if (s2 < 10) {
      EXPECT_EQ(p.values(s2, 3), 105000.0f + static_cast<float>(s2));  // 0.5 s past: its second
    } else {
      EXPECT_TRUE(std::isnan(p.values(s2, 3)));
    }
  }

  // With max_value, tag 103's maximum in minute r is 103055 + 60r and tag 101's is 101059 + 60r.
  // An end of 00:09:59 still falls in minute 9, giving ten rows.
  const AlignedPair m =
      seriesfetch::fetch_aggregated_tsdata_aligned_numpy(*conn, "tsdata_minutely", "max_value", {103, 101},
                                                         at("00:00:00"), at("00:09:59"));
  ASSERT_EQ(m.times.size(), 10u);
  for (std::size_t r = 0; r < 10; ++r) {
    EXPECT_EQ(m.values(r, 0), 103055.0f + 60.0f * static_cast<float>(r));
    EXPECT_EQ(m.values(r, 1), 101059.0f + 60.0f * static_cast<float>(r));
  }
}

}  // namespace
