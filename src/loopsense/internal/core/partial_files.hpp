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

#include <filesystem>

namespace loopsense {

// Registers one temporary file for the lifetime of the object (up to 64 at
// once). Thread-safe; the path is made absolute at registration.
class PartialFileGuard {
 public:
  explicit PartialFileGuard(const std::filesystem::path& path);
  ~PartialFileGuard();
  PartialFileGuard(const PartialFileGuard&) = delete;
  PartialFileGuard& operator=(const PartialFileGuard&) = delete;

 private:
  int slot_ = -1;  // stays -1 when every slot is taken: the file is then not removed
};

}  // namespace loopsense
