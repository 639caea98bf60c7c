#include "loopsense/core/logging.hpp"

#include <cstdio>
#include <mutex>
#include <string>

#include <spdlog/sinks/base_sink.h>

#include "loopsense/core/errors.hpp"

namespace loopsense {
namespace {

// stderr, as spdlog's own sink writes it, but the message's control
// characters written as escapes: a line may quote a loop name or a server's
// notice, and those must not retitle or recolour the terminal it reaches.
class EscapingStderrSink final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const std::string payload = escape_controls(std::string_view(msg.payload.data(), msg.payload.size()));
    spdlog::details::log_msg shown = msg;
    shown.payload = payload;
    spdlog::memory_buf_t line;
    formatter_->format(shown, line);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
  void flush_() override { std::fflush(stderr); }
};

}  // namespace

std::shared_ptr<spdlog::logger> get_logger(const std::string& name) {
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  if (auto existing = spdlog::get(name)) return existing;
  auto created = std::make_shared<spdlog::logger>(name, std::make_shared<EscapingStderrSink>());
  // The level and pattern stay the host's: spdlog's global settings, or those
  // configured for this name.
  spdlog::initialize_logger(created);
  if (!spdlog::get(name)) spdlog::register_logger(created);
  return created;
}

}  // namespace loopsense
