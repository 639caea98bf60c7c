#include "loopsense/internal/core/new_file.hpp"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "loopsense/core/errors.hpp"
#include "loopsense/internal/core/file_parts.hpp"

namespace loopsense {

namespace {

// How many taken names a file moves past before it gives up.
constexpr unsigned kMaxNumber = 100000;

// "x.bin", then "x_1.bin", "x_2.bin", ...
std::string numbered(const std::string& name, unsigned number) {
  if (number == 0) return name;
  const std::filesystem::path p(name);
  return p.stem().string() + "_" + std::to_string(number) + p.extension().string();
}

// Gives the complete file `partial` in dir the first free name of `name`'s
// series, replacing nothing: 0 and the name in `got`, or the error.
int publish(int dir, const std::string& partial, const std::string& name, std::string& got) {
  bool no_exclusive_rename = false;
  for (unsigned number = 0; number < kMaxNumber; ++number) {
    got = numbered(name, number);
    if (!no_exclusive_rename) {
      if (::renameat2(dir, partial.c_str(), dir, got.c_str(), RENAME_NOREPLACE) == 0) return 0;
      if (errno == EEXIST) continue;
      // A file system that cannot refuse an existing name in a rename.
      if (errno != EINVAL && errno != ENOSYS) return errno;
      no_exclusive_rename = true;
    }
    if (::linkat(dir, partial.c_str(), dir, got.c_str(), 0) == 0) {
      ::unlinkat(dir, partial.c_str(), 0);
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

// Writes bytes into file, flushes them to disk and closes it: 0, or the
// first error.
int write_and_close(Fd& file, std::string_view bytes) {
  int error = write_all(file.get(), bytes);
  if (error == 0 && ::fsync(file.get()) != 0) error = errno;
  if (const int close_error = file.close(); close_error != 0 && error == 0) error = close_error;
  return error;
}

// Where no temporary file could go again (a folder whose names may not be
// removed), the file is made under the first free name of `name`'s series
// itself, exclusively, as cp makes a new file: 0 and the name in `got`, or the
// error. A failure part way leaves it there, cut short.
int write_under_first_free_name(int dir, const std::string& name, std::string_view bytes, std::string& got) {
  for (unsigned number = 0; number < kMaxNumber; ++number) {
    got = numbered(name, number);
    Fd file(::openat(dir, got.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (file.get() < 0 && errno == EEXIST) continue;
    if (file.get() < 0) return errno;
    return write_and_close(file, bytes);
  }
  return EEXIST;
}

}  // namespace

std::string write_new_file(const std::filesystem::path& folder, const std::string& name, std::string_view bytes) {
  const auto fail = [&](int error) {
    throw OSError("cannot write '" + (folder / name).string() + "': " + std::strerror(error));
  };
  const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) fail(errno);
  if (folder_keeps_every_name(dir.get())) {
    std::string got;
    if (const int error = write_under_first_free_name(dir.get(), name, bytes, got); error != 0) fail(error);
    return got;
  }

  PartialFile partial;
  if (const int error = make_partial_file(dir.get(), name, 0666, partial); error != 0) fail(error);
  int error = write_and_close(partial.fd, bytes);
  std::string got;
  if (error == 0) error = publish(dir.get(), partial.name, name, got);
  if (error != 0) {
    ::unlinkat(dir.get(), partial.name.c_str(), 0);
    fail(error);
  }
  return got;
}

}  // namespace loopsense
