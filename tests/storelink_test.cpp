// The store client: config.ini, its states and log lines, with a stand-in
// connector and against the test store.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "log_capture.hpp"
#include "loopsense/core/logging.hpp"
#include "loopsense/seriesfetch.hpp"
#include "loopsense/storelink.hpp"
#include "store_env.hpp"
#include "store_standin.hpp"

using namespace loopsense;
using storelink::TSDBclient;
using storelink::TsdbConfig;
namespace fs = std::filesystem;

namespace {

// A connection whose close() can be made to fail.
class FakeConnection : public StandInStore {
 public:
  // When set, close() counts the call and then throws before clearing `open`, so the connection
  // still reports itself open. CloseStates uses this to check that the client drops its pointer
  // anyway and logs the error text.
  bool throw_on_close = false;
  // Every close() call is counted, including calls that throw. This lets tests check that a
  // replaced connection was closed exactly once and that a connection reporting itself closed was
  // never closed.
  int closes = 0;
  // Holds whatever handler the client installs. Tests call it directly to feed server notices in,
  // as if the store had sent them.
  chronostore::NoticeHandler notices;
  void close() override {
    ++closes;
    if (throw_on_close) throw std::runtime_error("socket already gone");
    open = false;
  }
  // ServerNoticesAreLogLinesAtTheirLevel asserts that this is non-empty after a successful
  // connect_tsdb, so the client installs a handler on each connection it opens.
  void set_notice_handler(chronostore::NoticeHandler handler) override { notices = std::move(handler); }
};

// One record per connector call, holding every argument the client passed. Tests read it to see
// which settings actually reached the connector, e.g. connect_timeout 3, port 7000 or the real
// password.
struct Call {
  std::string host;
  int64_t port;
  std::string user, password, dbname;
  bool autocommit;
  int64_t connect_timeout;
};

// Each test gets its own directory as base_dir and a log capture. It also gets a connector that
// records each call and then either throws (connect_error_) or returns next_, both changeable
// between calls.
class Client : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory name joins the process id and the test name, so parallel test processes and
    // consecutive tests never share a config.ini. remove_all first clears anything left by an
    // interrupted earlier run.
    dir_ = fs::temp_directory_path() / ("storelink_test_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The default mode is owner read and write only, which keeps the password-permission warning out
  // of every test that doesn't pass its own mode. The stream truncates, so each call replaces the
  // whole file.
  void write_config(const std::string& text, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    const fs::path p = dir_ / "config.ini";
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    // The mode is set after writing because the stream creates the file under the process umask,
    // which may grant group or others read access.
    fs::permissions(p, perms);
  }

  // A client whose connector records its calls and hands out `next`.
  TSDBclient client() {
    // The lambda captures `this` and reads next_ and connect_error_ at call time, so a test can
    // change them between connect_tsdb calls. The returned client must not outlive the fixture.
    return TSDBclient(dir_, [this](const std::string& host, int64_t port, const std::string& user,
                                   const std::string& password, const std::string& dbname, bool autocommit,
                                   int64_t connect_timeout) -> std::shared_ptr<chronostore::Connection> {
      // The call is recorded before the throw, so refused attempts also appear in calls_.
      // PasswordNeverShows reads the password from the last, failed attempt.
      calls_.push_back({host, port, user, password, dbname, autocommit, connect_timeout});
      if (connect_error_) throw std::runtime_error("server said no");
      return next_;
    });
  }

  // Returns everything logged since the previous call and empties the buffer, so each expectation
  // sees only the lines of the steps in between.
  std::string take_log() {
    std::string s = log_.str();
    log_.str("");
    return s;
  }

  fs::path dir_;
  // The "%l|%v" pattern writes the level name, a bar and the message, which is the form of every
  // expected log string in this file.
  test_support::LogCapture log_{logger(), "%l|%v"};
  std::vector<Call> calls_;
  // An open connection by default, so connect_tsdb succeeds unless a test replaces it with null or
  // a closed connection, or sets connect_error_.
  std::shared_ptr<chronostore::Connection> next_ = std::make_shared<FakeConnection>();
  bool connect_error_ = false;
};

// Constructing a client only resolves base_dir: it logs nothing and leaves the connection, the
// settings and both collector values empty.
TEST_F(Client, ConstructionResolvesBaseDirAndTouchesNothing) {
  const fs::path before = fs::current_path();
  fs::create_directories(dir_ / "a" / "b");
  fs::current_path(dir_ / "a");
  // Resolved against the working directory dir_/a, the "..", "." and repeated "b" collapse to a/b.
  // The last component, which doesn't exist, is kept as given.
  TSDBclient c(fs::path("b/../b/./missing"));
  // The working directory is put back straight after construction, so no expectation below runs
  // with dir_/a as the current directory.
  fs::current_path(before);
  // dir_ is canonicalised because the temp directory path may itself pass through a symlink, while
  // base_dir holds the resolved form.
  EXPECT_EQ(c.base_dir, fs::canonical(dir_) / "a" / "b" / "missing");
  EXPECT_FALSE(c.tsdb_conn);
  EXPECT_FALSE(c.tsdb_cfg);
  EXPECT_FALSE(c.collection_interval);
  EXPECT_FALSE(c.batch_size);
  // By default: the parent of the directory holding this program.
  EXPECT_EQ(TSDBclient().base_dir, fs::canonical("/proc/self/exe").parent_path().parent_path());
  EXPECT_EQ(take_log(), "");
}

// An absent file and a directory named config.ini both give the same "not found" error with the
// canonical path. Neither attempt stores any settings.
TEST_F(Client, MissingConfigFile) {
  TSDBclient c = client();
  EXPECT_FALSE(c.load_config());
  fs::create_directories(dir_ / "config.ini");  // a directory of that name
  EXPECT_FALSE(c.load_config());
  const std::string path = (fs::canonical(dir_) / "config.ini").string();
  EXPECT_EQ(take_log(), "error|Configuration file not found: " + path + "\nerror|Configuration file not found: " +
                            path + "\n");
  EXPECT_FALSE(c.tsdb_cfg);
  EXPECT_FALSE(c.batch_size);
}

// A file holding only the section header loads every default. collection_interval and batch_size
// get values even though there is no [DataCollector] section.
TEST_F(Client, DefaultsForMissingKeys) {
  write_config("[TSDBConnection]\n");
  TSDBclient c = client();
  ASSERT_TRUE(c.load_config());
  ASSERT_TRUE(c.tsdb_cfg);
  EXPECT_EQ(c.tsdb_cfg->host, "localhost");
  EXPECT_EQ(c.tsdb_cfg->port, 5432);
  EXPECT_EQ(c.tsdb_cfg->user, "postgres");
  EXPECT_EQ(c.tsdb_cfg->password, "");
  EXPECT_EQ(c.tsdb_cfg->dbname, "tsdb_default");
  EXPECT_FALSE(c.tsdb_cfg->autocommit);
  EXPECT_EQ(c.tsdb_cfg->connect_timeout, 10);
  EXPECT_EQ(c.collection_interval, 1.0);
  EXPECT_EQ(c.batch_size, 200);
  EXPECT_EQ(take_log(), "");
}

// The file mixes '=' and ':' separators, a capitalised key, a ';' comment line, an unknown key and
// an unknown section, and all of these are accepted. The password keeps its '%' and inner '=' but
// loses the trailing space.
TEST_F(Client, ReadsEveryKey) {
  write_config(
      "; store settings\n"
      "[TSDBConnection]\n"
      "host = db.plant.local\n"
      "Port: 6543\n"
      "user = reader\n"
      "password = pa%ss=word \n"
      "dbname = tsdb\n"
      "autocommit = Yes\n"
      "connect_timeout = 3\n"
      "extra = ignored\n"
      "\n"
      "[DataCollector]\n"
      "collection_interval = 0.25\n"
      "batch_size = 50\n"
      "[Other]\n"
      "x = 1\n");
  TSDBclient c = client();
  ASSERT_TRUE(c.load_config());
  EXPECT_EQ(c.tsdb_cfg->host, "db.plant.local");
  EXPECT_EQ(c.tsdb_cfg->port, 6543);
  EXPECT_EQ(c.tsdb_cfg->user, "reader");
  EXPECT_EQ(c.tsdb_cfg->password, "pa%ss=word");
  EXPECT_EQ(c.tsdb_cfg->dbname, "tsdb");
  EXPECT_TRUE(c.tsdb_cfg->autocommit);
  EXPECT_EQ(c.tsdb_cfg->connect_timeout, 3);
  EXPECT_EQ(c.collection_interval, 0.25);
  EXPECT_EQ(c.batch_size, 50);
  // The wait for the server goes to the connector with the other settings.
  ASSERT_TRUE(c.connect_tsdb());
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].connect_timeout, 3);
}

// A file refused anywhere in its [TSDBConnection] section leaves the earlier settings whole: "host
// = h" in the first case is not applied either. Each refusal logs exactly one line naming the file
// line.
TEST_F(Client, RefusedFilesKeepWhatWasStoredBefore) {
  write_config("[TSDBConnection]\nport = 6000\n");
  TSDBclient c = client();
  ASSERT_TRUE(c.load_config());
  take_log();
  const struct {
    const char* text;
    const char* line;
  } cases[] = {
      {"[TSDBConnection]\nhost = h\nport =\n", "error|Error loading config: line 3: 'port' in [TSDBConnection] is not an integer\n"},
      {"[TSDBConnection]\nport = 54x\n", "error|Error loading config: line 2: 'port' in [TSDBConnection] is not an integer\n"},
      {"[TSDBConnection]\nconnect_timeout = 2.5\n",
       "error|Error loading config: line 2: 'connect_timeout' in [TSDBConnection] is not an integer\n"},
      {"[TSDBConnection]\nautocommit = maybe\n",
       "error|Error loading config: line 2: 'autocommit' in [TSDBConnection] is not a boolean (true/false, yes/no, "
       "on/off, 1/0)\n"},
      {"[DataCollector]\nbatch_size = 5\n", "error|Missing [TSDBConnection] section in config file\n"},
      {"", "error|Missing [TSDBConnection] section in config file\n"},
      {"host = h\n[TSDBConnection]\n", "error|Error loading config: line 1: key 'host' outside any section\n"},
      {"[TSDBConnection]\nhost = a\nhost = b\n",
       "error|Error loading config: line 3: key 'host' given twice in [TSDBConnection]\n"},
      {"[TSDBConnection]\n[TSDBConnection]\n", "error|Error loading config: line 2: section [TSDBConnection] given twice\n"},
      {"[TSDBConnection]\nuser = r\xC3\n", "error|Error loading config: line 2: not valid UTF-8\n"},
  };
  for (const auto& k : cases) {
    write_config(k.text);
    EXPECT_FALSE(c.load_config()) << k.text;
    EXPECT_EQ(take_log(), k.line);
    // Port 6000 comes from the first, successful load; seeing it after each refused file shows
    // that nothing from that file was applied.
    EXPECT_EQ(c.tsdb_cfg->port, 6000);
  }
}

// libpq takes a negative connect_timeout for 0, which waits for ever on a
// server that never answers: refused with the file, like any bad value.
TEST_F(Client, ConnectTimeoutIsNoNegativeNumber) {
  // The baseline value 4 lets each refused value be shown not to overwrite what was stored.
  write_config("[TSDBConnection]\nconnect_timeout = 4\n");
  TSDBclient c = client();
  ASSERT_TRUE(c.load_config());
  const struct {
    const char* value;
    std::optional<int64_t> loaded;
  } cases[] = {
      {"-1", std::nullopt}, {"-30", std::nullopt}, {"-9223372036854775807", std::nullopt},
      {"0", 0},            {"-0", 0},             {"+7", 7},
  };
  for (const auto& k : cases) {
    write_config(std::string("[TSDBConnection]\nhost = h\nconnect_timeout = ") + k.value + "\n");
    take_log();
    // "-0" and "+7" load: a sign is accepted, and -0 counts as 0, not as a negative number. The
    // value just above INT64_MIN is refused like -1.
    EXPECT_EQ(c.load_config(), k.loaded.has_value()) << k.value;
    if (k.loaded) {
      EXPECT_EQ(c.tsdb_cfg->connect_timeout, *k.loaded) << k.value;
      EXPECT_EQ(take_log(), "") << k.value;
    } else {
      EXPECT_EQ(take_log(),
                "error|Error loading config: line 3: 'connect_timeout' in [TSDBConnection] is not an integer from 0 "
                "up\n")
          << k.value;
      EXPECT_EQ(c.tsdb_cfg->connect_timeout, 4) << k.value;  // what was stored before stays
    }
    // Reloading the baseline after each case means the next refused value is compared against 4
    // again, not against an accepted 0 or 7.
    write_config("[TSDBConnection]\nconnect_timeout = 4\n");
    ASSERT_TRUE(c.load_config());
  }
}

TEST_F(Client, BadCollectorValueFailsAfterTheConnectionSettings) {
  write_config("[TSDBConnection]\nport = 7000\n[DataCollector]\ncollection_interval = 2.5\nbatch_size = many\n");
  TSDBclient c = client();
  EXPECT_FALSE(c.load_config());
  EXPECT_EQ(take_log(), "error|Error loading config: line 5: 'batch_size' in [DataCollector] is not an integer\n");
  ASSERT_TRUE(c.tsdb_cfg);
  EXPECT_EQ(c.tsdb_cfg->port, 7000);
  EXPECT_EQ(c.collection_interval, 2.5);
  EXPECT_FALSE(c.batch_size);
  EXPECT_TRUE(c.connect_tsdb());
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].port, 7000);
}

TEST_F(Client, PasswordNeverShows) {
  const std::string secret = "Zq7-secret";
  // The third line has neither brackets nor a separator, so the first load fails. Its error may
  // name the line and the complaint but must not quote the line's text, which holds the secret.
  write_config("[TSDBConnection]\npassword = " + secret + "\nthis line has " + secret + " but no separator\n");
  TSDBclient c = client();
  EXPECT_FALSE(c.load_config());
  write_config("[TSDBConnection]\nhost = h\npassword = " + secret + "\n");
  ASSERT_TRUE(c.load_config());
  std::ostringstream printed;
  printed << *c.tsdb_cfg;
  // The printed form shows host, port, user, dbname and autocommit, writes "(set)" in place of the
  // password, and omits connect_timeout.
  EXPECT_EQ(printed.str(), "host=h port=5432 user=postgres dbname=tsdb_default autocommit=false password=(set)");
  EXPECT_TRUE(c.connect_tsdb());
  c.close();
  connect_error_ = true;
  // After a successful connect and close, a failing connect adds a success line, a close line and
  // an error line. The whole log is then searched for the secret.
  EXPECT_FALSE(c.connect_tsdb());
  const std::string log = take_log();
  EXPECT_EQ(log.find(secret), std::string::npos) << log;
  EXPECT_NE(log.find("line 3: neither a section header nor a key line"), std::string::npos) << log;
  // The secret is still handed to the connector unchanged; only the log hides it.
  EXPECT_EQ(calls_.back().password, secret);
}

// The file may be shared only while it holds no password: the warning comes
// for a non-empty password in a file that the group or others can read.
TEST_F(Client, WarnsWhenOthersCanReadTheFileWithAPassword) {
  using fs::perms;
  // Owner read and write only, the one mode that never warns.
  const perms mine = perms::owner_read | perms::owner_write;
  const struct {
    const char* text;
    perms mode;
    bool warns;
  } cases[] = {
      {"[TSDBConnection]\npassword = secret\n", mine | perms::group_read, true},
      {"[TSDBConnection]\npassword = secret\n", perms::owner_read | perms::others_read, true},
      {"[TSDBConnection]\npassword = secret\n", mine, false},
      {"[TSDBConnection]\n", mine | perms::group_read | perms::others_read, false},
      {"[TSDBConnection]\npassword =\n", mine | perms::group_read, false},
      {"[TSDBConnection]\nuser = reader\n[DataCollector]\nbatch_size = 5\n", mine | perms::others_read, false},
  };
  // base_dir is read from the client so the expected warning names the exact path the client
  // checks.
  TSDBclient c = client();
  const std::string warning = "warning|" + (c.base_dir / "config.ini").string() +
                              " is readable by group or others; it holds the store password (chmod 600 it)\n";
  // Every case loads successfully; the warning is the only difference. An empty "password =" line
  // or a file with no password never warns, however wide the mode.
  for (const auto& k : cases) {
    write_config(k.text, k.mode);
    EXPECT_TRUE(c.load_config()) << k.text;
    EXPECT_EQ(take_log(), k.warns ? warning : "") << k.text;
  }
}

// Walks through the failure states in turn: no settings loaded, a null connection, a closed
// connection and a throwing connector, then a success.
TEST_F(Client, ConnectStates) {
  TSDBclient c = client();
  // Never configured: the connector is not called.
  EXPECT_FALSE(c.connect_tsdb());
  // With no settings loaded, the connector is never called and the error says to load the config
  // first.
  EXPECT_TRUE(calls_.empty());
  EXPECT_FALSE(c.tsdb_conn);
  EXPECT_EQ(take_log(), "error|Failed to connect to TSDB: no connection settings loaded (load_config first)\n");

  write_config("[TSDBConnection]\nhost = db\nport = 5433\ndbname = plant\n");
  ASSERT_TRUE(c.load_config());
  // A null connection fails with the bare message, with no reason after a colon.
  next_ = nullptr;
  EXPECT_FALSE(c.connect_tsdb());
  EXPECT_EQ(take_log(), "error|Failed to connect to TSDB\n");

  auto closed = std::make_shared<FakeConnection>();
  closed->open = false;
  next_ = closed;
  EXPECT_FALSE(c.connect_tsdb());
  // A connection reporting itself not open is still kept in tsdb_conn while connect_tsdb returns
  // false. close() afterwards neither calls its close nor clears it.
  EXPECT_EQ(c.tsdb_conn, closed);  // the false value is kept
  c.close();                       // and close leaves it alone
  EXPECT_EQ(c.tsdb_conn, closed);
  EXPECT_EQ(closed->closes, 0);
  EXPECT_EQ(take_log(), "error|Failed to connect to TSDB\n");

  connect_error_ = true;
  EXPECT_FALSE(c.connect_tsdb());
  // A throwing connector leaves tsdb_conn empty, and its exception text follows the colon in the
  // error line.
  EXPECT_FALSE(c.tsdb_conn);
  EXPECT_EQ(take_log(), "error|Failed to connect to TSDB: server said no\n");

  connect_error_ = false;
  next_ = std::make_shared<FakeConnection>();
  EXPECT_TRUE(c.connect_tsdb());
  EXPECT_EQ(c.tsdb_conn, next_);
  // The success line shows host:port/dbname from the file. User and autocommit fall back to their
  // defaults, "postgres" and false.
  EXPECT_EQ(take_log(), "info|Test Connect to TSDB database: db:5433/plant Successful.\n");
  const Call& last = calls_.back();
  EXPECT_EQ(last.host, "db");
  EXPECT_EQ(last.user, "postgres");
  EXPECT_FALSE(last.autocommit);
}

TEST_F(Client, ConnectClosesTheConnectionItReplaces) {
  write_config("[TSDBConnection]\n");
  TSDBclient c = client();
  ASSERT_TRUE(c.load_config());
  auto first = std::make_shared<FakeConnection>();
  next_ = first;
  ASSERT_TRUE(c.connect_tsdb());
  auto second = std::make_shared<FakeConnection>();
  next_ = second;
  ASSERT_TRUE(c.connect_tsdb());
  EXPECT_EQ(first->closes, 1);
  // After the client closes the replaced connection, it converts to false, since its close cleared
  // `open`.
  EXPECT_FALSE(*first);
  EXPECT_EQ(c.tsdb_conn, second);
  // Also when the new connection fails.
  connect_error_ = true;
  EXPECT_FALSE(c.connect_tsdb());
  // The previous connection is closed even though the new attempt throws, so no open connection is
  // left behind.
  EXPECT_EQ(second->closes, 1);
}

// The server's notices on a connection the client opened: one log line each,
// at the level of their severity.
TEST_F(Client, ServerNoticesAreLogLinesAtTheirLevel) {
  write_config("[TSDBConnection]\n");
  TSDBclient c = client();
  ASSERT_TRUE(c.load_config());
  auto conn = std::make_shared<FakeConnection>();
  next_ = conn;
  ASSERT_TRUE(c.connect_tsdb());
  ASSERT_TRUE(conn->notices);
  take_log();
  const auto level = logger()->level();
  // The level is lowered to debug so that LOG and DEBUG notices are written and can be compared.
  // The earlier level is restored after the loop.
  logger()->set_level(spdlog::level::debug);
  const struct {
    const char* severity;
    const char* line;
  } cases[] = {
      {"WARNING", "warning|WARNING from the store: the volume is full HINT: free some space\n"},
      {"FATAL", "warning|FATAL from the store: the volume is full HINT: free some space\n"},
      {"NOTICE", "info|NOTICE from the store: the volume is full HINT: free some space\n"},
      {"INFO", "info|INFO from the store: the volume is full HINT: free some space\n"},
      {"LOG", "debug|LOG from the store: the volume is full HINT: free some space\n"},
      {"DEBUG", "debug|DEBUG from the store: the volume is full HINT: free some space\n"},
  };
  for (const auto& k : cases) {
    // WARNING and FATAL map to warning, NOTICE and INFO to info, and LOG and DEBUG to debug. The
    // severity word is kept at the start of each line.
    conn->notices({k.severity, "the volume is full HINT: free some space"});
    EXPECT_EQ(take_log(), k.line);
  }
  logger()->set_level(level);
}

// What the server said before a connection failed, held by the error: log
// lines before the line of the error, in order and at their levels, their
// control characters written out.
TEST_F(Client, NoticesOfAFailedConnectionComeBeforeItsError) {
  write_config("[TSDBConnection]\n");
  // This connector ignores its arguments and always throws a StoreError carrying two notices the
  // server sent before the failure.
  TSDBclient c(dir_, [](auto&&...) -> std::shared_ptr<chronostore::Connection> {
    throw chronostore::StoreError("cannot connect to the store at localhost:5432/tsdb_default: timeout expired",
                                  {{"WARNING", "the title\x1b]0;owned\x07 changed"}, {"NOTICE", "said twice"}});
  });
  ASSERT_TRUE(c.load_config());
  EXPECT_FALSE(c.connect_tsdb());
  EXPECT_FALSE(c.tsdb_conn);
  // The ESC and BEL bytes appear as the text \x1b and \x07. The two notice lines come in the order
  // given, before the single error line.
  EXPECT_EQ(take_log(),
            "warning|WARNING from the store: the title\\x1b]0;owned\\x07 changed\n"
            "info|NOTICE from the store: said twice\n"
            "error|Failed to connect to TSDB: cannot connect to the store at localhost:5432/tsdb_default: timeout "
            "expired\n");
}

// On a client that never connected, close() logs nothing. After a connect, only the first close
// logs. A close that throws still clears tsdb_conn and logs the exception instead of the usual
// line.
TEST_F(Client, CloseStates) {
  write_config("[TSDBConnection]\n");
  TSDBclient c = client();
  c.close();  // new client: nothing happens
  EXPECT_EQ(take_log(), "");
  ASSERT_TRUE(c.load_config());
  ASSERT_TRUE(c.connect_tsdb());
  take_log();
  c.close();
  EXPECT_FALSE(c.tsdb_conn);
  c.close();
  EXPECT_EQ(take_log(), "info|TSDB connection closed.\n");

  auto failing = std::make_shared<FakeConnection>();
  failing->throw_on_close = true;
  next_ = failing;
  ASSERT_TRUE(c.connect_tsdb());
  take_log();
  c.close();
  EXPECT_FALSE(c.tsdb_conn);
  c.close();
  EXPECT_EQ(take_log(), "error|Error closing connection: socket already gone\n");
}

// Skipped, or failed where the store is required, when no test store is configured.
TEST_F(Client, OpensTheTestStoreWithThePasswordFromTheEnvironment) {
  REQUIRE_TEST_STORE(s);
  // No password in the file: libpq takes it from PGPASSWORD.
  write_config("[TSDBConnection]\nhost = " + s.host + "\nport = " + std::to_string(s.port) + "\nuser = " + s.user +
               "\ndbname = " + s.dbname + "\nautocommit = false\n");
  // No connector is passed, so this client uses its default one and reaches the real store.
  TSDBclient c(dir_);
  ASSERT_TRUE(c.load_config());
  ASSERT_TRUE(c.connect_tsdb()) << take_log();
  const auto p = seriesfetch::fetch_tsdata_aligned_numpy(*c.tsdb_conn, {101}, chronostore::DateTime::parse("2026-12-01 00:00:00Z"),
                                                         chronostore::DateTime::parse("2026-12-01 00:00:02Z"));
  // The test expects three rows for the range 00:00:00 to 00:00:02, the last with value 101002.
  ASSERT_EQ(p.values.rows, 3u);
  EXPECT_EQ(p.values(2, 0), 101002.0f);
  c.close();
  EXPECT_FALSE(c.tsdb_conn);

  // A wrong password in the file: one error line naming the store.
  write_config("[TSDBConnection]\nhost = " + s.host + "\nport = " + std::to_string(s.port) + "\nuser = " + s.user +
               "\ndbname = " + s.dbname + "\npassword = wrong-one\n");
  ASSERT_TRUE(c.load_config());
  take_log();
  EXPECT_FALSE(c.connect_tsdb());
  const std::string log = take_log();
  // rfind at position 0 checks that the log starts with this prefix; the server's reason that
  // follows it varies.
  EXPECT_EQ(log.rfind("error|Failed to connect to TSDB: cannot connect to the store at " + s.host + ":" +
                          std::to_string(s.port) + "/" + s.dbname + ": ",
                      0),
            0u)
      << log;
  EXPECT_EQ(log.find("wrong-one"), std::string::npos);
}

// The fixture's role startup_warnings gets two WARNINGs while its session
// is being made, the second with an escape character in it: each is one log
// line before the line of the successful connection, the escape written out,
// and nothing reaches stderr raw.
TEST_F(Client, StartupWarningsOfTheStoreAreLogLines) {
  // Skipped, or failed where the store is required, when no test store is configured.
  REQUIRE_TEST_STORE(s);
  write_config("[TSDBConnection]\nhost = " + s.host + "\nport = " + std::to_string(s.port) +
               "\nuser = startup_warnings\npassword = startup-warnings\ndbname = " + s.dbname + "\n");
  TSDBclient c(dir_);
  ASSERT_TRUE(c.load_config());
  take_log();
  ::testing::internal::CaptureStderr();
  const bool connected = c.connect_tsdb();
  seriesfetch::AlignedPair p;
  // The fetch runs only when connected, so a failed connect reaches the ASSERT below with its log
  // rather than dereferencing an empty tsdb_conn.
  if (connected)
    p = seriesfetch::fetch_tsdata_aligned_numpy(*c.tsdb_conn, {101}, chronostore::DateTime::parse("2026-12-01 00:00:00Z"),
                                                chronostore::DateTime::parse("2026-12-01 00:00:01Z"));
  c.close();
  // Capture ends before any ASSERT, because a failing ASSERT returns from the test and would leave
  // stderr captured.
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(connected) << take_log();
  ASSERT_EQ(p.values.rows, 2u);
  EXPECT_EQ(p.values(1, 0), 101001.0f);
  EXPECT_EQ(take_log(),
            "warning|WARNING from the store: invalid value for parameter \"default_text_search_config\": "
            "\"pg_catalog.no_such_config\"\n"
            "warning|WARNING from the store: invalid value for parameter \"default_tablespace\": "
            "\"no\\x1b[7mspace\" DETAIL: Tablespace \"no\\x1b[7mspace\" does not exist.\n"
            "info|Test Connect to TSDB database: " + s.host + ":" + std::to_string(s.port) + "/" + s.dbname +
                " Successful.\n"
            "info|TSDB connection closed.\n");
  EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
  // "WARNING:  " with two spaces is the form libpq prints by itself. Its absence shows the notices
  // went only through the client's handler.
  EXPECT_EQ(err.find("WARNING:  "), std::string::npos) << err;  // libpq's own form
}

}  // namespace
