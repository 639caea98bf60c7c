#pragma once
// The store client: opens the time-series store connection from the settings
// in config.ini and closes it again. Failures become one log line on
// "qor.loopsense" and a false result.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "chronostore/conn.hpp"

namespace loopsense::storelink {

// The [TSDBConnection] settings, handed to the store's get_conn. The password
// never appears in a text form of the settings.
struct TsdbConfig {
  std::string host = "localhost";
  int64_t port = 5432;
  std::string user = "postgres";
  std::string password;  // empty: libpq's own sources (PGPASSWORD, password file)
  std::string dbname = "tsdb_default";
  bool autocommit = false;
  int64_t connect_timeout = 10;  // seconds to wait for the server; 0 waits for ever (less is refused)
};

// "host=... port=... user=... dbname=... autocommit=..." and whether a
// password is set, never the password itself.
std::string to_string(const TsdbConfig& cfg);
std::ostream& operator<<(std::ostream& out, const TsdbConfig& cfg);

// Opens a store connection; chronostore::get_conn unless a host (or a test)
// stands in another.
using Connector = std::function<std::shared_ptr<chronostore::Connection>(
    const std::string& host, int64_t port, const std::string& user, const std::string& password,
    const std::string& dbname, bool autocommit, int64_t connect_timeout)>;

class TSDBclient {
 public:
  // base_dir: the directory of config.ini, made absolute and resolved now;
  // by default the parent of the directory that holds this program (or
  // library). Nothing is read or logged here.
  explicit TSDBclient(std::optional<std::filesystem::path> base_dir = std::nullopt,
                      Connector connector = chronostore::get_conn);

  // 加载配置文件: reads base_dir/config.ini; true when the settings were
  // loaded. Warns when the file holds a password and is readable by group or
  // others.
  bool load_config();

  // 连接TSDB数据库: opens a connection with the loaded settings, closing one
  // held before; true when the connection is open. The server's notices on
  // it, those it sent while the connection was made included, are log lines;
  // so are those of a connection that failed, before the line of the error.
  bool connect_tsdb();

  // 关闭连接: closes an open connection; tsdb_conn is null afterwards.
  void close();

  std::filesystem::path base_dir;
  std::shared_ptr<chronostore::Connection> tsdb_conn;
  std::optional<TsdbConfig> tsdb_cfg;
  std::optional<double> collection_interval;
  std::optional<int64_t> batch_size;

 private:
  Connector connector_;
};

}  // namespace loopsense::storelink
