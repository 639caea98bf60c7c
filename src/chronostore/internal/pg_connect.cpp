#include "chronostore/internal/pg_connect.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <string_view>

namespace chronostore::hostlist {
namespace {

// libpq's comma-separated lists: "" is none, "a," is "a" and "".
std::vector<std::string> comma_list(const std::string& text) {
  std::vector<std::string> items;
  if (text.empty()) return items;
  for (std::size_t from = 0;;) {
    const std::size_t comma = text.find(',', from);
    items.push_back(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    if (comma == std::string::npos) return items;
    from = comma + 1;
  }
}

// The addresses a host name resolves to, written and ordered as libpq
// writes and tries them; none for an address or a socket folder.
std::vector<std::string> addresses_of(const Target& t) {
  std::vector<std::string> out;
  if (!t.hostaddr.empty() || t.host.empty() || t.host[0] == '/' || t.host[0] == '@') return out;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(t.host.c_str(), nullptr, &hints, &list) != 0) return out;
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
    char text[NI_MAXHOST];
    if (::getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0)
      out.emplace_back(text);
  }
  ::freeaddrinfo(list);
  return out;
}

// The first of targets[from...] that libpq names `host` and `port` while it
// tries it (PQhost gives the address where no name is set, and a default
// entry any name).
std::optional<std::size_t> entry_named(const std::vector<Target>& targets, std::size_t from, const std::string& host,
                                       const std::string& port) {
  for (std::size_t i = from; i < targets.size(); ++i) {
    const std::string& named = targets[i].host.empty() ? targets[i].hostaddr : targets[i].host;
    if ((named.empty() || named == host) && (targets[i].port.empty() || targets[i].port == port)) return i;
  }
  return std::nullopt;
}

}  // namespace

std::string joined(const std::vector<Target>& targets, std::string Target::*field) {
  std::string out;
  for (std::size_t i = 0; i < targets.size(); ++i) out += (i > 0 ? "," : "") + targets[i].*field;
  return out;
}

// The host entries a started connection goes through, as libpq reads them
// from its options (those given, the environment, a service file).
std::vector<Target> host_entries(PGconn* c) {
  std::string host, hostaddr, port;
  if (PQconninfoOption* options = pq().conninfo(c)) {
    for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
      if (o->val == nullptr) continue;
      const std::string_view key = o->keyword;
      if (key == "host") host = o->val;
      if (key == "hostaddr") hostaddr = o->val;
      if (key == "port") port = o->val;
    }
    pq().conninfoFree(options);
  }
  const std::vector<std::string> hosts = comma_list(host), addresses = comma_list(hostaddr), ports = comma_list(port);
  const std::size_t n = std::max<std::size_t>({hosts.size(), addresses.size(), 1});
  std::vector<Target> entries(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (hosts.size() == n) entries[i].host = hosts[i];
    if (addresses.size() == n) entries[i].hostaddr = addresses[i];
    if (ports.size() == 1 || ports.size() == n) entries[i].port = ports[ports.size() == 1 ? 0 : i];
  }
  return entries;
}

// What is left to try when the try of targets[at], on `address`, ran out of
// time: the addresses after it of the same name, then the later entries.
std::vector<Target> after_timeout(const std::vector<Target>& targets, std::size_t at, const std::string& address) {
  std::vector<Target> rest;
  const std::vector<std::string> addresses = addresses_of(targets[at]);
  if (const auto it = std::find(addresses.begin(), addresses.end(), address); it != addresses.end())
    for (auto next = it + 1; next != addresses.end(); ++next)
      rest.push_back({targets[at].host, *next, targets[at].port});
  rest.insert(rest.end(), targets.begin() + static_cast<std::ptrdiff_t>(at) + 1, targets.end());
  return rest;
}

// Drives a started connection to its end as libpq's blocking connect does:
// the wait for the server is limited to `limit` seconds (none at 0), counted
// afresh for each host and address that libpq goes on to try. libpq offers
// no way to send a try that runs out of time on to the next host or address
// as its blocking connect does, so that try ends the connection, naming the
// target of `targets` (the connection's host entries) it was on.
Outcome drive(PGconn* c, const std::vector<Target>& targets, int64_t limit) {
  using Clock = std::chrono::steady_clock;
  const auto text_of = [](const char* s) { return std::string(s != nullptr ? s : ""); };
  const auto failed = [&](const std::string& why) {
    Outcome out;
    out.account = text_of(pq().errorMessage(c)) + why;
    return out;
  };
  std::string entry;    // the host and port being tried
  std::size_t at = 0;   // their target
  std::string attempt;  // the host, port and address being tried
  Clock::time_point deadline;
  PostgresPollingStatusType state = PGRES_POLLING_WRITING;  // where libpq starts
  for (;;) {
    if (pq().status(c) == CONNECTION_BAD || state == PGRES_POLLING_FAILED) return failed("");
    if (state == PGRES_POLLING_OK) {
      Outcome out;
      out.made = true;
      return out;
    }
    const std::string host = text_of(pq().host(c)), port = text_of(pq().port(c));
    const std::string address = text_of(pq().hostaddr(c));
    if (host + '\n' + port != entry) {
      at = entry_named(targets, entry.empty() ? 0 : at + 1, host, port).value_or(at);
      entry = host + '\n' + port;
    }
    if (limit > 0 && entry + '\n' + address != attempt) {
      attempt = entry + '\n' + address;
      deadline = Clock::now() + std::chrono::seconds(limit);
    }
    pollfd ready{pq().socket(c), static_cast<short>(state == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
    if (ready.fd < 0) return failed("invalid socket\n");
    int wait_ms = -1;
    if (limit > 0) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        Outcome out = failed("timeout expired\n");
        out.timed_out = at;
        out.address = address;
        return out;
      }
      wait_ms = static_cast<int>(std::min<int64_t>(left, std::numeric_limits<int>::max()));
    }
    const int n = ::poll(&ready, 1, wait_ms);
    if (n < 0 && errno != EINTR) return failed(std::string("poll() failed: ") + std::strerror(errno) + "\n");
    if (n > 0) state = pq().connectPoll(c);
  }
}

}  // namespace chronostore::hostlist
