// The time of the last login: stored as RFC 3339 with the local UTC offset
// (util/rfc3339.h), shown in local time as 2026/3/5 09:07:02.
#pragma once

#include <ctime>
#include <string>

#include "util/rfc3339.h"

namespace kelbar::cmd {

// year/month/day hour:minute:second in local time, month and day without
// leading zeros.
std::string LocalDisplayTime(std::time_t t);

// The stored lastLogin for display: local time when it parses, else as
// stored.
std::string DisplayLastLogin(const std::string& stored);

}  // namespace kelbar::cmd
