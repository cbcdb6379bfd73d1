// The ledger's text arena: copies that outlive their source, replaced in
// place only through bytes the arena owns.
#include "importer/string_arena.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelbar::importer {
namespace {

TEST(StringArenaTest, StoredCopiesOutliveTheirSourceAndEachOther) {
  StringArena arena;
  std::vector<std::string_view> views;
  std::vector<std::string> want;
  // Enough to need several blocks, with one text larger than a block.
  for (int i = 0; i < 200000; ++i) {
    std::string s = "patient:" + std::to_string(i);
    if (i == 1000) s = std::string(5 << 20, 'x');
    views.push_back(arena.Store(s));
    want.push_back(std::move(s));
  }
  EXPECT_TRUE(arena.Store("").empty());
  for (size_t i = 0; i < views.size(); ++i) ASSERT_EQ(views[i], want[i]) << i;
}

TEST(StringArenaTest, ReplaceInPlaceWhenItFitsElseACopy) {
  StringArena arena;
  std::string_view a = arena.Store("begin");
  std::string_view b = arena.Store("neighbour");
  std::string_view shorter = arena.Replace(a, "ok");
  EXPECT_EQ(shorter, "ok");
  EXPECT_EQ(shorter.data(), a.data());  // the same bytes
  std::string_view longer = arena.Replace(shorter, "a longer state");
  EXPECT_EQ(longer, "a longer state");
  EXPECT_NE(longer.data(), a.data());
  EXPECT_EQ(b, "neighbour");  // never overwritten
  EXPECT_TRUE(arena.Replace(b, "").empty());
  EXPECT_EQ(b, "neighbour");
}

TEST(StringArenaTest, ReplaceInAnOlderBlock) {
  StringArena arena;
  std::string_view first = arena.Store("2026-03-05T14:07:09+08:00");
  for (int i = 0; i < 300000; ++i) arena.Store("filler text of some length " + std::to_string(i));
  std::string_view replaced = arena.Replace(first, "2026-03-05T14:07:10+08:00");
  EXPECT_EQ(replaced, "2026-03-05T14:07:10+08:00");
  EXPECT_EQ(replaced.data(), first.data());
}

// A view whose bytes are not the arena's (a default view, someone else's
// string) is never written through.
TEST(StringArenaTest, ForeignViewsGetACopy) {
  StringArena arena;
  arena.Store("something");
  std::string outside = "outside text";
  std::string_view r = arena.Replace(outside, "new");
  EXPECT_EQ(r, "new");
  EXPECT_EQ(outside, "outside text");
  EXPECT_NE(r.data(), outside.data());
  EXPECT_EQ(arena.Replace(std::string_view(), "x"), "x");
}

TEST(StringArenaTest, ReplacementMayOverlapTheOldText) {
  StringArena arena;
  std::string_view v = arena.Store("abcdef");
  EXPECT_EQ(arena.Replace(v, v), "abcdef");
  EXPECT_EQ(arena.Replace(v, v.substr(2)), "cdef");
}

}  // namespace
}  // namespace kelbar::importer
