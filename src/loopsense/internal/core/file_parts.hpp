#pragma once
// What the two whole-file writers share (atomic_file.hpp, new_file.hpp): a
// descriptor that closes itself, the hidden temporary file they write first,
// the test for a folder where none may be made, and a write that goes on
// until every byte is out.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "loopsense/internal/core/partial_files.hpp"

namespace loopsense {

// A descriptor, closed when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { close(); }
  int get() const { return fd_; }
  // Closes it now: the error close gave, 0 for none.
  int close();

 private:
  int fd_;
};

// A temporary file made new in a folder, registered for removal by a stop
// signal for as long as the guard is held.
struct PartialFile {
  std::string name;
  std::optional<PartialFileGuard> guard;
  Fd fd;
};

// Makes `file` in the folder open at `folder`, named
// ".<base>.<twelve random hex digits>.part": hidden, so that readers of the
// folder skip it, and a name nobody else can foresee (the base is cut short
// where the name would grow too long for the folder). Nothing else can have
// it open: O_EXCL refuses an existing name, a planted symbolic link included,
// and a name taken by chance is drawn again. It is open for writing. 0, or
// the error that stopped it (the file is then not registered).
int make_partial_file(int folder, const std::string& base, mode_t mode, PartialFile& file);

// Whether the folder open at `folder` lets no name in it be renamed or
// removed (the append-only attribute, chattr +a), so that a temporary file
// made there could never go again. False where that cannot be told.
bool folder_keeps_every_name(int folder);

// Writes every byte to fd: 0, or the error that stopped it.
int write_all(int fd, std::string_view bytes);

}  // namespace loopsense
