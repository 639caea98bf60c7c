// `loopsense fetch` as users run it, against the test store.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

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
  // and the environment variables `env` ("NAME=value ...").
  Outcome fetch(const std::string& args, const std::string& env = "") {
    return test_support::run_captured("TZ=UTC " + env + " '" LOOPSENSE_BINARY_DIR "/loopsense' fetch --config '" +
                                          dir_.string() + "' " + args,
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

// An aggregate column of another type than the reader decodes (the fixture's
// schema odd_types, where avg_value is real) is named, never misread.
TEST_F(FetchCommand, AggregateColumnOfAnotherTypeIsOneLine) {
  REQUIRE_TEST_STORE(s);
  config_for(s);
  const Outcome r = fetch("--tags 101 --start '2026-12-01 00:00:00' --end '2026-12-01 01:00:00' --table tsdata_hourly",
                          "PGOPTIONS='-c search_path=odd_types'");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "loopsense: the store at " + s.host + ":" + std::to_string(s.port) + "/" + s.dbname +
                       " failed: tsdata_hourly.avg_value is real in the store, not double precision\n");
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
      {"--tags 101 --start 2026-12-01 --end 2026-12-02 --table 'tsdata_raw; drop table x'", "loopsense: table must be"},
      {"--tags 101 --start 2026-12-01 --end 2026-12-02 --table tsdata_hourly --column 'avg_value; drop table x'",
       "loopsense: value_column must be"},
  };
  for (const auto& c : cases) {
    const Outcome r = fetch(c.args);
    EXPECT_EQ(r.code, 2) << c.args;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
}

TEST_F(FetchCommand, StoreProblemsNameTheStoreButNeverThePassword) {
  Outcome r = fetch("--tags 101 --start 2026-12-01 --end 2026-12-02");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "loopsense: Configuration file not found: " + (fs::canonical(dir_) / "config.ini").string() + "\n");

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
