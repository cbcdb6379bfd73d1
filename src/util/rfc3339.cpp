/*
 * Converts between time_t and RFC 3339 text. Formatting shifts the instant by the offset and
 * splits it as if it were UTC; parsing checks fixed positions from left to right, then the ranges,
 * and counts days itself, so the process's time zone plays no part. The local zone enters only
 * through localtime_r in LocalRfc3339Now.
 */
#include "util/rfc3339.h"

#include <cstdio>

namespace kelbar {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
long long DaysFromCivil(int y, int m, int d) {
  // January and February count towards the year before, which puts the leap day at the end of the
  // counted year. 1970-01-01 gives y 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 * 146097
  // + 135080 - 719468 is 0.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - static_cast<int>(era * 400);
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// Reads n digits at pos; false when any is not a digit.
bool Digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

bool At(std::string_view s, size_t pos, char c) { return pos < s.size() && s[pos] == c; }

}  // namespace

std::string FormatRfc3339(std::time_t t, long utcOffset) {
  std::time_t shifted = t + utcOffset;
  std::tm tm{};
  gmtime_r(&shifted, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out = buf;
  if (utcOffset == 0) return out + "Z";
  // The sign is printed separately, so the division works on the magnitude: -12600 gives 210
  // minutes and "-03:30".
  long minutes = (utcOffset < 0 ? -utcOffset : utcOffset) / 60;
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", utcOffset < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return out + buf;
}

std::string LocalRfc3339Now() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return FormatRfc3339(now, local.tm_gmtoff);
}

std::optional<std::time_t> ParseRfc3339(std::string_view s) {
  int y, mo, d, h, mi, sec;
  if (!Digits(s, 0, 4, y) || !At(s, 4, '-') || !Digits(s, 5, 2, mo) || !At(s, 7, '-') ||
      !Digits(s, 8, 2, d) || !At(s, 10, 'T') || !Digits(s, 11, 2, h) || !At(s, 13, ':') ||
      !Digits(s, 14, 2, mi) || !At(s, 16, ':') || !Digits(s, 17, 2, sec))
    return std::nullopt;
  // The month is checked before DaysInMonth uses it as a table index.
  if (mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo) || h > 23 || mi > 59 || sec > 59)
    return std::nullopt;
  size_t pos = 19;
  if (At(s, pos, '.')) {
    size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    // A point needs at least one digit; the fraction is then skipped, so 12:00:00.9 gives the same
    // instant as 12:00:00.
    if (pos == start) return std::nullopt;
  }
  long offset = 0;
  if (At(s, pos, 'Z')) {
    ++pos;
  } else if (At(s, pos, '+') || At(s, pos, '-')) {
    int oh, om;
    if (!Digits(s, pos + 1, 2, oh) || !At(s, pos + 3, ':') || !Digits(s, pos + 4, 2, om) ||
        oh > 23 || om > 59)
      return std::nullopt;
    offset = (oh * 60L + om) * 60L * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  // The offset is subtracted to reach UTC: 21:56:51+08:00 is 13:56:51Z.
  long long secs = DaysFromCivil(y, mo, d) * 86400LL + h * 3600LL + mi * 60LL + sec - offset;
  return static_cast<std::time_t>(secs);
}

}  // namespace kelbar
