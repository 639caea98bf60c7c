#include "loopsense/core/logging.hpp"

#include <mutex>

#include <spdlog/sinks/stdout_sinks.h>

namespace loopsense {

std::shared_ptr<spdlog::logger> get_logger(const std::string& name) {
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  if (auto existing = spdlog::get(name)) return existing;
  auto created = std::make_shared<spdlog::logger>(name, std::make_shared<spdlog::sinks::stderr_sink_mt>());
  // The level and pattern stay the host's: spdlog's global settings, or those
  // configured for this name.
  spdlog::initialize_logger(created);
  if (!spdlog::get(name)) spdlog::register_logger(created);
  return created;
}

}  // namespace loopsense
