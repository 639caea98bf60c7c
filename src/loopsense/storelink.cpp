#include "loopsense/storelink.hpp"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "loopsense/core/errors.hpp"
#include "loopsense/internal/core/ini.hpp"
#include "loopsense/core/logging.hpp"

namespace loopsense::storelink {
namespace fs = std::filesystem;
namespace {

// The file this code was loaded from: the program, or a shared library.
fs::path own_module_file() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&own_module_file), &info) != 0 && info.dli_fname != nullptr &&
      info.dli_fname[0] == '/')
    return info.dli_fname;
  return fs::read_symlink("/proc/self/exe");
}

fs::path default_base_dir() { return fs::canonical(own_module_file()).parent_path().parent_path(); }

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw OSError("cannot open " + path.string() + ": " + std::strerror(errno));
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) throw OSError("cannot read " + path.string());
  return std::move(buf).str();
}

void warn_if_shared(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)) != 0)
    logger()->warn("{} is readable by group or others; it holds the store password (chmod 600 it)",
                   path.string());
}

// A notice of the store server, one log line at its own level: never raw
// on stderr, never mixed into the line that reports an error. The server
// quotes what it was given (a setting's value, a name), so a control
// character in it is written out rather than sent to a terminal.
void log_notice(const chronostore::Notice& n) {
  spdlog::level::level_enum level = spdlog::level::warn;  // WARNING, and errors the server sends unasked
  if (n.severity == "NOTICE" || n.severity == "INFO") level = spdlog::level::info;
  if (n.severity == "LOG" || n.severity == "DEBUG") level = spdlog::level::debug;
  logger()->log(level, "{} from the store: {}", escape_controls(n.severity), escape_controls(n.message));
}

}  // namespace

std::string to_string(const TsdbConfig& cfg) {
  return "host=" + cfg.host + " port=" + std::to_string(cfg.port) + " user=" + cfg.user + " dbname=" + cfg.dbname +
         " autocommit=" + (cfg.autocommit ? "true" : "false") + " password=" +
         (cfg.password.empty() ? "(none)" : "(set)");
}

std::ostream& operator<<(std::ostream& out, const TsdbConfig& cfg) { return out << to_string(cfg); }

TSDBclient::TSDBclient(std::optional<fs::path> dir, Connector connector)
    : base_dir(dir ? fs::weakly_canonical(fs::absolute(*dir)) : default_base_dir()),
      connector_(std::move(connector)) {}

bool TSDBclient::load_config() {
  try {
    const fs::path ini_path = base_dir / "config.ini";
    if (!fs::is_regular_file(ini_path)) {
      logger()->error("Configuration file not found: {}", ini_path.string());
      return false;
    }
    const ini::Document doc = ini::Document::parse(read_text(ini_path));
    const ini::Section* conn = doc.find("TSDBConnection");
    if (conn == nullptr) {
      logger()->error("Missing [TSDBConnection] section in config file");
      return false;
    }
    const auto entry = [](const ini::Section& s, const char* key) -> const ini::Entry* {
      const auto it = s.entries.find(key);
      return it == s.entries.end() ? nullptr : &it->second;
    };
    // A file without a password of its own can be shared.
    if (const auto* e = entry(*conn, "password"); e != nullptr && !e->value.empty()) warn_if_shared(ini_path);
    TsdbConfig cfg;
    if (const auto* e = entry(*conn, "host")) cfg.host = e->value;
    if (const auto* e = entry(*conn, "port")) cfg.port = ini::to_integer(*conn, "port", *e);
    if (const auto* e = entry(*conn, "user")) cfg.user = e->value;
    if (const auto* e = entry(*conn, "password")) cfg.password = e->value;
    if (const auto* e = entry(*conn, "dbname")) cfg.dbname = e->value;
    if (const auto* e = entry(*conn, "autocommit")) cfg.autocommit = ini::to_boolean(*conn, "autocommit", *e);
    // libpq reads a negative connect_timeout as 0, which waits for ever.
    if (const auto* e = entry(*conn, "connect_timeout"))
      cfg.connect_timeout = ini::to_integer_from(*conn, "connect_timeout", *e, 0);
    tsdb_cfg = std::move(cfg);

    const ini::Section* collector = doc.find("DataCollector");
    const ini::Entry* interval = collector ? entry(*collector, "collection_interval") : nullptr;
    collection_interval = interval ? ini::to_float(*collector, "collection_interval", *interval) : 1.0;
    const ini::Entry* batch = collector ? entry(*collector, "batch_size") : nullptr;
    batch_size = batch ? ini::to_integer(*collector, "batch_size", *batch) : int64_t{200};
    return true;
  } catch (const std::exception& e) {
    logger()->error("Error loading config: {}", e.what());
    return false;
  }
}

bool TSDBclient::connect_tsdb() {
  try {
    // A client holds one connection at a time: the one it replaces is closed.
    close();
    if (!tsdb_cfg) throw std::runtime_error("no connection settings loaded (load_config first)");
    const TsdbConfig& cfg = *tsdb_cfg;
    tsdb_conn = connector_(cfg.host, cfg.port, cfg.user, cfg.password, cfg.dbname, cfg.autocommit,
                           cfg.connect_timeout);
    if (!tsdb_conn || !*tsdb_conn) {
      logger()->error("Failed to connect to TSDB");
      return false;
    }
    tsdb_conn->set_notice_handler(log_notice);
    logger()->info("Test Connect to TSDB database: {}:{}/{} Successful.", cfg.host, cfg.port, cfg.dbname);
    return true;
  } catch (const std::exception& e) {
    tsdb_conn = nullptr;
    // What the server said before the connection failed comes first, as
    // it came.
    if (const auto* store = dynamic_cast<const chronostore::StoreError*>(&e))
      for (const chronostore::Notice& n : store->notices()) log_notice(n);
    logger()->error("Failed to connect to TSDB: {}", e.what());
    return false;
  }
}

void TSDBclient::close() {
  if (!tsdb_conn || !*tsdb_conn) return;
  try {
    tsdb_conn->close();
    logger()->info("TSDB connection closed.");
  } catch (const std::exception& e) {
    logger()->error("Error closing connection: {}", e.what());
  }
  tsdb_conn = nullptr;
}

}  // namespace loopsense::storelink
