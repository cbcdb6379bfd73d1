// The time of the last login: stored as RFC 3339 with the local UTC offset,
// shown in local time as 2026/3/5 09:07:02.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace kelbar::cmd {

// "2026-12-14T21:56:51+08:00" for the given instant and UTC offset in
// seconds; "Z" in place of a zero offset.
std::string FormatRfc3339(std::time_t t, long utcOffset);

// The current local time in that form.
std::string LocalRfc3339Now();

// The instant of an RFC 3339 text with seconds (fraction allowed), or nothing
// when the text is not of that form or names an impossible date or time.
std::optional<std::time_t> ParseRfc3339(std::string_view text);

// year/month/day hour:minute:second in local time, month and day without
// leading zeros.
std::string LocalDisplayTime(std::time_t t);

// The stored lastLogin for display: local time when it parses, else as
// stored.
std::string DisplayLastLogin(const std::string& stored);

}  // namespace kelbar::cmd
