// The rules of the row builder on their own: what a row derives from its
// usage line and paging, the value rules of query values and body members,
// and the polling loop with a fake clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/engine/poll.h"
#include "cmd/engine/row_runner.h"

namespace kelbar::cmd::row {
namespace {

// Builds the flags a row would have read, without a command line. A key put in one of the three
// maps counts as declared with that type, even if its value is empty or 0. `args`, `module` and
// `changed` keep their defaults, so a flag counts as given only after a test adds it to `changed`.
Inputs Declared(std::map<std::string, std::string> strings, std::map<std::string, int> ints = {},
                std::map<std::string, bool> bools = {}) {
  Inputs in;
  in.strings = std::move(strings);
  in.ints = std::move(ints);
  in.bools = std::move(bools);
  return in;
}

// The usage line alone sets the bounds: each `<...>` is required and a trailing `[moduleId]` adds
// one optional place. So `class-create <collectionId> <schemaId> [moduleId]` takes 2 to 3
// arguments, with the module third. With nothing required the message changes to "at most".
TEST(RowCompleteTest, ModuleArgumentRuleAndFlagComeFromTheUsage) {
  struct Case {
    std::string use;
    // Counted from 1, as in `Arg(1)`.
    size_t argIndex;
    // A list of the wrong length, not always too long: the third case passes one argument where
    // two are the minimum.
    std::vector<std::string> tooMany;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"collections [moduleId]", 1, {"a", "b"}, "accepts at most 1 arg(s), received 2"},
      {"collection-get <collectionId> [moduleId]",
       2,
       {"a", "b", "c"},
       "accepts between 1 and 2 arg(s), received 3"},
      {"class-create <collectionId> <schemaId> [moduleId]",
       3,
       {"a"},
       "accepts between 2 and 3 arg(s), received 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.use);
    Row row = AsRegistered(Row(c.use, "x").Get("/api/v1/webconsole/x"));
    EXPECT_TRUE(row.module.enabled);
    EXPECT_EQ(row.module.argIndex, c.argIndex);
    // Stops the test here, since the next line calls the rule.
    ASSERT_TRUE(row.args);
    EXPECT_EQ(row.args(c.tooMany), c.error);
    ASSERT_EQ(row.flags.size(), 1u);
    EXPECT_EQ(row.flags[0].name, "module");
    EXPECT_EQ(row.flags[0].shorthand, "m");
    EXPECT_EQ(row.flags[0].usage, "模块ID");
  }
  // No "[moduleId]": nothing derived, the declared rule stays.
  Row plain = AsRegistered(Row("get <id>", "x").Args(cli::ExactArgs(1)));
  EXPECT_FALSE(plain.module.enabled);
  EXPECT_TRUE(plain.flags.empty());
  EXPECT_EQ(plain.args({}), "accepts 1 arg(s), received 0");
}

// A non-empty flag wins over the positional, so "7" beats "12". An empty positional counts as
// absent: the result is false and `in.module` stays empty.
TEST(RowCompleteTest, ModuleFromFlagOrPositional) {
  Row row = AsRegistered(Row("members <collectionId> [moduleId]", "x"));
  struct Case {
    std::vector<std::string> args;
    std::string flag;
    bool found;
    std::string module;
  };
  for (const auto& c : std::vector<Case>{{{"4", "12"}, "", true, "12"},
                                         {{"4", "12"}, "7", true, "7"},
                                         {{"4"}, "", false, ""},
                                         {{"4", ""}, "", false, ""}}) {
    Inputs in = Declared({{"module", c.flag}});
    in.args = c.args;
    EXPECT_EQ(ResolveModule(row, in), c.found);
    EXPECT_EQ(in.module, c.module);
  }
}

// Flag names and wire keys are separate: with `CurrentSizeFromPage` the user types `--page 2` and
// the request carries `current=2`.
TEST(RowCompleteTest, PagingDeclaresFlagsAndValues) {
  Row query = AsRegistered(Row("cases <datasetId>", "x").Paged(CurrentSizeFromPage()));
  ASSERT_EQ(query.flags.size(), 4u);
  EXPECT_EQ(query.flags[0].name, "page");
  EXPECT_EQ(query.flags[0].def, "1");
  EXPECT_EQ(query.flags[1].name, "page-size");
  EXPECT_EQ(query.flags[1].def, "20");
  // The walk over every page, and its bound.
  EXPECT_EQ(query.flags[2].name, "all");
  EXPECT_EQ(query.flags[2].type, cli::FlagType::Bool);
  EXPECT_EQ(query.flags[3].name, "limit");
  EXPECT_EQ(query.flags[3].def, "0");
  ASSERT_TRUE(query.pagedBy);
  EXPECT_EQ(query.pagedBy->pageKey, "current");
  // `all` and `limit` are left undeclared here, so planning one page must not read them through
  // the throwing accessors.
  Inputs in = Declared({}, {{"page", 2}, {"page-size", 20}});
  auto p = Plan(query, in);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->query, (client::Query{{"current", "2"}, {"size", "20"}}));

  // The same paging moved into the JSON body. `Send::Positive` drops page 0, so the body keeps
  // only `size`.
  Paging inBody = CurrentSizeFromPage();
  inBody.inBody = true;
  inBody.send = Send::Positive;
  Row form =
      AsRegistered(Row("dataset-list", "x").Post("/api/v1/webconsole/d").Body(Form({})).Paged(inBody));
  Inputs zero = Declared({}, {{"page", 0}, {"page-size", 20}});
  auto f = Plan(form, zero);
  ASSERT_TRUE(f && f->body);
  EXPECT_EQ(f->body->dump(), R"({"size":20})");

  // `CurrentSize` uses the wire keys as flag names too, and its argument becomes the default size.
  Row feed = AsRegistered(Row("project-feed", "x").Paged(CurrentSize(10)));
  EXPECT_EQ(feed.flags[0].name, "current");
  EXPECT_EQ(feed.flags[0].usage, "当前页");
  EXPECT_EQ(feed.flags[1].name, "size");
  EXPECT_EQ(feed.flags[1].def, "10");
}

// `nullopt` means the key is left out, while "" means it is sent empty. Only `Send::Given` depends
// on whether the user typed the flag: it sends a typed "" and omits an untyped "v". The other
// rules judge the value, so `NonEmpty` sends an untyped "0", and `Positive` omits "x" because it
// is no number.
TEST(RowValuesTest, SendRules) {
  struct Case {
    Send send;
    std::string value;
    bool given;
    std::optional<std::string> sent;
  };
  const std::vector<Case> cases = {
      {Send::NonEmpty, "", true, std::nullopt},
      {Send::NonEmpty, "0", false, "0"},
      {Send::NonZero, "0", true, std::nullopt},
      {Send::NonZero, "", true, std::nullopt},
      {Send::NonZero, "-1", true, "-1"},
      {Send::Positive, "-1", true, std::nullopt},
      {Send::Positive, "0", true, std::nullopt},
      {Send::Positive, "x", true, std::nullopt},
      {Send::Positive, "3", true, "3"},
      {Send::Always, "", false, ""},
      {Send::Given, "", true, ""},
      {Send::Given, "v", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.send));
    SCOPED_TRACE(c.value);
    Inputs in = Declared({{"f", c.value}});
    // Being given is recorded apart from the value, as a flag may hold a default nobody typed.
    if (c.given) in.changed.insert("f");
    EXPECT_EQ(Sent(FlagValue("f"), c.send, in), c.sent);
  }
  Inputs in = Declared({{"a", ""}, {"b", "x"}});
  in.args = {"", "arg2"};
  // Empty candidates are skipped in the order listed: flag `a` and the first argument are both "",
  // so the second argument wins before `b` is reached.
  EXPECT_EQ(FirstOf({FlagValue("a"), Arg(1), Arg(2), FlagValue("b")}).Resolve(in), "arg2");
  EXPECT_EQ(FirstOf({Arg(1), Literal("summary")}).Resolve(in), "summary");
}

TEST(RowValuesTest, MembersTypesListsAndNesting) {
  Inputs in = Declared({{"name", "N"},
                        {"ids", "u1,,u2, u3"},
                        {"geometry", "polygon"},
                        {"model", "42"},
                        {"model2", "m-42"},
                        {"empty", ""}},
                       {{"priority", 3}}, {{"on", true}, {"off", false}});
  // A dot in a member name nests it in an object. From "u1,,u2, u3", `List` keeps the empty item
  // and the leading space, while `TrimList` trims the items and drops the empty one. `IntOrText`
  // turns "42" into a number and leaves "m-42" as text.
  std::vector<Member> members = {
      {"name", FlagValue("name")},
      {"annotatorIds", FlagValue("ids"), Send::NonEmpty, Type::List},
      {"tags", FlagValue("ids"), Send::NonEmpty, Type::TrimList},
      {"segmentation.geometry", FlagValue("geometry")},
      {"modelId", FlagValue("model"), Send::Always, Type::IntOrText},
      {"modelCode", FlagValue("model2"), Send::Always, Type::IntOrText},
      {"priority", FlagValue("priority"), Send::Always, Type::Int},
      {"description", FlagValue("empty"), Send::Always},
      {"reviewerIds", FlagValue("empty"), Send::NonEmpty, Type::List},
      {"enabled", FlagValue("on"), Send::Always, Type::Bool},
      {"archived", FlagValue("off"), Send::Always, Type::Bool},
  };
  // `true` sorts the keys. Both empty members read the same flag: `description` goes out as ""
  // under `Always`, and `reviewerIds` vanishes under `NonEmpty`.
  EXPECT_EQ(BuildMembers(members, in, true).dump(),
            R"({"annotatorIds":["u1","","u2"," u3"],"archived":false,"description":"",)"
            R"("enabled":true,"modelCode":"m-42","modelId":42,"name":"N","priority":3,)"
            R"("segmentation":{"geometry":"polygon"},"tags":["u1","u2","u3"]})");
  // Declared order when the body keeps it.
  EXPECT_EQ(BuildMembers({{"z", FlagValue("name")}, {"a", FlagValue("name")}}, in, false).dump(),
            R"({"z":"N","a":"N"})");
}

// The type is part of the declaration: `a` is a string, so reading it as a bool or an int throws
// as well. The exception passes through `Resolve` and `Plan` instead of becoming the error `Plan`
// returns.
TEST(RowValuesTest, ReadingAnUndeclaredFlagIsAnError) {
  Inputs in = Declared({{"a", "x"}});
  EXPECT_THROW(in.Str("b"), UndeclaredFlag);
  EXPECT_THROW(in.Bool("a"), UndeclaredFlag);
  EXPECT_THROW(in.Int("a"), UndeclaredFlag);
  EXPECT_THROW(FlagValue("b").Resolve(in), UndeclaredFlag);
  Row row = AsRegistered(Row("get", "x").Get("/api/v1/webconsole/x").Query("q", FlagValue("b")));
  EXPECT_THROW((void)Plan(row, in), UndeclaredFlag);
}

// `When` swaps in its own path and value list if `schema` is non-empty. Values fill the `%s`
// places in order, so the module comes first although it is the last argument.
TEST(RowPlanTest, PathVariantsAndRefusedValues) {
  Row row = AsRegistered(
      Row("class-list <collectionId> [moduleId]", "x")
          .Flags({Str("schema", "", "体系")})
          .Get("/api/v1/webconsole/gtdb/%s/collections/%s/classes", {ModuleValue(), Arg(1)})
          .When("schema", "/api/v1/webconsole/gtdb/%s/collections/%s/%s/classes",
                {ModuleValue(), Arg(1), FlagValue("schema")}));
  Inputs in = Declared({{"module", "9"}, {"schema", "6"}});
  in.args = {"4"};
  // Must run before `Plan`: it puts "9" into `in.module`, which the first `%s` needs.
  ASSERT_TRUE(ResolveModule(row, in));
  EXPECT_EQ(Plan(row, in)->path, "/api/v1/webconsole/gtdb/9/collections/4/6/classes");
  // Emptied rather than erased, so the flag stays declared and the base path is chosen.
  in.strings["schema"] = "";
  EXPECT_EQ(Plan(row, in)->path, "/api/v1/webconsole/gtdb/9/collections/4/classes");
  // As whole path segments these two are resolved away by URL rules and would point the request at
  // another path.
  for (const char* bad : {".", ".."}) {
    in.args = {bad};
    auto p = Plan(row, in);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().message, std::string("无效的路径参数: \"") + bad + "\"");
  }
}

// The pauses lie between polls: four polls take three pauses of 10 s, 30 s in all and within the
// 60 s deadline. `Stop` ends the loop without another pause.
TEST(PollLoopTest, PollsUntilDoneWithTheFakeClock) {
  FakeClock clock;
  int calls = 0;
  auto deadline = clock.Now() + std::chrono::seconds(60);
  PollEnd end = PollLoop(clock, std::chrono::seconds(10), deadline,
                         [&] { return ++calls < 4 ? PollStep::Again : PollStep::Stop; });
  EXPECT_EQ(end, PollEnd::Done);
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(clock.sleeps, 3);
  EXPECT_EQ(clock.slept, std::chrono::seconds(30));
}

TEST(PollLoopTest, DeadlineIsCheckedAfterAPollThatGoesOn) {
  FakeClock clock;
  int calls = 0;
  // The pause is not shortened to fit: at 20 s the loop still waits the full 10 s, so the last
  // poll runs after the deadline.
  auto deadline = clock.Now() + std::chrono::seconds(25);
  PollEnd end =
      PollLoop(clock, std::chrono::seconds(10), deadline, [&] { return ++calls, PollStep::Again; });
  EXPECT_EQ(end, PollEnd::TimedOut);
  EXPECT_EQ(calls, 4);  // at 0, 10, 20 and 30 s; 30 > 25
  // A timeout of 0 still polls once; it ends only once the clock has moved.
  FakeClock still;
  calls = 0;
  // The deadline equals the current time, which is not yet past it. The loop pauses 5 s, polls
  // again, and only then times out.
  end = PollLoop(still, std::chrono::seconds(5), still.Now(),
                 [&] { return ++calls, PollStep::Again; });
  EXPECT_EQ(end, PollEnd::TimedOut);
  EXPECT_EQ(calls, 2);
}

// The first pause completes and the second is interrupted, so no third poll follows. The deadline
// an hour away cannot be what ends the loop.
TEST(PollLoopTest, CtrlCDuringAPauseEndsTheLoop) {
  FakeClock clock;
  clock.interruptAfter = 2;
  int calls = 0;
  PollEnd end = PollLoop(clock, std::chrono::seconds(1), clock.Now() + std::chrono::hours(1),
                         [&] { return ++calls, PollStep::Again; });
  EXPECT_EQ(end, PollEnd::Interrupted);
  EXPECT_EQ(calls, 2);
}

// A round that ran out of time ends the loop at once, whatever the clock says.
TEST(PollLoopTest, ARoundOutOfTimeEndsTheLoop) {
  FakeClock clock;
  int calls = 0;
  PollEnd end = PollLoop(clock, std::chrono::seconds(1), clock.Now() + std::chrono::hours(1),
                         [&] { return ++calls, PollStep::OutOfTime; });
  // The same end as a passed deadline, so a caller cannot tell the two apart by this value.
  EXPECT_EQ(end, PollEnd::TimedOut);
  EXPECT_EQ(calls, 1);
  // The loop ends before any pause.
  EXPECT_EQ(clock.sleeps, 0);
}

}  // namespace
}  // namespace kelbar::cmd::row
