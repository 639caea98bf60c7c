#pragma once
// Servers on loopback addresses that answer a store client badly: one that
// takes connections and never says a word, and one that lets the client in,
// sends one notice and then says nothing more.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <thread>

namespace loopback {

// A socket listening on `address` (port 0: one the system picks). The
// system completes the connections it is sent, so a client gets in and then
// waits for an answer that never comes.
class SilentListener {
 public:
  explicit SilentListener(const char* address, uint16_t port = 0) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::inet_pton(AF_INET, address, &addr.sin_addr) != 1 ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  bool listening() const { return port_ != 0; }
  uint16_t port() const { return port_; }
  int fd() const { return fd_; }

 private:
  int fd_;
  uint16_t port_ = 0;
};

// A server on 127.0.0.1 that takes one connection, declines encryption,
// accepts the login (AuthenticationOk), sends a WARNING with `message` and
// then waits, silent, until the client hangs up or the server is destroyed.
class WarnsThenFallsSilent {
 public:
  explicit WarnsThenFallsSilent(std::string message) : listener_("127.0.0.1"), message_(std::move(message)) {
    if (::pipe2(stop_, O_CLOEXEC) == 0) thread_ = std::thread([this] { serve(); });
  }
  ~WarnsThenFallsSilent() {
    if (thread_.joinable()) {
      (void)!::write(stop_[1], "x", 1);
      thread_.join();
      ::close(stop_[0]);
      ::close(stop_[1]);
    }
  }
  WarnsThenFallsSilent(const WarnsThenFallsSilent&) = delete;
  WarnsThenFallsSilent& operator=(const WarnsThenFallsSilent&) = delete;

  bool listening() const { return listener_.listening() && thread_.joinable(); }
  uint16_t port() const { return listener_.port(); }

 private:
  static std::string be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
  }
  static uint32_t read_be32(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
  }
  static std::string message(char type, const std::string& body) {
    return type + be32(static_cast<uint32_t>(body.size() + 4)) + body;
  }

  // Waits until `fd` can be read; false when the server is to stop.
  bool readable(int fd) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    while (::poll(p, 2, -1) < 0) {
    }
    return p[1].revents == 0;
  }
  bool read_exactly(int fd, char* buf, std::size_t n) {
    while (n > 0) {
      if (!readable(fd)) return false;
      const ssize_t k = ::recv(fd, buf, n, 0);
      if (k <= 0) return false;
      buf += k;
      n -= static_cast<std::size_t>(k);
    }
    return true;
  }
  // One packet of the client's start: a length, then what it counts.
  std::optional<std::string> packet(int fd) {
    char len[4];
    if (!read_exactly(fd, len, 4) || read_be32(len) < 8) return std::nullopt;
    std::string body(read_be32(len) - 4, '\0');
    if (!read_exactly(fd, body.data(), body.size())) return std::nullopt;
    return body;
  }

  void serve() {
    if (!readable(listener_.fd())) return;
    const int client = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    constexpr uint32_t kSslRequest = 80877103, kGssRequest = 80877104;
    while (const std::optional<std::string> p = packet(client)) {
      const uint32_t code = read_be32(p->data());
      if (p->size() == 4 && (code == kSslRequest || code == kGssRequest)) {
        if (::send(client, "N", 1, MSG_NOSIGNAL) != 1) break;
        continue;
      }
      const std::string fields = std::string("SWARNING") + '\0' + "VWARNING" + '\0' + "C01000" + '\0' + "M" +
                                 message_ + '\0' + '\0';
      const std::string reply = message('R', be32(0)) + message('N', fields);
      if (::send(client, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size())) break;
      char c;
      while (readable(client) && ::recv(client, &c, 1, 0) > 0) {
      }
      break;
    }
    ::close(client);
  }

  SilentListener listener_;
  std::string message_;
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace loopback
