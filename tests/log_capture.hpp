/*
 * Copies what a spdlog logger writes into an in-memory string for as long as a LogCapture lives.
 * The constructor adds its own ostream sink, with its own pattern, to the logger's sinks, and the
 * destructor removes that same sink again.
 */
#pragma once
// The lines a logger writes while a LogCapture lives, kept as text.

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>

namespace test_support {

class LogCapture {
 public:
  LogCapture(std::shared_ptr<spdlog::logger> logger, const std::string& pattern)
      : logger_(std::move(logger)), sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(text_)) {
    sink_->set_pattern(pattern);
    logger_->sinks().push_back(sink_);
  }
  ~LogCapture() {
    auto& sinks = logger_->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string str() const { return text_.str(); }
  // Replaces the captured text; tests pass "" to start each case empty.
  void str(const std::string& text) { text_.str(text); }

 private:
  // Declared before sink_, so the stream exists when the sink is built on it.
  std::ostringstream text_;
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

}  // namespace test_support
