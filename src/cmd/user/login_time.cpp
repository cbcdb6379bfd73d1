#include "cmd/user/login_time.h"

#include <cstdio>

namespace kelbar::cmd {

std::string LocalDisplayTime(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%d/%d/%d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string DisplayLastLogin(const std::string& stored) {
  auto t = ParseRfc3339(stored);
  return t ? LocalDisplayTime(*t) : stored;
}

}  // namespace kelbar::cmd
