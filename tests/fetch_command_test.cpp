// `loopsense fetch` as users run it, against the test store.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "loopsense/core/json.hpp"
#include "loopsense/core/value.hpp"
#include "loopback_servers.hpp"
#include "test_support.hpp"
#include "store_env.hpp"

namespace fs = std::filesystem;

namespace {

using Outcome = test_support::CommandOutcome;
using test_support::slurp;

class FetchCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("fetch_command_test_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void config(const std::string& text) {
    const fs::path p = dir_ / "config.ini";
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
  }
  void config_for(const store_env::Settings& s) {
    config("[TSDBConnection]\nhost = " + s.host + "\nport = " + std::to_string(s.port) + "\nuser = " + s.user +
           "\ndbname = " + s.dbname + "\n");
  }

  // Runs `loopsense fetch --config DIR ARGS` with local time pinned to UTC
  // and the environment variables `env` ("NAME=value ..."). (`timeout` only
  // ends a fetch that would wait for ever.)
  Outcome fetch(const std::string& args, const std::string& env = "") {
    return test_support::run_captured("TZ=UTC " + env + " timeout 120 '" LOOPSENSE_BINARY_DIR
                                      "/loopsense' fetch --config '" + dir_.string() + "' " + args,
                                      dir_);
  }

  fs::path dir_;
};

TEST_F(FetchCommand, RawSamplesAsJson) {
  REQUIRE_TEST_STORE(s);
  config_for(s);
  const Outcome r = fetch("--tags 102,101,102 --start '2026-12-01 00:00:06' --end '2026-12-01 00:00:08'");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(nlohmann::json::parse(r.out), nlohmann::json::parse(R"({
    "times": [1796083206, 1796083207, 1796083208],
    "tag_ids": [102, 101, 102],
    "values": [[102006, 101006, 102006], [null, 101007, null], [102008, 101008, 102008]]})"));
}

TEST_F(FetchCommand, AggregatesAsCsvToAFile) {
  REQUIRE_TEST_STORE(s);
  config_for(s);
  const fs::path out = dir_ / "minutes.csv";
  const Outcome r = fetch("--tags 103,101 --start '2026-12-01 00:00:30' --end '2026-12-01 00:02:00' "
                          "--table public.tsdata_minutely --column first_value --csv --out '" + out.string() + "'");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(slurp(out),
            "time,103,101\n"
            "1796083200,103000,101000\n"
            "1796083260,103060,101060\n"
            "1796083320,103120,101120\n");
  // Raw samples in CSV: an empty cell where no good sample arrived.
  const Outcome raw = fetch("--tags 102 --start '2026-12-01 08:00:09+08:00' --end '2026-12-01 08:00:10+08:00' --csv");
  EXPECT_EQ(raw.out, "time,102\n1796083209,102009\n1796083210,\n");
}

// A column of another type than the reader decodes is named, never misread:
// an aggregate column (the fixture's schema odd_types, where avg_value is
// real), and a raw time_stamp without time zone (the schema raw_naive_time)
// read in a session whose time zone is not UTC, which would otherwise give a
// grid of nulls or of shifted times.
TEST_F(FetchCommand, ColumnOfAnotherTypeIsOneLine) {
  REQUIRE_TEST_STORE(s);
  config_for(s);
  const struct {
    std::string args, env, message;
  } cases[] = {
      {"--tags 101 --start '2026-12-01 00:00:00' --end '2026-12-01 01:00:00' --table tsdata_hourly",
       "PGOPTIONS='-c search_path=odd_types'", "tsdata_hourly.avg_value is real in the store, not double precision"},
      {"--tags 101 --start '2026-12-01 00:00:00' --end '2026-12-01 00:00:09'",
       "PGOPTIONS='-c search_path=raw_naive_time -c TimeZone=Asia/Shanghai'",
       "tsdata_raw.time_stamp is timestamp without time zone in the store, not timestamp with time zone"},
  };
  for (const auto& c : cases) {
    const Outcome r = fetch(c.args, c.env);
    EXPECT_EQ(r.code, 2) << c.args;
    EXPECT_EQ(r.out, "") << c.args;
    EXPECT_EQ(r.err, "loopsense: the store at " + s.host + ":" + std::to_string(s.port) + "/" + s.dbname +
                         " failed: " + c.message + "\n");
  }
}

// Infinite values stay apart from missing ones, in both formats alike.
TEST_F(FetchCommand, InfiniteIsNotMissing) {
  REQUIRE_TEST_STORE(s);
  config_for(s);
  // Tag 108 holds +inf, -inf, NaN, nothing and 1.25 at seconds 0 to 4.
  const std::string range = "--tags 108,101 --start '2026-12-01 00:00:00' --end '2026-12-01 00:00:04'";
  const Outcome json = fetch(range);
  ASSERT_EQ(json.code, 0) << json.err;
  EXPECT_EQ(json.out,
            "{\"times\": [1796083200,1796083201,1796083202,1796083203,1796083204],\n\"tag_ids\": [108,101],\n"
            "\"values\": [\n[Infinity,101000],\n[-Infinity,101001],\n[null,101002],\n[null,101003],\n"
            "[1.25,101004]]}\n");
  // The program's own reader takes it back.
  const loopsense::Value back = loopsense::parse_json(json.out);
  const loopsense::List& rows = back.dict().get("values").list();
  EXPECT_EQ(rows[0].float_array()[0], std::numeric_limits<double>::infinity());
  EXPECT_EQ(rows[1].float_array()[0], -std::numeric_limits<double>::infinity());

  const Outcome csv = fetch(range + " --csv");
  ASSERT_EQ(csv.code, 0) << csv.err;
  EXPECT_EQ(csv.out,
            "time,108,101\n1796083200,inf,101000\n1796083201,-inf,101001\n1796083202,,101002\n"
            "1796083203,,101003\n1796083204,1.25,101004\n");
}

// Output far longer than one written piece, to stdout and to a file: every
// row whole and in order.
TEST_F(FetchCommand, LongOutputComesWholeInBothFormats) {
  REQUIRE_TEST_STORE(s);
  config_for(s);
  // Tag 107 holds the value s at every second s of 0..69999.
  const std::string range = "--tags 107,107 --start '2026-12-01 00:00:00' --end '2026-12-01 19:26:39'";
  const Outcome csv = fetch(range + " --csv");
  ASSERT_EQ(csv.code, 0) << csv.err;
  std::string want = "time,107,107\n";
  for (int64_t t = 0; t < 70000; ++t) {
    const std::string v = std::to_string(t);
    want += std::to_string(1796083200 + t) + "," + v + "," + v + "\n";
  }
  EXPECT_TRUE(csv.out == want) << "CSV of " << csv.out.size() << " bytes differs from the " << want.size()
                               << " expected";

  const fs::path out = dir_ / "day.json";
  const Outcome json = fetch(range + " --out '" + out.string() + "'");
  ASSERT_EQ(json.code, 0) << json.err;
  const nlohmann::json doc = nlohmann::json::parse(slurp(out));
  ASSERT_EQ(doc["times"].size(), 70000u);
  ASSERT_EQ(doc["values"].size(), 70000u);
  for (std::size_t t = 0; t < 70000; ++t) {
    ASSERT_EQ(doc["times"][t], 1796083200 + static_cast<int64_t>(t));
    ASSERT_EQ(doc["values"][t], nlohmann::json::array({t, t}));
  }
}

// A grid too large to hold is refused from the arguments alone: the store
// (here nobody listens) is never asked.
TEST_F(FetchCommand, GridAboveTheCellLimitIsRefusedBeforeTheStore) {
  config("[TSDBConnection]\nhost = 127.0.0.1\nport = 1\ndbname = plant\n");
  const std::string advice =
      " allowed (in memory 4 bytes a cell and 8 a time): fetch fewer tags or a shorter range, or raise the limit "
      "with --max-cells\n";
  const struct {
    std::string args;
    std::string message;
  } cases[] = {
      {"--tags 1 --start 0001-01-01 --end 9999-12-31 --table tsdata_minutely",
       "the grid of 5258963521 times x 1 tags is 5258963521 cells, more than the 100000000" + advice},
      {"--tags 1,2,3,4 --start 2026-01-01 --end '2026-12-31 23:59:59'",
       "the grid of 31536000 times x 4 tags is 126144000 cells, more than the 100000000" + advice},
      {"--tags 1 --start '2026-12-01 00:00:00' --end '2026-12-01 00:00:10' --max-cells 10",
       "the grid of 11 times x 1 tags is 11 cells, more than the 10" + advice},
      {"--tags 1,2 --start '2026-12-01 00:00' --end '2026-12-01 02:00' --table tsdata_hourly --max-cells 5",
       "the grid of 3 times x 2 tags is 6 cells, more than the 5" + advice},
      {"--tags 1 --start 2026-12-01 --end 2026-12-02 --max-cells 0", "--max-cells: needs a whole number from 1 up\n"},
      {"--tags 1 --start 2026-12-01 --end 2026-12-02 --max-cells -3", "--max-cells: needs a whole number from 1 up\n"},
      {"--tags 1 --start 2026-12-01 --end 2026-12-02 --max-cells 18446744073709551616",
       "--max-cells: out of range (at most 18446744073709551615)\n"},
  };
  for (const auto& c : cases) {
    const Outcome r = fetch(c.args);
    EXPECT_EQ(r.code, 2) << c.args;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, r.err.find("usage:")), "loopsense: " + c.message) << c.args;
  }
}

TEST_F(FetchCommand, GridAtTheCellLimitIsFetched) {
  REQUIRE_TEST_STORE(s);
  config_for(s);
  const Outcome r =
      fetch("--tags 101,104 --start '2026-12-01 00:00:00' --end '2026-12-01 00:00:04' --csv --max-cells 10");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "time,101,104\n1796083200,101000,104000\n1796083201,101001,104001\n1796083202,101002,104002\n"
            "1796083203,101003,104003\n1796083204,101004,104004\n");
}

// A listener that takes the connection and never answers: the wait ends
// after connect_timeout seconds with the usual line.
TEST_F(FetchCommand, SilentServerEndsAfterTheConnectTimeout) {
  const loopback::SilentListener listener("127.0.0.1");
  ASSERT_TRUE(listener.listening());
  const std::string port = std::to_string(listener.port());
  config("[TSDBConnection]\nhost = 127.0.0.1\nport = " + port + "\ndbname = plant\nconnect_timeout = 2\n");
  const Outcome r = fetch("--tags 101 --start 2026-12-01 --end 2026-12-02");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("loopsense: cannot reach the store at 127.0.0.1:" + port + "/plant: ", 0), 0u) << r.err;
  EXPECT_TRUE(r.err.ends_with(" failed: timeout expired\n")) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

// With a host before the store that takes the connection and never
// answers, the fetch goes on to the store after connect_timeout. (Its
// address is not the store tests' silent host, so that both may run at once.)
TEST_F(FetchCommand, AHostThatNeverAnswersIsPassedOver) {
  REQUIRE_TEST_STORE(s);
  const loopback::SilentListener listener("127.0.0.3", static_cast<uint16_t>(s.port));
  ASSERT_TRUE(listener.listening());
  config("[TSDBConnection]\nhost = 127.0.0.3," + s.host + "\nport = " + std::to_string(s.port) + "\nuser = " +
         s.user + "\ndbname = " + s.dbname + "\nconnect_timeout = 2\n");
  const Outcome r = fetch("--tags 101 --start '2026-12-01 00:00:00' --end '2026-12-01 00:00:01' --csv");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "time,101\n1796083200,101000\n1796083201,101001\n");
  EXPECT_EQ(r.err, "");
}

// What the server says before a connection fails is a warning line of its
// own, escaped, before the error line: a role whose settings warn before the
// server ends its session, and a server that lets the client in, warns and
// then never answers.
TEST_F(FetchCommand, NoticesOfAFailedConnectionAreWarningLinesBeforeTheError) {
  REQUIRE_TEST_STORE(s);
  const loopback::WarnsThenFallsSilent silent("the title\x1b]0;owned\x07 changed");
  ASSERT_TRUE(silent.listening());
  const std::string store = s.host + ":" + std::to_string(s.port) + "/" + s.dbname;
  const std::string silent_one = "127.0.0.1:" + std::to_string(silent.port()) + "/plant";
  const struct {
    std::string settings, warning, error;
  } cases[] = {
      {"host = " + s.host + "\nport = " + std::to_string(s.port) +
           "\nuser = warned_then_refused\npassword = warned-then-refused\ndbname = " + s.dbname,
       "invalid value for parameter \"default_tablespace\": \"no\\x1b]0;owned\\x07space\" DETAIL: Tablespace "
       "\"no\\x1b]0;owned\\x07space\" does not exist.",
       "loopsense: cannot reach the store at " + store + ": connection to server at \"" + s.host + "\", port " +
           std::to_string(s.port) + " failed: FATAL:  could not access file \"loopsense_no_such_library\""},
      {"host = 127.0.0.1\nport = " + std::to_string(silent.port()) + "\ndbname = plant\nconnect_timeout = 2",
       "the title\\x1b]0;owned\\x07 changed",
       "loopsense: cannot reach the store at " + silent_one + ": connection to server at \"127.0.0.1\", port " +
           std::to_string(silent.port()) + " failed: timeout expired"},
  };
  for (const auto& c : cases) {
    config("[TSDBConnection]\n" + c.settings + "\n");
    const Outcome r = fetch("--tags 101 --start 2026-12-01 --end 2026-12-02");
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    const std::string warning = "loopsense: warning: WARNING from the store: " + c.warning + "\n";
    EXPECT_EQ(r.err.substr(0, warning.size()), warning) << r.err;
    EXPECT_EQ(r.err.find(c.error, warning.size()), warning.size()) << r.err;
    EXPECT_EQ(r.err.find('\n', warning.size()), r.err.size() - 1) << r.err;
  }
}

// The server's notices (the fixture's schema noisy: a WARNING of two lines,
// a NOTICE, and tag 999 refused after them) are warning lines of their own,
// never raw and never on the error line.
TEST_F(FetchCommand, ServerNoticesAreWarningLinesApartFromTheError) {
  REQUIRE_TEST_STORE(s);
  config_for(s);
  const std::string warning =
      "loopsense: warning: WARNING from the store: the data volume is nearly full (97 %) HINT: free some space\n";
  const std::string range = " --start '2026-12-01 00:00:00' --end '2026-12-01 00:00:01' --csv";
  const std::string env = "PGOPTIONS='-c search_path=noisy'";

  const Outcome ok = fetch("--tags 101" + range, env);
  EXPECT_EQ(ok.code, 0);
  EXPECT_EQ(ok.out, "time,101\n1796083200,101000\n1796083201,101001\n");
  EXPECT_EQ(ok.err, warning);

  const Outcome failed = fetch("--tags 101,999" + range, env);
  EXPECT_EQ(failed.code, 2);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err.rfind(warning + "loopsense: the store at " + s.host + ":" + std::to_string(s.port) + "/" +
                                 s.dbname + " failed: ERROR:  tag 999 is not to be read",
                             0),
            0u)
      << failed.err;
  EXPECT_EQ(failed.last_err_line().find("data volume"), std::string::npos) << failed.err;
}

// The fixture's role startup_warnings gets two WARNINGs while its session
// is being made, the second with an escape character in it: warning lines of
// their own, escaped, and the fetch goes on.
TEST_F(FetchCommand, StartupWarningsOfTheStoreAreWarningLines) {
  REQUIRE_TEST_STORE(s);
  config("[TSDBConnection]\nhost = " + s.host + "\nport = " + std::to_string(s.port) +
         "\nuser = startup_warnings\npassword = startup-warnings\ndbname = " + s.dbname + "\n");
  const Outcome r = fetch("--tags 101 --start '2026-12-01 00:00:00' --end '2026-12-01 00:00:01' --csv");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "time,101\n1796083200,101000\n1796083201,101001\n");
  EXPECT_EQ(r.err,
            "loopsense: warning: WARNING from the store: invalid value for parameter \"default_text_search_config\": "
            "\"pg_catalog.no_such_config\"\n"
            "loopsense: warning: WARNING from the store: invalid value for parameter \"default_tablespace\": "
            "\"no\\x1b[7mspace\" DETAIL: Tablespace \"no\\x1b[7mspace\" does not exist.\n");
}

TEST_F(FetchCommand, BadInputIsOneLineAndExitCodeTwo) {
  REQUIRE_TEST_STORE(s);
  config_for(s);
  const struct {
    std::string args;
    std::string message;
  } cases[] = {
      {"--tags 101,,102 --start 2026-12-01 --end 2026-12-02", "loopsense: --tags: '' is not a tag id"},
      {"--tags 101 --start '2026-12-01 25:00' --end 2026-12-02", "loopsense: --start: invalid date-time"},
      {"--tags 101 --start 2026-12-02 --end 2026-12-01",
       "loopsense: --start 2026-12-02 00:00:00 is after --end 2026-12-01 00:00:00"},
      {"--tags 101 --start 2026-12-01 --end 2026-12-02 --column avg_value", "loopsense: --column goes with --table"},
      {"--tags 101 --start 2026-12-01 --end 2026-12-02 --table 'tsdata_raw; drop table x'",
       "loopsense: --table must be tsdata_minutely, tsdata_hourly or tsdata_daily (got 'tsdata_raw; drop table x')"},
      {"--tags 101 --start 2026-12-01 --end 2026-12-02 --table tsdata_hourly --column 'avg_value; drop table x'",
       "loopsense: --column must be first_value, avg_value, max_value or min_value (got 'avg_value; drop table x')"},
  };
  for (const auto& c : cases) {
    const Outcome r = fetch(c.args);
    EXPECT_EQ(r.code, 2) << c.args;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }

  // --config names the folder, not the file in it.
  const std::string file = (dir_ / "config.ini").string();
  const Outcome r = test_support::run_captured("'" LOOPSENSE_BINARY_DIR "/loopsense' fetch --config '" + file +
                                                   "' --tags 101 --start 2026-12-01 --end 2026-12-02",
                                               dir_);
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "loopsense: --config names the folder that holds config.ini, not the file: '" + file + "'\n");
}

TEST_F(FetchCommand, StoreProblemsNameTheStoreButNeverThePassword) {
  Outcome r = fetch("--tags 101 --start 2026-12-01 --end 2026-12-02");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "loopsense: Configuration file not found: " + (fs::canonical(dir_) / "config.ini").string() + "\n");

  // A negative wait for the server (libpq's "for ever") is refused with the file.
  config("[TSDBConnection]\nhost = 127.0.0.1\nport = 1\nconnect_timeout = -1\n");
  r = fetch("--tags 101 --start 2026-12-01 --end 2026-12-02");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err,
            "loopsense: Error loading config: line 4: 'connect_timeout' in [TSDBConnection] is not an integer from 0 "
            "up\n");

  config("[TSDBConnection]\nhost = 127.0.0.1\nport = 1\ndbname = plant\npassword = hush-hush\n");
  fs::permissions(dir_ / "config.ini", fs::perms::owner_read | fs::perms::group_read);
  r = fetch("--tags 101 --start 2026-12-01 --end 2026-12-02");
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("loopsense: warning: "), std::string::npos) << r.err;  // readable by the group
  EXPECT_NE(r.err.find("\nloopsense: cannot reach the store at 127.0.0.1:1/plant: "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("hush-hush"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

}  // namespace
