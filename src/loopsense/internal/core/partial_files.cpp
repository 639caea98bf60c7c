#include "loopsense/internal/core/partial_files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>

namespace loopsense {

namespace {

// Fixed storage that a signal handler can read without allocating. A writer
// takes a slot through `claimed`, fills in the folder and name and then
// publishes them through `used`; it clears `used` before it gives the slot
// back.
struct Slot {
  std::atomic<bool> claimed{false};
  std::atomic<bool> used{false};
  int folder_fd = -1;
  char name[PATH_MAX]{};
};

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGXFSZ};
constexpr std::size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];

// Constant-initialized, so the slots stay untouched zero pages until a file
// is registered (a dynamic initializer would write every slot's page at
// start).
constinit std::array<Slot, 64> g_slots;

std::mutex g_mutex;  // guards the two below
int g_registered = 0;
std::array<bool, kSignalCount> g_installed{};

extern "C" void remove_partial_files_and_end(int sig) {
  const int saved_errno = errno;
  for (Slot& slot : g_slots)
    if (slot.used.load(std::memory_order_acquire)) ::unlinkat(slot.folder_fd, slot.name, 0);
  // The default action again, delivered as soon as this handler returns.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
  errno = saved_errno;
}

void install_handlers() {
  for (std::size_t k = 0; k < kSignalCount; ++k) {
    struct sigaction current {};
    if (::sigaction(kSignals[k], nullptr, &current) != 0) continue;
    const bool default_action = !(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_DFL;
    if (!default_action) continue;
    struct sigaction ours {};
    ours.sa_handler = remove_partial_files_and_end;
    sigemptyset(&ours.sa_mask);
    for (const int other : kSignals) sigaddset(&ours.sa_mask, other);
    g_installed[k] = ::sigaction(kSignals[k], &ours, nullptr) == 0;
  }
}

void restore_handlers() {
  for (std::size_t k = 0; k < kSignalCount; ++k) {
    if (!g_installed[k]) continue;
    g_installed[k] = false;
    struct sigaction current {};
    if (::sigaction(kSignals[k], nullptr, &current) != 0) continue;
    // A handler the host set meanwhile stays.
    if ((current.sa_flags & SA_SIGINFO) || current.sa_handler != remove_partial_files_and_end) continue;
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(kSignals[k], &dfl, nullptr);
  }
}

}  // namespace

PartialFileGuard::PartialFileGuard(int folder_fd, const std::string& name) {
  if (name.size() >= PATH_MAX) return;
  for (std::size_t i = 0; i < g_slots.size(); ++i) {
    bool expected = false;
    if (!g_slots[i].claimed.compare_exchange_strong(expected, true)) continue;
    g_slots[i].folder_fd = folder_fd;
    std::memcpy(g_slots[i].name, name.c_str(), name.size() + 1);
    g_slots[i].used.store(true, std::memory_order_release);
    slot_ = static_cast<int>(i);
    break;
  }
  if (slot_ < 0) return;
  std::lock_guard lock(g_mutex);
  if (g_registered++ == 0) install_handlers();
}

PartialFileGuard::~PartialFileGuard() {
  if (slot_ < 0) return;
  Slot& slot = g_slots[static_cast<std::size_t>(slot_)];
  slot.used.store(false, std::memory_order_release);
  slot.claimed.store(false, std::memory_order_release);
  std::lock_guard lock(g_mutex);
  if (--g_registered == 0) restore_handlers();
}

}  // namespace loopsense
