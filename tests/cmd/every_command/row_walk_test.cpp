// Walks every row of every table: a sample command line per row goes through
// the real command tree in the test process against the stub platform, and
// the request it sends (method, escaped path, query, body) is compared with
// the one written here by hand. A row without a sample, a sample without a
// row, a request to another path, a wrong query value or body member, and a
// row reading a flag it did not declare all fail this test.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/engine/registry.h"
#include "cmd/engine/root.h"
#include "cmd/engine/row_runner.h"
#include "cmd/every_command/row_cases.h"
#include "support/command_tree.h"
#include "support/in_process.h"
#include "support/logged_in.h"

namespace kelbar::cmd::row {
namespace {

using samples::kSampleForm;
using samples::RowCase;
using testing::Envelope;
using testing::LoggedIn;
using testing::RunInProcess;

const std::multimap<std::string, RowCase>& Cases() { return samples::AllRowCases(); }

std::string Name(const Row& row) { return row.use.substr(0, row.use.find(' ')); }

std::string PathOf(const testing::RecordedRequest& r) {
  return r.rawTarget.substr(0, r.rawTarget.find('?'));
}

// The keys of the query as sent, in their order.
std::vector<std::string> SentKeys(const testing::RecordedRequest& r) {
  std::vector<std::string> keys;
  size_t q = r.rawTarget.find('?');
  if (q == std::string::npos) return keys;
  std::string rest = r.rawTarget.substr(q + 1);
  for (size_t at = 0; at <= rest.size();) {
    size_t amp = rest.find('&', at);
    if (amp == std::string::npos) amp = rest.size();
    std::string pair = rest.substr(at, amp - at);
    keys.push_back(pair.substr(0, pair.find('=')));
    at = amp + 1;
  }
  return keys;
}

// The keys of a sample's query in the order it lists them: the order sent.
std::vector<std::string> ListedKeys(const client::Query& q) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : q) {
    if (!v.empty()) keys.push_back(k);
  }
  return keys;
}

// One sample line through the real command tree; a fault ends this case
// only, so one run reports every faulty row.
void CheckSample(const std::string& group, const RowCase& c) {
  LoggedIn env;
  env.server.On(c.method, c.path, testing::Optional(Envelope(nullptr)));
  std::vector<std::string> argv = {group};
  for (const auto& w : c.line) {
    if (w == "{out}") {
      argv.push_back(env.home.Dir() + "/out.bin");
    } else if (w == "{json}") {
      argv.push_back(env.home.WriteFile("form.json", kSampleForm));
    } else {
      argv.push_back(w);
    }
  }
  auto r = RunInProcess(env.home, argv);
  EXPECT_EQ(r.status, 0) << r.err;
  auto reqs = env.server.Requests();
  ASSERT_EQ(reqs.size(), 1u) << r.err;
  EXPECT_EQ(reqs[0].method, c.method);
  EXPECT_EQ(PathOf(reqs[0]), c.path);
  EXPECT_EQ(reqs[0].query, c.query);
  EXPECT_EQ(SentKeys(reqs[0]), ListedKeys(c.query)) << reqs[0].rawTarget;
  EXPECT_EQ(reqs[0].body, c.body.value_or(""));
  env.server.AllowUnmatched();  // a wrong path is reported above, once
}

TEST(RowWalkTest, EverySampleLineSendsItsRequest) {
  std::set<std::string> seen;
  for (const Table* table : AllTables()) {
    for (const Row& row : RowsOf(*table)) {
      std::string key = table->use + " " + Name(row);
      SCOPED_TRACE(key);
      EXPECT_TRUE(seen.insert(key).second) << "two rows named " << key;
      auto [lo, hi] = Cases().equal_range(key);
      EXPECT_NE(lo, hi) << "no sample case for " << key;
      for (auto it = lo; it != hi; ++it) CheckSample(table->use, it->second);
    }
  }
  for (const auto& [key, c] : Cases()) {
    EXPECT_TRUE(seen.contains(key)) << "sample case for a missing row: " << key;
  }
}

// --csv on every sample line (its --json left out): a row that prints one
// table answers an empty list with its header row alone, one CRLF-ended
// line, after its one request; every other row refuses before any request.
TEST(RowWalkTest, EveryRowWritesItsTableAsCsvOrRefuses) {
  for (const Table* table : AllTables()) {
    for (const Row& row : RowsOf(*table)) {
      const std::string key = table->use + " " + Name(row);
      auto [lo, hi] = Cases().equal_range(key);
      if (lo == hi) continue;  // reported by the walk
      SCOPED_TRACE(key);
      const RowCase& c = lo->second;
      LoggedIn env;
      env.server.On(c.method, c.path, testing::Optional(Envelope(Json::array())));
      std::vector<std::string> argv = {table->use};
      for (const auto& w : c.line) {
        if (w == "{out}") {
          argv.push_back(env.home.Dir() + "/out.bin");
        } else if (w == "{json}") {
          argv.push_back(env.home.WriteFile("form.json", kSampleForm));
        } else if (w != "--json") {
          argv.push_back(w);
        }
      }
      argv.push_back("--csv");
      auto r = RunInProcess(env.home, argv);
      if (row.oneTable) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(env.server.Requests().size(), 1u);
        ASSERT_GE(r.out.size(), 3u);
        EXPECT_EQ(r.out.find("\r\n"), r.out.size() - 2) << r.out;
        EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
      } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "错误: kelbar " + key + " 的输出不是单张表格，不支持 --csv\n");
        EXPECT_TRUE(env.server.Requests().empty());
      }
    }
  }
}

// --all on every paged row's sample lines: the walk sends the sample's
// request (the page values its own) and prints the empty listing as one
// empty list.
TEST(RowWalkTest, EveryPagedRowWalksItsPages) {
  int paged = 0;
  for (const Table* table : AllTables()) {
    for (const Row& spec : RowsOf(*table)) {
      if (!spec.paging) continue;
      ++paged;
      const std::string key = table->use + " " + Name(spec);
      auto [lo, hi] = Cases().equal_range(key);
      for (auto it = lo; it != hi; ++it) {
        SCOPED_TRACE(key);
        const RowCase& c = it->second;
        LoggedIn env;
        env.server.On(c.method, c.path, Envelope(nullptr));
        std::vector<std::string> argv = {table->use};
        for (const auto& w : c.line) {
          argv.push_back(w == "{json}" ? env.home.WriteFile("form.json", kSampleForm) : w);
        }
        argv.push_back("--all");
        auto r = RunInProcess(env.home, argv);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "[]\n");
        auto reqs = env.server.Requests();
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].method, c.method);
        EXPECT_EQ(PathOf(reqs[0]), c.path);
      }
    }
  }
  EXPECT_GE(paged, 10);
}

// Each completed row is well formed: as many path values as placeholders,
// and every flag that a path, query value, body member or check reads is
// declared.
TEST(RowWalkTest, RowsReadOnlyDeclaredFlags) {
  for (const Table* table : AllTables()) {
    for (const Row& spec : RowsOf(*table)) {
      SCOPED_TRACE(table->use + " " + Name(spec));
      Row row = AsRegistered(spec);
      std::set<std::string> flags;
      for (const auto& f : row.flags) flags.insert(f.name);
      auto expectDeclared = [&](const Source& s) {
        for (const auto& f : s.Flags()) EXPECT_TRUE(flags.contains(f)) << "--" << f;
      };
      auto placeholders = [](const std::string& fmt) {
        size_t n = 0;
        for (size_t p = fmt.find("%s"); p != std::string::npos; p = fmt.find("%s", p + 2)) ++n;
        return n;
      };
      EXPECT_EQ(placeholders(row.path), row.pathArgs.size());
      for (const auto& s : row.pathArgs) expectDeclared(s);
      for (const auto& v : row.pathVariants) {
        EXPECT_EQ(placeholders(v.format), v.args.size());
        EXPECT_TRUE(flags.contains(v.whenFlag));
        for (const auto& s : v.args) expectDeclared(s);
      }
      for (const auto& q : row.query) expectDeclared(q.from);
      for (const auto& m : row.body.members) expectDeclared(m.from);
      for (const auto& m : row.body.overrides) expectDeclared(m.from);
      for (const auto& check : row.checks) {
        for (const auto& s : check.values) expectDeclared(s);
        for (const auto& f : check.flags) EXPECT_TRUE(flags.contains(f)) << "--" << f;
      }
      for (const auto& s : row.output.defaultName) expectDeclared(s);
      EXPECT_EQ(row.path.rfind("/api/v1/webconsole/", 0), 0u) << row.path;
      // A GET carries no body (servers drop it unread).
      if (row.method == "GET") {
        EXPECT_EQ(row.body.kind, BodySpec::Kind::None);
      }
    }
  }
}

// Every row is reachable in the real command tree with its help, flags,
// aliases and argument rule.
TEST(RowWalkTest, RowsAreRegistered) {
  testing::CommandTree tree;
  auto& root = tree.root;
  for (const Table* table : AllTables()) {
    cli::Command* group = root->FindChild(table->use);
    ASSERT_NE(group, nullptr) << table->use;
    EXPECT_EQ(group->shortDesc, table->shortDesc);
    EXPECT_EQ(group->aliases, table->aliases);
    for (const Row& spec : RowsOf(*table)) {
      SCOPED_TRACE(table->use + " " + Name(spec));
      Row row = AsRegistered(spec);
      cli::Command* cmd = group->FindChild(Name(row));
      ASSERT_NE(cmd, nullptr);
      EXPECT_EQ(cmd->use, row.use);
      EXPECT_EQ(cmd->shortDesc, row.shortDesc);
      EXPECT_EQ(cmd->aliases, row.aliases);
      EXPECT_TRUE(cmd->run);
      EXPECT_EQ(cmd->oneTable, row.oneTable);
      EXPECT_EQ(static_cast<bool>(cmd->args), static_cast<bool>(row.args));
      EXPECT_EQ(cmd->Flags().All().size(), row.flags.size());
      for (const auto& f : row.flags) {
        cli::Flag* flag = cmd->Flags().Lookup(f.name);
        ASSERT_NE(flag, nullptr) << f.name;
        EXPECT_EQ(flag->shorthand, f.shorthand);
        EXPECT_EQ(flag->usage, f.usage);
        EXPECT_EQ(flag->type, f.type);
        EXPECT_EQ(flag->required, f.required);
      }
    }
  }
}

}  // namespace
}  // namespace kelbar::cmd::row
