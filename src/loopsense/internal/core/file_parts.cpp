/*
 * Gives the whole-file writers their low-level pieces: a descriptor that reports close's error, a
 * hidden temporary name with a random part, created exclusively relative to an open folder, a
 * check for the folder's append-only attribute, and a loop that writes until every byte is out.
 * make_partial_file registers each name for removal before it creates the file, and drops the
 * registration only when it gives up.
 */
#include "loopsense/internal/core/file_parts.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "loopsense/core/errors.hpp"

namespace loopsense {

int Fd::close() {
  // Cleared before closing, so a second call, or the destructor after it, finds -1 and closes
  // nothing.
  const int fd = std::exchange(fd_, -1);
  return fd >= 0 && ::close(fd) != 0 ? errno : 0;
}

namespace {

std::string random_part() {
  unsigned char bytes[6];
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked for, or be interrupted, so the loop gathers all
  // six bytes, which become twelve hex digits.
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

}  // namespace

int make_partial_file(int folder, const std::string& base, mode_t mode, PartialFile& file) {
  constexpr std::size_t kMaxBase = 200;
  // Cutting the base at 200 bytes keeps the whole name at most 219 bytes, however long the base
  // is.
  const std::string cut = base.substr(0, kMaxBase);
  for (int attempt = 0;; ++attempt) {
    file.name = "." + cut + "." + random_part() + ".part";
    // Registered first, so that a signal right after the file appears still
    // removes it.
    file.guard.emplace(folder, file.name);
    const int made = ::openat(folder, file.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    // Saved before Fd's constructor runs, so the reason given is the one openat set.
    const int error = errno;
    file.fd = Fd(made);
    if (made >= 0) return 0;
    // Only a name already taken is drawn again, nine tries in all; each emplace above replaces the
    // previous registration.
    if (error != EEXIST || attempt == 8) {
      file.guard.reset();
      return error;
    }
  }
}

bool folder_keeps_every_name(int folder) {
  struct statx st {};
  if (::statx(folder, "", AT_EMPTY_PATH, STATX_TYPE, &st) != 0) return false;
  return (st.stx_attributes_mask & st.stx_attributes & STATX_ATTR_APPEND) != 0;
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes would loop forever, so it is reported as EIO.
    if (n <= 0) return n < 0 ? errno : EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace loopsense
