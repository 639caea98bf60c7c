#pragma once
// The library's loggers. A host that registers its own spdlog logger under the
// name first gets its sinks; otherwise the library creates the logger with a
// single stderr sink. Nothing is ever logged to stdout.

#include <memory>
#include <string>

#include <spdlog/spdlog.h>

namespace loopsense {

inline constexpr const char* kLoggerName = "qor.loopsense";

// The logger of the given name, created on first use when the host has not
// registered one: a stderr sink that writes the control characters of a
// message as escapes (\x1b), and spdlog's configured level and pattern.
std::shared_ptr<spdlog::logger> get_logger(const std::string& name);

// The logger "qor.loopsense" of the dispatcher, the store client and the timer.
inline std::shared_ptr<spdlog::logger> logger() { return get_logger(kLoggerName); }

}  // namespace loopsense
