// The stored login time: RFC 3339 written with the local offset, read back
// strictly, shown as local date and time.
#include <gtest/gtest.h>

#include "cmd/user/login_time.h"

namespace kelbar::cmd {
namespace {

// 2026-03-05T01:07:02Z
constexpr std::time_t kInstant = 1772672822;

// The offset is in seconds east of UTC, and zero is written as Z. With -19800 seconds, 01:07:02
// becomes 19:37:02 on the day before, so the date has to move too.
TEST(LoginTimeTest, Format) {
  EXPECT_EQ(FormatRfc3339(kInstant, 0), "2026-03-05T01:07:02Z");
  EXPECT_EQ(FormatRfc3339(kInstant, 8 * 3600), "2026-03-05T09:07:02+08:00");
  EXPECT_EQ(FormatRfc3339(kInstant, -(5 * 3600 + 30 * 60)), "2026-03-04T19:37:02-05:30");
}

TEST(LoginTimeTest, Parse) {
  struct Case {
    const char* text;
    // Empty when the text must be refused. A plain number could not say that, since 0 is a valid
    // time, the start of 1970.
    std::optional<std::time_t> at;
  };
  // A fraction is cut off, not rounded: .999999 still gives second 02. Second 60, an offset
  // without a colon and fields without leading zeros are all refused.
  const Case cases[] = {
      {"2026-03-05T01:07:02Z", kInstant},      {"2026-03-05T09:07:02+08:00", kInstant},
      {"2026-03-04T19:37:02-05:30", kInstant}, {"2026-03-05T01:07:02.999999Z", kInstant},
      {"2024-02-29T00:00:00Z", 1709164800},    {"1970-01-01T00:00:00Z", 0},
      {"2026-02-29T00:00:00Z", std::nullopt},  // not a leap year
      {"2026-13-01T00:00:00Z", std::nullopt},  {"2026-03-05T24:00:00Z", std::nullopt},
      {"2026-03-05T01:07:60Z", std::nullopt},  {"2026-03-05 01:07:02Z", std::nullopt},
      {"2026-03-05T01:07:02", std::nullopt},   {"2026-03-05T01:07:02+0800", std::nullopt},
      {"2026-03-05T01:07:02.Z", std::nullopt}, {"2026-03-05T01:07:02Zx", std::nullopt},
      {"2026-3-5T01:07:02Z", std::nullopt},    {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseRfc3339(c.text), c.at) << c.text;
}

}  // namespace
}  // namespace kelbar::cmd
