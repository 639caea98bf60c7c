#include "loopsense/internal/core/atomic_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "loopsense/core/errors.hpp"
#include "loopsense/internal/core/partial_files.hpp"

namespace loopsense {

namespace {

[[noreturn]] void fail(const std::filesystem::path& target, const std::string& why) {
  throw OSError("cannot write '" + target.string() + "': " + why);
}

// Twelve random hex digits: a name nobody else in the folder can foresee.
std::string random_part() {
  unsigned char bytes[6];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw OSError(std::string("no random bytes for a file name: ") + std::strerror(errno));
    got += static_cast<std::size_t>(n);
  }
  char text[2 * sizeof bytes + 1];
  for (std::size_t i = 0; i < sizeof bytes; ++i) std::snprintf(text + 2 * i, 3, "%02x", bytes[i]);
  return text;
}

// Hidden, so that readers of the folder skip it; the target's name is cut
// short where the extra characters would make it too long for the folder.
std::filesystem::path partial_name(const std::filesystem::path& target) {
  std::string base = target.filename().string();
  constexpr std::size_t kMaxBase = 200;
  if (base.size() > kMaxBase) base.resize(kMaxBase);
  return target.parent_path() / ("." + base + "." + random_part() + ".part");
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

void write_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
  write_file_atomically(target, [bytes](const ByteSink& sink) { sink(bytes); });
}

void write_file_atomically(const std::filesystem::path& target, const std::function<void(const ByteSink&)>& produce) {
  if (target.filename().empty()) fail(target, "not a file name");
  std::optional<PartialFileGuard> guard;
  std::filesystem::path partial;
  int fd = -1;
  // A new file that nothing else can have opened: O_EXCL refuses an existing
  // name, a planted symbolic link included.
  for (int attempt = 0; fd < 0; ++attempt) {
    partial = partial_name(target);
    guard.emplace(partial);
    fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || attempt == 8)) fail(target, std::strerror(errno));
  }
  const auto give_up = [&](int error) {
    ::unlink(partial.c_str());
    fail(target, std::strerror(error));
  };
  int write_error = 0;
  try {
    produce([&](std::string_view bytes) {
      if (write_error == 0 && !write_all(fd, bytes)) write_error = errno != 0 ? errno : EIO;
    });
  } catch (...) {
    ::close(fd);
    ::unlink(partial.c_str());
    throw;
  }
  if (write_error != 0 || ::fsync(fd) != 0) {
    const int error = write_error != 0 ? write_error : errno;
    ::close(fd);
    give_up(error);
  }
  if (::close(fd) != 0) give_up(errno);
  if (::rename(partial.c_str(), target.c_str()) != 0) give_up(errno);
}

}  // namespace loopsense
