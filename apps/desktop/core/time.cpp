/*
 * Converts system time points to and from RFC 3339 text. Formatting splits the time into whole
 * seconds, broken down by gmtime_r, and a nanosecond remainder written with the fewest of 3, 6 or
 * 9 digits. Parsing checks fixed positions, reads an optional fraction and a required offset,
 * converts with timegm, and refuses dates that timegm had to normalise.
 */
#include "apps/desktop/core/time.h"

#include <fmt/format.h>

#include <ctime>

namespace qv {

int64_t unix_seconds(SystemTime t) {
  // floor rounds down, so half a second before the epoch gives -1 rather than 0.
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

std::string rfc3339_utc(SystemTime t) {
  using namespace std::chrono;
  const auto since = duration_cast<nanoseconds>(t.time_since_epoch());
  const auto secs = floor<seconds>(since);
  // The remainder is always from 0 to 999999999 ns, because floor rounded the seconds down.
  const int64_t nanos = (since - secs).count();
  const time_t tt = static_cast<time_t>(secs.count());
  std::tm tm{};
  gmtime_r(&tt, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (nanos != 0) {
    // Example: 120000000 ns divides by 1000000, so it prints as ".120"; 123456000 ns prints as
    // ".123456".
    if (nanos % 1'000'000 == 0) out += fmt::format(".{:03}", nanos / 1'000'000);
    else if (nanos % 1'000 == 0) out += fmt::format(".{:06}", nanos / 1'000);
    else out += fmt::format(".{:09}", nanos);
  }
  out += "+00:00";
  return out;
}

namespace {
// Needs exactly n ASCII digits with no sign, and fails when the text ends too soon.
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}
}  // namespace

std::optional<SystemTime> parse_rfc3339(std::string_view s) {
  int year, mon, day, hour, min, sec;
  // digits checks the length itself, so the year test goes first, and the size check then keeps
  // every fixed index below 19 inside the text.
  if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mon) || s[7] != '-' ||
      !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, hour) ||
      s[13] != ':' || !digits(s, 14, 2, min) || s[16] != ':' || !digits(s, 17, 2, sec))
    return std::nullopt;
  // A seconds value of 60 is let through here for a leap second.
  if (mon < 1 || mon > 12 || day < 1 || day > 31 || hour > 23 || min > 59 || sec > 60) return std::nullopt;
  size_t pos = 19;
  int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t n = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits past the ninth are read past but dropped, so extra precision is cut off.
      if (n < 9) nanos = nanos * 10 + (s[pos] - '0');
      ++n;
      ++pos;
    }
    if (n == 0) return std::nullopt;
    // Example: ".12" gives n = 2 and nanos = 12, and seven multiplications by ten make 120000000.
    for (size_t k = n; k < 9; ++k) nanos *= 10;
  }
  if (pos >= s.size()) return std::nullopt;
  int offset_minutes = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om) ||
        oh > 23 || om > 59)
      return std::nullopt;
    // Example: "-05:30" gives -330 minutes, and 330 * 60 seconds are then added back to reach UTC.
    offset_minutes = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  const time_t t = timegm(&tm);
  // Refuse dates that timegm had to normalise (30 February).
  std::tm back{};
  gmtime_r(&t, &back);
  // A normalised date lands on another day of the month; a leap second can roll into the next day,
  // so 60 seconds is exempt.
  if (back.tm_mday != day && sec != 60) return std::nullopt;
  using namespace std::chrono;
  return SystemTime{duration_cast<SystemTime::duration>(seconds(t - offset_minutes * 60) + nanoseconds(nanos))};
}

}  // namespace qv
