// Walks every row of every thin-command table and checks the request each
// produces for sample arguments, so a typo in any path, method or query key
// is caught here. Every row must have a case and every case a row.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/root.h"
#include "cmd/thin.h"

namespace kelbar::cmd::thin {
namespace {

struct RowCase {
  std::vector<std::string> args;
  std::map<std::string, std::string> flags;  // string and int flags as text, bools "true"
  std::string method;
  std::string path;
  client::Query query;
};

// Keyed by "<group> <command name>".
const std::multimap<std::string, RowCase>& Cases() {
  static const std::multimap<std::string, RowCase> cases = {
      {"examine types", {{}, {}, "GET", "/api/v1/webconsole/examination/list/examine_types", {}}},
      {"examine types",
       {{},
        {{"main", "LAB"}},
        "GET",
        "/api/v1/webconsole/examination/list/examine_types",
        {{"mainType", "LAB"}}}},
      {"examine items",
       {{},
        {{"type", "T1"}},
        "GET",
        "/api/v1/webconsole/examination/get/pub/examine/items",
        {{"examineTypeCode", "T1"}}}},
      {"examine days",
       {{"M1", "P/1"}, {}, "GET", "/api/v1/webconsole/examination/examine_days/M1/P%2F1", {}}},
      {"examine list",
       {{"M 1", "P1"}, {}, "GET", "/api/v1/webconsole/examination/patient/M%201/P1", {}}},
      {"examine last",
       {{"M1", "P1"}, {}, "GET", "/api/v1/webconsole/examination/last_examines/M1/P1", {}}},
      {"examine last",
       {{"M1", "P1"},
        {{"type", "X"}},
        "GET",
        "/api/v1/webconsole/examination/last_examines/M1/P1",
        {{"examineType", "X"}}}},
      {"examine detail",
       {{"E1"}, {{"module", "M1"}}, "GET", "/api/v1/webconsole/examination/examination/M1/E1", {}}},
      {"examine compare",
       {{"M1", "P1"}, {}, "GET", "/api/v1/webconsole/examination/compare_examine/M1/P1", {}}},
  };
  return cases;
}

std::string Name(const Row& row) { return row.use.substr(0, row.use.find(' ')); }

// The inputs registration would produce: every declared flag at its default,
// then the sample values.
Inputs Sample(const Row& row, const RowCase& c) {
  Inputs in;
  in.args = c.args;
  auto declare = [&](const FlagSpec& f) {
    switch (f.type) {
      case cli::FlagType::String:
        in.strings[f.name] = f.def;
        break;
      case cli::FlagType::Bool:
        in.bools[f.name] = f.def == "true";
        break;
      case cli::FlagType::Int:
        in.ints[f.name] = f.def.empty() ? 0 : std::stoi(f.def);
        break;
    }
  };
  for (const auto& f : row.flags) declare(f);
  for (const auto& [name, value] : c.flags) {
    if (in.strings.contains(name)) {
      in.strings[name] = value;
    } else if (in.ints.contains(name)) {
      in.ints[name] = std::stoi(value);
    } else if (in.bools.contains(name)) {
      in.bools[name] = value == "true";
    } else {
      ADD_FAILURE() << "sample flag --" << name << " is not declared";
    }
    in.changed.insert(name);
  }
  return in;
}

TEST(ThinRowsTest, EveryRowBuildsItsRequest) {
  std::set<std::string> seen;
  for (const Table* table : AllTables()) {
    for (const Row& row : table->rows) {
      std::string key = table->group + " " + Name(row);
      SCOPED_TRACE(key);
      EXPECT_TRUE(seen.insert(key).second) << "two rows named " << key;
      auto [lo, hi] = Cases().equal_range(key);
      EXPECT_NE(lo, hi) << "no sample case for " << key;
      for (auto it = lo; it != hi; ++it) {
        const RowCase& c = it->second;
        if (row.args) {
          EXPECT_EQ(row.args(c.args), std::nullopt) << "sample args break the rule";
        }
        Inputs in = Sample(row, c);
        ASSERT_TRUE(ResolveModule(row, in));
        auto planned = Plan(row, in);
        ASSERT_TRUE(planned.has_value()) << planned.error().message;
        EXPECT_EQ(planned->method, c.method);
        EXPECT_EQ(planned->path, c.path);
        EXPECT_EQ(planned->query, c.query);
      }
    }
  }
  for (const auto& [key, c] : Cases()) {
    EXPECT_TRUE(seen.contains(key)) << "sample case for a missing row: " << key;
  }
}

// Each row is well formed: as many path values as placeholders, flags that
// the query refers to are declared, and thin rows print something.
TEST(ThinRowsTest, RowsAreWellFormed) {
  for (const Table* table : AllTables()) {
    for (const Row& row : table->rows) {
      SCOPED_TRACE(table->group + " " + Name(row));
      std::set<std::string> flags;
      for (const auto& f : row.flags) flags.insert(f.name);
      auto placeholders = [](const std::string& fmt) {
        size_t n = 0;
        for (size_t p = fmt.find("%s"); p != std::string::npos; p = fmt.find("%s", p + 2)) ++n;
        return n;
      };
      EXPECT_EQ(placeholders(row.path), row.pathArgs.size());
      for (const auto& v : row.pathVariants) {
        EXPECT_EQ(placeholders(v.format), v.args.size());
        EXPECT_TRUE(flags.contains(v.whenFlag));
      }
      for (const auto& q : row.query) {
        if (q.from.kind == Source::Kind::Flag) {
          EXPECT_TRUE(flags.contains(q.from.text)) << q.key;
        }
      }
      for (const auto& s : row.pathArgs) {
        if (s.kind == Source::Kind::Flag) {
          EXPECT_TRUE(flags.contains(s.text));
        }
      }
      for (const auto& check : row.checks) {
        for (const auto& f : check.flags) {
          EXPECT_TRUE(flags.contains(f)) << f;
        }
      }
      if (row.module.enabled) {
        EXPECT_TRUE(flags.contains(row.module.flag));
      }
      EXPECT_EQ(row.path.rfind("/api/v1/webconsole/", 0), 0u) << row.path;
    }
  }
}

// Every row is reachable in the real command tree with its flags, aliases
// and argument rule.
TEST(ThinRowsTest, RowsAreRegistered) {
  std::ostringstream out, err;
  std::istringstream in;
  IO io{out, err, in};
  MapEnv env;
  Context ctx(io, env);
  auto root = NewRootCommand(ctx);
  for (const Table* table : AllTables()) {
    cli::Command* group = root.get();
    std::istringstream words(table->group);
    for (std::string w; words >> w;) {
      group = group->FindChild(w);
      ASSERT_NE(group, nullptr) << table->group;
    }
    for (const Row& row : table->rows) {
      SCOPED_TRACE(table->group + " " + Name(row));
      cli::Command* cmd = group->FindChild(Name(row));
      ASSERT_NE(cmd, nullptr);
      EXPECT_EQ(cmd->use, row.use);
      EXPECT_EQ(cmd->shortDesc, row.shortDesc);
      EXPECT_EQ(cmd->aliases, row.aliases);
      EXPECT_TRUE(cmd->run);
      EXPECT_EQ(static_cast<bool>(cmd->args), static_cast<bool>(row.args));
      for (const auto& f : row.flags) {
        cli::Flag* flag = cmd->Flags().Lookup(f.name);
        ASSERT_NE(flag, nullptr) << f.name;
        EXPECT_EQ(flag->shorthand, f.shorthand);
        EXPECT_EQ(flag->usage, f.usage);
        EXPECT_EQ(flag->type, f.type);
      }
      EXPECT_EQ(cmd->Flags().Lookup("yes") != nullptr, row.confirm.has_value());
      EXPECT_EQ(cmd->Flags().Lookup("dry-run") != nullptr, row.body.dryRun);
    }
  }
}

// The generic planning rules, on rows made up for the purpose.
TEST(ThinPlanTest, ModuleVariantsQueryAndBody) {
  Row row("class-list <collectionId> [moduleId]", "test");
  row.Flags({Str("module", "m", "模块ID"), Str("schema", "", "体系"), Int("page", "", "页码", 1),
             Bool("all", "", "全部")})
      .Module(ModuleFrom(2))
      .Get("/api/v1/webconsole/gtdb/%s/collections/%s/classes", {ModuleValue(), Arg(1)})
      .When("schema", "/api/v1/webconsole/gtdb/%s/collections/%s/%s/classes",
            {ModuleValue(), Arg(1), FlagValue("schema")})
      .Query("page", FlagValue("page"))
      .Query("all", FlagValue("all"))
      .Query("fixed", Literal("1"))
      .Body(FlagsBody([](const Inputs& in) {
        OrderedJson j;
        j["schema"] = in.Str("schema");
        return j;
      }));

  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> strings;
    bool all;
    bool moduleFound;
    std::string path;
    client::Query query;
  };
  const std::vector<Case> cases = {
      {{"4", "12"},
       {},
       false,
       true,
       "/api/v1/webconsole/gtdb/12/collections/4/classes",
       {{"page", "1"}, {"fixed", "1"}}},
      {{"4", "12"},
       {{"module", "7"}},
       true,
       true,
       "/api/v1/webconsole/gtdb/7/collections/4/classes",
       {{"page", "1"}, {"fixed", "1"}, {"all", "true"}}},
      {{"4"}, {{"schema", "6"}}, false, false, "", {}},
      {{"4"},
       {{"schema", "6"}, {"module", "9"}},
       false,
       true,
       "/api/v1/webconsole/gtdb/9/collections/4/6/classes",
       {{"page", "1"}, {"fixed", "1"}}},
  };
  for (const auto& c : cases) {
    Inputs in;
    in.args = c.args;
    in.strings = {{"module", ""}, {"schema", ""}};
    for (const auto& [k, v] : c.strings) in.strings[k] = v;
    in.ints = {{"page", 1}};
    in.bools = {{"all", c.all}};
    ASSERT_EQ(ResolveModule(row, in), c.moduleFound);
    if (!c.moduleFound) continue;
    auto p = Plan(row, in);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->path, c.path);
    EXPECT_EQ(p->query, c.query);
    ASSERT_TRUE(p->body.has_value());
    EXPECT_EQ((*p->body)["schema"], in.Str("schema"));
  }
}

TEST(ThinPlanTest, DotValuesAreRefused) {
  Row row("get <id>", "test");
  row.Get("/api/v1/webconsole/x/%s", {Arg(1)});
  for (const char* bad : {".", ".."}) {
    Inputs in;
    in.args = {bad};
    auto p = Plan(row, in);
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error().message, std::string("无效的路径参数: \"") + bad + "\"");
  }
}

}  // namespace
}  // namespace kelbar::cmd::thin
