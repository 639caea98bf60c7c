#pragma once
// Calendar date-times as the store's callers pass them: a naive date-time is
// local time (the process's TZ), an aware one carries its offset from UTC.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace chronostore {

struct DateTime {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int microsecond = 0;
  // Minutes east of UTC; absent for a naive (local) date-time.
  std::optional<int> utc_offset_minutes;

  // "YYYY-MM-DD", optionally followed by " HH:MM[:SS[.ffffff]]" (or "T" in
  // place of the blank) and an offset "Z", "+HH:MM" or "-HH:MM". Throws
  // std::invalid_argument naming what is wrong.
  static DateTime parse(std::string_view text);

  // The UTC date-time of whole epoch seconds (aware, offset 0).
  static DateTime from_epoch_seconds(int64_t seconds);

  bool is_aware() const { return utc_offset_minutes.has_value(); }

  // The standard text form: "2026-12-01 08:00:00", ".000500" when there are
  // microseconds, "+08:00" when aware.
  std::string str() const;

  // Microseconds since the epoch. A naive date-time is read as local time
  // (an ambiguous or skipped local time as the C library's mktime resolves it).
  int64_t epoch_microseconds() const;

  // Epoch seconds truncated toward zero.
  int64_t epoch_seconds() const;
};

// Orders two date-times: naive ones by their fields, aware ones by the
// instant. A naive and an aware date-time cannot be compared:
// std::invalid_argument.
int compare(const DateTime& a, const DateTime& b);

}  // namespace chronostore
