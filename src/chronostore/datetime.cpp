/*
 * Parses, prints, converts and orders the calendar date-times declared in datetime.hpp. parse
 * walks the text with a small cursor class, and every error it finds is thrown as
 * std::invalid_argument quoting the whole input. days_from_civil and from_epoch_seconds convert
 * between civil dates and day counts in opposite directions. epoch_microseconds turns an aware
 * value into an instant with days_from_civil, and a naive one with the C library's local time.
 * compare orders aware values by epoch_microseconds and naive ones by their fields.
 */
#include "chronostore/datetime.hpp"
#include "chronostore/floor_div.hpp"

#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <tuple>

namespace chronostore {
namespace {

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1..12, and parse checks this before calling; February is 29 days in 2024 but 28 in
  // 1900, which is divisible by 100 and not by 400.
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so a leap day falls at its end; January and February count as
  // months of the year before.
  y -= m <= 2;
  // Floor division by 400 for negative years too, giving 400-year eras of 146097 days each.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day of the year counted from March 1: March gives 0, and February (m=2, so 11) gives
  // (1683+2)/5 = 337.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 shifts the count to the epoch: for 1970-01-01, y=1969, era=4, yoe=369, doy=306,
  // doe=135080, and 584388+135080-719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}
  bool done() const { return pos_ == text_.size(); }
  char peek() const { return done() ? '\0' : text_[pos_]; }
  bool take(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  // Reads exactly `count` digits; running out of text fails too, since peek then gives '\0'.
  int digits(std::size_t count, const char* what) {
    int v = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = peek();
      if (c < '0' || c > '9') fail(std::string("expected ") + what);
      v = v * 10 + (c - '0');
      ++pos_;
    }
    return v;
  }
  [[noreturn]] void fail(const std::string& why) const {
    throw std::invalid_argument("invalid date-time '" + std::string(text_) + "': " + why);
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

DateTime DateTime::parse(std::string_view text) {
  Reader r(text);
  DateTime t;
  t.year = r.digits(4, "a four-digit year");
  if (!r.take('-')) r.fail("expected '-' after the year");
  t.month = r.digits(2, "a two-digit month");
  if (!r.take('-')) r.fail("expected '-' after the month");
  t.day = r.digits(2, "a two-digit day");
  // Year 0000 is refused, so the year is 1..9999.
  if (t.year < 1 || t.month < 1 || t.month > 12) r.fail("no such date");
  if (t.day < 1 || t.day > days_in_month(t.year, t.month)) r.fail("no such date");
  // The time of day is optional: a bare date is naive midnight.
  if (r.take(' ') || r.take('T')) {
    t.hour = r.digits(2, "a two-digit hour");
    if (!r.take(':')) r.fail("expected ':' after the hour");
    t.minute = r.digits(2, "two-digit minutes");
    if (r.take(':')) {
      t.second = r.digits(2, "two-digit seconds");
      if (r.take('.')) {
        // The first fractional digit weighs 100000 µs, so ".0005" gives 5*100 = 500. Digits after
        // the sixth are read but dropped, which truncates.
        int scale = 100000;
        int n = 0;
        while (r.peek() >= '0' && r.peek() <= '9') {
          const int d = r.digits(1, "a digit");
          if (n++ < 6) t.microsecond += d * scale;
          scale /= 10;
        }
        if (n == 0) r.fail("expected digits after '.'");
      }
    }
    // Second 60 (a leap second) is refused.
    if (t.hour > 23 || t.minute > 59 || t.second > 59) r.fail("no such time of day");
    if (r.take('Z')) {
      t.utc_offset_minutes = 0;
    } else if (r.peek() == '+' || r.peek() == '-') {
      const int sign = r.take('-') ? -1 : (r.take('+'), 1);
      const int h = r.digits(2, "a two-digit offset hour");
      // "+08:00", "+0800", or the hours alone as PostgreSQL prints them ("+08").
      const int m = (r.take(':') || !r.done()) ? r.digits(2, "two-digit offset minutes") : 0;
      if (h > 23 || m > 59) r.fail("no such offset");
      t.utc_offset_minutes = sign * (h * 60 + m);
    }
  }
  // An offset after a bare date is never read, so it fails here as trailing text.
  if (!r.done()) r.fail("unexpected text at the end");
  return t;
}

DateTime DateTime::from_epoch_seconds(int64_t seconds) {
  // Floor division keeps rest within 0..86399: -1 gives days -1 and rest 86399, which is
  // 1969-12-31 23:59:59.
  const int64_t days = floor_div(seconds, 86400);
  const int64_t rest = seconds - days * 86400;
  // Civil date from days (inverse of days_from_civil).
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  DateTime t;
  t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February were counted in the year before (see days_from_civil), so they add one.
  t.year = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (t.month <= 2));
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest % 3600 / 60);
  t.second = static_cast<int>(rest % 60);
  // The result is aware UTC with microsecond 0.
  t.utc_offset_minutes = 0;
  return t;
}

std::string DateTime::str() const {
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
  std::string s(buf, static_cast<std::size_t>(n));
  if (microsecond != 0) {
    // Zero-padded to six digits: 500 prints as ".000500".
    n = std::snprintf(buf, sizeof buf, ".%06d", microsecond);
    s.append(buf, static_cast<std::size_t>(n));
  }
  if (utc_offset_minutes) {
    const int off = *utc_offset_minutes;
    const int a = off < 0 ? -off : off;
    // An offset of -330 gives a=330 and prints "-05:30".
    n = std::snprintf(buf, sizeof buf, "%c%02d:%02d", off < 0 ? '-' : '+', a / 60, a % 60);
    s.append(buf, static_cast<std::size_t>(n));
  }
  return s;
}

int64_t DateTime::epoch_microseconds() const {
  int64_t seconds = 0;
  if (utc_offset_minutes) {
    // UTC is the fields minus the offset: 08:00+08:00 is 00:00 UTC.
    seconds = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
              hour * 3600 + minute * 60 + second - int64_t{*utc_offset_minutes} * 60;
  } else {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // -1 lets mktime decide whether daylight saving time applies.
    tm.tm_isdst = -1;
    // Reads TZ again, so a change to the environment takes effect.
    tzset();
    const std::time_t t = std::mktime(&tm);
    // mktime also returns -1 for the valid instant one second before the epoch, so a date of
    // 1969-12-31 is let through.
    if (t == static_cast<std::time_t>(-1) && !(tm.tm_year == 69 && tm.tm_mon == 11 && tm.tm_mday == 31))
      throw std::invalid_argument("date-time '" + str() + "' cannot be read as local time");
    seconds = static_cast<int64_t>(t);
  }
  return seconds * 1000000 + microsecond;
}

// Truncation toward zero: -1500000 µs gives -1, not -2.
int64_t DateTime::epoch_seconds() const { return epoch_microseconds() / 1000000; }

int compare(const DateTime& a, const DateTime& b) {
  if (a.is_aware() != b.is_aware())
    throw std::invalid_argument("can't compare offset-naive and offset-aware datetimes");
  if (a.is_aware()) {
    const int64_t x = a.epoch_microseconds(), y = b.epoch_microseconds();
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  // Naive values compare field by field, with no time zone applied.
  const auto key = [](const DateTime& t) {
    return std::tie(t.year, t.month, t.day, t.hour, t.minute, t.second, t.microsecond);
  };
  return key(a) < key(b) ? -1 : (key(b) < key(a) ? 1 : 0);
}

}  // namespace chronostore
