#pragma once
// How get_conn drives a connection through the host list of its settings:
// libpq tries the hosts and addresses in turn, and a try that runs out of
// time goes on to the ones after it, as libpq's blocking connect would.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chronostore/internal/libpq.hpp"

namespace chronostore::hostlist {

// One place a connection may be made: a host entry of the settings, or one
// of the addresses its name resolves to. An empty field is libpq's default.
struct Target {
  std::string host, hostaddr, port;
};

// One field of every target, as libpq's comma-separated option lists it.
std::string joined(const std::vector<Target>& targets, std::string Target::*field);

// The host entries a started connection goes through, as libpq reads them
// from its options (those given, the environment, a service file).
std::vector<Target> host_entries(PGconn* c);

// What is left to try when the try of targets[at], on `address`, ran out of
// time: the addresses after it of the same name, then the later entries.
std::vector<Target> after_timeout(const std::vector<Target>& targets, std::size_t at, const std::string& address);

// How a started connection ended.
struct Outcome {
  bool made = false;
  std::string account;                   // libpq's account of every try, when it was not made
  std::optional<std::size_t> timed_out;  // the target whose try ran out of time, which ended it
  std::string address;                   // the address of that try
};

// Drives a started connection to its end as libpq's blocking connect does:
// the wait for the server is limited to `limit` seconds (none at 0), counted
// afresh for each host and address that libpq goes on to try. libpq offers
// no way to send a try that runs out of time on to the next host or address
// as its blocking connect does, so that try ends the connection, naming the
// target of `targets` (the connection's host entries) it was on.
Outcome drive(PGconn* c, const std::vector<Target>& targets, int64_t limit);

}  // namespace chronostore::hostlist
