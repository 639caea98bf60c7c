#pragma once
// The temporary files that are being written: when SIGINT, SIGTERM or SIGXFSZ
// stops the process meanwhile, they are removed before it ends.
//
// While at least one file is registered, each of the three signals whose
// action is the default one (ending the process) gets a handler that removes
// every registered file and then ends the process by the same signal, as it
// would have ended without the handler. A signal the host ignores or handles
// itself is left alone: the host decides what happens then. SIGKILL cannot be
// caught; a file being written then stays behind.

#include <string>

namespace loopsense {

// Registers one temporary file for the lifetime of the object (up to 64 at
// once): `name` in the folder open at `folder_fd`, which must stay open
// meanwhile, so that the file removed is the one in that folder whatever
// becomes of the folder's path (AT_FDCWD with an absolute name takes a path).
// Thread-safe.
class PartialFileGuard {
 public:
  PartialFileGuard(int folder_fd, const std::string& name);
  ~PartialFileGuard();
  PartialFileGuard(const PartialFileGuard&) = delete;
  PartialFileGuard& operator=(const PartialFileGuard&) = delete;

 private:
  int slot_ = -1;  // stays -1 when every slot is taken: the file is then not removed
};

}  // namespace loopsense
