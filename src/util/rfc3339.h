// The one text form of an instant that the program writes: RFC 3339 to the
// second with the numeric UTC offset ("Z" for none), as stored in the
// configuration (lastLogin), the ledger's records and the import manifest.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace kelbar {

// "2026-12-14T21:56:51+08:00" for the given instant and UTC offset in
// seconds; "Z" in place of a zero offset.
std::string FormatRfc3339(std::time_t t, long utcOffset);

// The current local time in that form, with the local offset.
std::string LocalRfc3339Now();

// The instant of an RFC 3339 text with seconds (fraction allowed), or nothing
// when the text is not of that form or names an impossible date or time.
std::optional<std::time_t> ParseRfc3339(std::string_view text);

}  // namespace kelbar
