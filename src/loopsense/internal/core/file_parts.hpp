#pragma once
// What the two whole-file writers share (atomic_file.hpp, new_file.hpp): a
// descriptor that closes itself, the hidden name of a temporary file and a
// write that goes on until every byte is out.

#include <string>
#include <string_view>
#include <utility>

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

// ".<base>.<twelve random hex digits>.part": hidden, so that readers of the
// folder skip it, and a name nobody else in the folder can foresee. The base
// is cut short where the extra characters would make it too long for the
// folder.
std::string partial_name(std::string base);

// Writes every byte to fd: 0, or the error that stopped it.
int write_all(int fd, std::string_view bytes);

}  // namespace loopsense
