#include "loopsense/core/atomic_file.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>

#include "loopsense/core/errors.hpp"

namespace loopsense {

namespace {

[[noreturn]] void fail(const std::filesystem::path& target, const std::string& why) {
  throw OSError("cannot write '" + target.string() + "': " + why);
}

}  // namespace

void write_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
  namespace fs = std::filesystem;
  // Hidden and named after the process, so that readers of the folder skip it
  // and two processes writing the same target do not share it.
  const fs::path partial =
      target.parent_path() / ("." + target.filename().string() + "." + std::to_string(::getpid()) + ".part");
  std::error_code ignored;
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    if (!out) fail(target, std::strerror(errno));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      fs::remove(partial, ignored);
      fail(target, "write error");
    }
  }
  std::error_code ec;
  fs::rename(partial, target, ec);
  if (ec) {
    fs::remove(partial, ignored);
    fail(target, ec.message());
  }
}

}  // namespace loopsense
