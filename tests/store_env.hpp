#pragma once
// The test store that scripts/with-test-store.sh starts: its connection comes
// in LOOPSENSE_PG_* variables (the password in PGPASSWORD). Outside that
// script the store tests skip, unless LOOPSENSE_REQUIRE_STORE is set (as
// scripts/test.sh does), where a missing store is a failure.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace store_env {

struct Settings {
  std::string host;
  int64_t port = 0;
  std::string user;
  std::string dbname;
};

inline std::optional<Settings> settings() {
  const char* host = std::getenv("LOOPSENSE_PG_HOST");
  const char* port = std::getenv("LOOPSENSE_PG_PORT");
  const char* user = std::getenv("LOOPSENSE_PG_USER");
  const char* db = std::getenv("LOOPSENSE_PG_DBNAME");
  if (!host || !port || !user || !db) return std::nullopt;
  return Settings{host, std::stoll(port), user, db};
}

inline bool required() {
  const char* v = std::getenv("LOOPSENSE_REQUIRE_STORE");
  return v != nullptr && *v != '\0' && std::string(v) != "0";
}

}  // namespace store_env

// Skips (or, where the store is required, fails) the current test when no
// test store is running; otherwise declares `store` with its settings.
#define REQUIRE_TEST_STORE(store)                                                                    \
  const std::optional<store_env::Settings> store##_opt = store_env::settings();                     \
  if (!store##_opt) {                                                                                \
    if (store_env::required()) FAIL() << "no test store (LOOPSENSE_PG_* not set)";                  \
    GTEST_SKIP() << "no test store: run through scripts/with-test-store.sh (scripts/test.sh does)"; \
  }                                                                                                  \
  const store_env::Settings& store = *store##_opt
