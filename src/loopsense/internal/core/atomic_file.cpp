#include "loopsense/internal/core/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "loopsense/core/errors.hpp"
#include "loopsense/internal/core/file_parts.hpp"

namespace loopsense {

namespace {

// What a write goes to: the file the target leads to (the target itself
// unless it is a symbolic link) and how it is written.
struct Destination {
  std::filesystem::path target;
  std::filesystem::path file;
  bool through = false;  // written as it is opened, not replaced
  bool existing = false; // a regular file is there: the one at dev/ino
  dev_t dev = 0;
  ino_t ino = 0;

  // The target as error lines name it, with where its links lead.
  std::string named() const {
    std::string text = "'" + target.string() + "'";
    if (file != target) text += " (a link to '" + file.string() + "')";
    return text;
  }
  [[noreturn]] void fail(const std::string& why) const {
    throw OSError("cannot write " + named() + ": " + why);
  }
};

std::function<void()> g_partial_file_made;  // see set_partial_file_hook

// Hands fd to produce; the first write error (0 for none). An exception from
// produce goes on.
int pour(int fd, const std::function<void(const ByteSink&)>& produce) {
  int write_error = 0;
  produce([&](std::string_view bytes) {
    if (write_error == 0) write_error = write_all(fd, bytes);
  });
  return write_error;
}

// Pours into fd and closes it; the first error fails the write.
void pour_and_close(const Destination& d, Fd fd, const std::function<void(const ByteSink&)>& produce) {
  const int write_error = pour(fd.get(), produce);
  const int close_error = fd.close();
  if (write_error != 0) d.fail(std::strerror(write_error));
  if (close_error != 0) d.fail(std::strerror(close_error));
}

// The name at the end of target's chain of symbolic links: target itself when
// it is no link, a missing name when the chain dangles. A relative link is
// read from the folder the link lies in.
std::filesystem::path follow_links(const Destination& d) {
  constexpr int kMaxLinks = 40;  // as the kernel follows
  std::filesystem::path at = d.target;
  for (int links = 0;; ++links) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno == ENOENT) return at;
      d.fail(std::strerror(errno));
    }
    if (!S_ISLNK(st.st_mode)) return at;
    if (links == kMaxLinks) d.fail(std::strerror(ELOOP));
    // Not sized by st_size: the links /proc shows state none.
    std::string to(PATH_MAX, '\0');
    const ssize_t n = ::readlink(at.c_str(), to.data(), to.size());
    if (n < 0) d.fail(std::strerror(errno));
    if (static_cast<std::size_t>(n) == to.size()) d.fail(std::strerror(ENAMETOOLONG));
    to.resize(static_cast<std::size_t>(n));
    const std::filesystem::path next(to);
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
}

// Where and how target is written, as cp writes a file: a regular file or a
// missing name is replaced, in the folder its links lead to; a character
// device or FIFO is written through (a terminal, a pipe, /dev/null); anything
// else is refused. /dev/stdout is whichever of these the output is.
Destination destination(const std::filesystem::path& target) {
  Destination d{target, target};
  if (target.filename().empty()) d.fail("not a file name");
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) {
    if (errno != ENOENT) d.fail(std::strerror(errno));
    d.file = follow_links(d);
    if (d.file.filename().empty()) d.fail("not a file name");
    return d;
  }
  if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
    d.through = true;
    return d;
  }
  if (S_ISDIR(st.st_mode)) d.fail(std::strerror(EISDIR));
  if (S_ISSOCK(st.st_mode)) d.fail("Is a socket");
  if (S_ISBLK(st.st_mode)) d.fail("Is a block device");
  if (!S_ISREG(st.st_mode)) d.fail("Is not a file");
  d.file = follow_links(d);
  // The links must lead to the file the target names (not so for a file
  // that is no longer in any folder, which only /proc still shows).
  struct stat end {};
  if (::lstat(d.file.c_str(), &end) != 0 || end.st_dev != st.st_dev || end.st_ino != st.st_ino)
    d.fail("the file it names is not where its links lead");
  d.existing = true;
  d.dev = st.st_dev;
  d.ino = st.st_ino;
  return d;
}

// The folder d.file lies in, opened once by its path (whose links the kernel
// follows): the old file, the temporary file, the rename and the clean-up all
// go through this descriptor, so that the folder written is the folder that
// was opened, whatever is put under its path meanwhile.
struct Folder {
  Fd fd;
  std::string name;  // d.file's name in it
};

Folder open_folder(const Destination& d) {
  std::filesystem::path path = d.file.parent_path();
  if (path.empty()) path = ".";
  Folder folder{Fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)), d.file.filename().string()};
  if (folder.fd.get() < 0) d.fail(std::strerror(errno));
  return folder;
}

// The test cp makes before it writes over a file: opening it for writing,
// which a file the user may not write refuses. The descriptor is what an
// in-place write goes through; it must be the file the checks saw, not a link
// or another file put under its name meanwhile. O_NONBLOCK keeps a FIFO put
// there from holding the open until a reader comes; it does nothing to a
// regular file.
Fd open_existing(const Destination& d, const Folder& folder, struct stat& st) {
  Fd fd(::openat(folder.fd.get(), folder.name.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) d.fail(std::strerror(errno));
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != d.dev || st.st_ino != d.ino)
    d.fail("it changed while it was opened");
  return fd;
}

// Writes into the file itself, as cp does: what was there is gone once it is
// cut, and a failure or a signal leaves it cut short. No temporary file, so
// nothing is registered for removal.
void write_in_place(const Destination& d, Fd fd, const std::function<void(const ByteSink&)>& produce) {
  if (::ftruncate(fd.get(), 0) != 0) d.fail(std::strerror(errno));
  pour_and_close(d, std::move(fd), produce);
}

// The replacement takes the old file's owner, group and mode. A user may give
// a file only to themself and to a group they are in: where the owner cannot
// be carried over the file stays the writer's, without set-user-ID, and where
// the group cannot, without set-group-ID, so that the new file never runs as
// anyone the old one did not (as the kernel drops the bits when another user
// writes into such a file). Neither failure fails the write, as with cp; nor
// does a file system that keeps no modes, where the file then stays readable
// by its owner alone.
void take_owner_and_mode(int fd, const struct stat& old) {
  mode_t mode = old.st_mode & 07777;
  // Before the mode, as a change of owner clears set-user-ID.
  if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
    mode &= ~static_cast<mode_t>(S_ISUID);
    if (::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) mode &= ~static_cast<mode_t>(S_ISGID);
  }
  ::fchmod(fd, mode);
}

void write_through(const Destination& d, const std::function<void(const ByteSink&)>& produce) {
  Fd fd(::open(d.target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) d.fail(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)))
    d.fail("it changed while it was opened");
  pour_and_close(d, std::move(fd), produce);
}

// Why the old file may still be written in place where no new file can be
// made beside it or take its name: the user may not write the folder
// (EACCES), a file system or a file mounted on its own is read-only (EROFS),
// the folder is immutable, or sticky and the file another user's (EPERM), the
// name is a mount point (EBUSY) or on another mount than its folder (EXDEV).
// Anything else (a full disk, a quota) fails the write, which then leaves the
// file as it was.
bool cp_writes_in_place(int error) {
  return error == EACCES || error == EPERM || error == EROFS || error == EBUSY || error == EXDEV;
}

// A new file made under its own name, as cp makes one where no temporary
// file could go again: exclusively, so that nothing put under the name
// meanwhile is written through. A failure part way leaves it cut short.
void create_in_place(const Destination& d, const Folder& folder, const std::function<void(const ByteSink&)>& produce) {
  Fd fd(::openat(folder.fd.get(), folder.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                 0666));
  if (fd.get() < 0) d.fail(std::strerror(errno));
  pour_and_close(d, std::move(fd), produce);
}

// Replaces the file named in folder by a new file. old and its status, when
// given, are the file there, opened for writing: the new file takes its
// owner and mode, and where no new file can take its name the text is made
// again into the old file in place.
void replace(const Destination& d, const Folder& folder, const std::function<void(const ByteSink&)>& produce,
             Fd old = Fd(), const struct stat* old_status = nullptr) {
  const int at = folder.fd.get();
  // Over a file, only the writer may read the new one until it has the old
  // file's mode.
  PartialFile partial;
  if (const int error = make_partial_file(at, folder.name, old_status ? 0600 : 0666, partial); error != 0) {
    if (old.get() >= 0 && cp_writes_in_place(error)) return write_in_place(d, std::move(old), produce);
    d.fail(std::strerror(error));
  }
  if (g_partial_file_made) g_partial_file_made();
  const auto remove_partial = [&] { ::unlinkat(at, partial.name.c_str(), 0); };
  const auto give_up = [&](int error) {
    remove_partial();
    d.fail(std::strerror(error));
  };
  int write_error = 0;
  try {
    write_error = pour(partial.fd.get(), produce);
  } catch (...) {
    remove_partial();
    throw;
  }
  if (write_error != 0) give_up(write_error);
  // Only once the text is in: a write by anyone but root into a
  // set-user-ID file clears the bit.
  if (old_status) take_owner_and_mode(partial.fd.get(), *old_status);
  if (::fsync(partial.fd.get()) != 0) give_up(errno);
  // The text is on disk: what closing the file could still report no longer
  // bears on it.
  if (::renameat(at, partial.name.c_str(), at, folder.name.c_str()) == 0) return;
  const int error = errno;
  if (old.get() < 0 || !cp_writes_in_place(error)) give_up(error);
  // The name cannot be given to a new file (another user's file in a sticky
  // folder, a file mounted on its own): the text goes into the old file, as
  // cp writes it there. The temporary file is gone first, its room freed, so
  // that no more room is needed than cp needs.
  remove_partial();
  partial.fd.close();
  partial.guard.reset();
  write_in_place(d, std::move(old), produce);
}

}  // namespace

void write_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
  write_file_atomically(target, [bytes](const ByteSink& sink) { sink(bytes); });
}

void write_file_atomically(const std::filesystem::path& target, const std::function<void(const ByteSink&)>& produce) {
  const Destination d = destination(target);
  if (d.through) return write_through(d, produce);
  const Folder folder = open_folder(d);
  // Where no name may be renamed or removed, a temporary file could never go.
  const bool no_temporary = folder_keeps_every_name(folder.fd.get());
  if (!d.existing) return no_temporary ? create_in_place(d, folder, produce) : replace(d, folder, produce);
  struct stat old {};
  Fd old_fd = open_existing(d, folder, old);
  // A new file would split the file's other names from this one.
  if (old.st_nlink > 1 || no_temporary) return write_in_place(d, std::move(old_fd), produce);
  replace(d, folder, produce, std::move(old_fd), &old);
}

void set_partial_file_hook(std::function<void()> hook) { g_partial_file_made = std::move(hook); }

}  // namespace loopsense
