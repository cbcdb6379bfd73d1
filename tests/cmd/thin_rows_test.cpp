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

#include "cmd/root.h"
#include "cmd/thin.h"
#include "support/in_process.h"
#include "support/logged_in.h"

namespace kelbar::cmd::thin {
namespace {

using testing::Envelope;
using testing::LoggedIn;
using testing::RunInProcess;

// Filled by position from the braces in Cases(), so the member order matters. body stands last and
// has a default, which lets samples without one stop after the query.
struct RowCase {
  std::vector<std::string> line;  // the words after the group, command name first
  std::string method;
  std::string path;  // as sent, escaped, without the query
  // Names and values are written unescaped, as 肺 is for --keyword. The whole query is compared, so
  // a parameter the row sends but the sample omits is a failure too.
  client::Query query;
  // Compared as text, so spacing and member order count. nullopt demands an empty body, which is
  // not the same as {}: members-set without flags does send {}.
  std::optional<std::string> body = std::nullopt;  // compact JSON as sent
};

// Keyed by "<group> <command name>". {out} in a line is a file path in the
// test's temporary home; {json} is a form file there holding kSampleForm.
constexpr const char* kSampleForm = R"({"name":"N","classCode":"c"})";

// A multimap, because one row may need several samples: gtdb overview has three, for no argument,
// a named one and an empty one. The table is static and returned by reference, so iterators taken
// from one call stay valid while the test walks them.
const std::multimap<std::string, RowCase>& Cases() {
  // The samples pin down rules that are easy to break. -m beats the positional module: collections
  // 12 -m 7 asks for gtdb/7. A form file beats the flags: --name X with {json} sends name N. Its
  // members come out sorted, classCode before name. List flags keep blanks and spaces: "u1,, u2"
  // gives "u1", "" and " u2". Unset flags are left out by collection-save but sent as "" by
  // schema-create, and item-list sends page 1 and pageSize 20 unasked.
  static const std::multimap<std::string, RowCase> cases = {
      {"examine types",
       {{"types"}, "GET", "/api/v1/webconsole/examination/list/examine_types", {}}},
      {"examine types",
       {{"types", "-m", "LAB"},
        "GET",
        "/api/v1/webconsole/examination/list/examine_types",
        {{"mainType", "LAB"}}}},
      {"examine items",
       {{"items", "--type", "T1"},
        "GET",
        "/api/v1/webconsole/examination/get/pub/examine/items",
        {{"examineTypeCode", "T1"}}}},
      {"examine days",
       {{"days", "M1", "P/1"}, "GET", "/api/v1/webconsole/examination/examine_days/M1/P%2F1", {}}},
      {"examine list",
       {{"list", "M 1", "P1"}, "GET", "/api/v1/webconsole/examination/patient/M%201/P1", {}}},
      {"examine last",
       {{"last", "M1", "P1"}, "GET", "/api/v1/webconsole/examination/last_examines/M1/P1", {}}},
      {"examine last",
       {{"last", "M1", "P1", "-t", "X"},
        "GET",
        "/api/v1/webconsole/examination/last_examines/M1/P1",
        {{"examineType", "X"}}}},
      {"examine detail",
       {{"detail", "E1", "-m", "M1"},
        "GET",
        "/api/v1/webconsole/examination/examination/M1/E1",
        {}}},
      {"examine compare",
       {{"compare", "M1", "P1"},
        "GET",
        "/api/v1/webconsole/examination/compare_examine/M1/P1",
        {}}},
      {"examine export",
       {{"export", "M1", "P1", "-o", "{out}"},
        "GET",
        "/api/v1/webconsole/examination/patient/export/excel/M1/P1",
        {}}},
      {"gtdb collections",
       {{"collections", "12"}, "GET", "/api/v1/webconsole/gtdb/12/collections", {}}},
      {"gtdb collections",
       {{"collections", "12", "-m", "7", "--asset-type", "dicom"},
        "GET",
        "/api/v1/webconsole/gtdb/7/collections",
        {{"assetType", "dicom"}}}},
      {"gtdb collection-get",
       {{"collection-get", "C 1", "9"}, "GET", "/api/v1/webconsole/gtdb/9/collections/C%201", {}}},
      {"gtdb collection-get",
       {{"collection-get", "C1", "9", "-m", "3"},
        "GET",
        "/api/v1/webconsole/gtdb/3/collections/C1",
        {}}},
      {"gtdb collection-save",
       {{"collection-save", "-m", "3", "--id", "8", "--name", "X", "--description", "D",
         "--asset-type", "dicom", "--modality", "CT", "--dimension", "3d"},
        "POST",
        "/api/v1/webconsole/gtdb/3/collections",
        {},
        R"({"assetType":"dicom","description":"D","dimension":"3d","id":"8","modality":"CT","name":"X"})"}},
      {"gtdb collection-save",
       {{"collection-save", "3", "--name", "X"},
        "POST",
        "/api/v1/webconsole/gtdb/3/collections",
        {},
        R"({"name":"X"})"}},
      {"gtdb collection-save",
       {{"collection-save", "3", "--name", "X", "-f", "{json}"},
        "POST",
        "/api/v1/webconsole/gtdb/3/collections",
        {},
        R"({"classCode":"c","name":"N"})"}},
      {"gtdb collection-delete",
       {{"collection-delete", "C1", "3", "--yes"},
        "DELETE",
        "/api/v1/webconsole/gtdb/3/collections/C1",
        {}}},
      {"gtdb collection-archive",
       {{"collection-archive", "C1", "-m", "3", "--yes"},
        "POST",
        "/api/v1/webconsole/gtdb/3/collections/C1/archive",
        {}}},
      {"gtdb members",
       {{"members", "C1", "3"}, "GET", "/api/v1/webconsole/gtdb/3/collections/C1/members", {}}},
      {"gtdb members-set",
       {{"members-set", "C1", "3", "--annotators", "u1,, u2", "--reviewers", "r1"},
        "POST",
        "/api/v1/webconsole/gtdb/3/collections/C1/members",
        {},
        R"({"annotatorIds":["u1",""," u2"],"reviewerIds":["r1"]})"}},
      {"gtdb members-set",
       {{"members-set", "C1", "3"},
        "POST",
        "/api/v1/webconsole/gtdb/3/collections/C1/members",
        {},
        R"({})"}},
      {"gtdb measurement-items",
       {{"measurement-items", "C1", "3"},
        "GET",
        "/api/v1/webconsole/gtdb/3/collections/C1/measurement-items",
        {}}},
      {"gtdb measurement-items",
       {{"measurement-items", "C1", "3", "--schema", "S1", "--class", "K1"},
        "GET",
        "/api/v1/webconsole/gtdb/3/collections/C1/measurement-items",
        {{"classId", "K1"}, {"schemaId", "S1"}}}},
      {"gtdb schema-list",
       {{"schema-list", "C1", "3"}, "GET", "/api/v1/webconsole/gtdb/3/collections/C1/schemas", {}}},
      {"gtdb schema-get",
       {{"schema-get", "S1", "3"}, "GET", "/api/v1/webconsole/gtdb/3/schemas/S1", {}}},
      {"gtdb schema-create",
       {{"schema-create", "C1", "3"},
        "POST",
        "/api/v1/webconsole/gtdb/3/collections/C1/schemas",
        {},
        R"({"description":"","name":"","schemaType":""})"}},
      {"gtdb schema-create",
       {{"schema-create", "C1", "3", "--name", "N", "--description", "D", "--schema-type", "T"},
        "POST",
        "/api/v1/webconsole/gtdb/3/collections/C1/schemas",
        {},
        R"({"description":"D","name":"N","schemaType":"T"})"}},
      {"gtdb class-list",
       {{"class-list", "4", "3"}, "GET", "/api/v1/webconsole/gtdb/3/collections/4/classes", {}}},
      {"gtdb class-list",
       {{"class-list", "4", "3", "--schema", "6"},
        "GET",
        "/api/v1/webconsole/gtdb/3/collections/4/6/classes",
        {}}},
      {"gtdb class-create",
       {{"class-create", "C1", "S1", "3"},
        "POST",
        "/api/v1/webconsole/gtdb/3/collections/C1/S1/classes",
        {},
        R"({"classCode":"","colorHex":"","name":""})"}},
      {"gtdb class-create",
       {{"class-create", "C1", "S1", "-m", "3", "--name", "N", "--class-code", "c", "--color",
         "#ff0000", "--geometry", "polygon"},
        "POST",
        "/api/v1/webconsole/gtdb/3/collections/C1/S1/classes",
        {},
        R"({"classCode":"c","colorHex":"#ff0000","name":"N","segmentation":{"geometry":"polygon"}})"}},
      {"gtdb class-update",
       {{"class-update", "K1", "3", "-f", "{json}"},
        "PUT",
        "/api/v1/webconsole/gtdb/3/classes/K1",
        {},
        R"({"classCode":"c","name":"N"})"}},
      {"gtdb class-delete",
       {{"class-delete", "K1", "3", "--yes"},
        "DELETE",
        "/api/v1/webconsole/gtdb/3/classes/K1",
        {}}},
      {"gtdb item-list",
       {{"item-list", "C1", "3"},
        "GET",
        "/api/v1/webconsole/gtdb/3/collections/C1/items",
        {{"page", "1"}, {"pageSize", "20"}}}},
      {"gtdb item-list",
       {{"item-list", "C1", "3", "--asset-type", "video", "--status", "done", "--page", "2",
         "--page-size", "5"},
        "GET",
        "/api/v1/webconsole/gtdb/3/collections/C1/items",
        {{"assetType", "video"}, {"page", "2"}, {"pageSize", "5"}, {"status", "done"}}}},
      {"gtdb item-add",
       {{"item-add", "C1", "3", "--asset-ids", "a1,,a2"},
        "POST",
        "/api/v1/webconsole/gtdb/3/collections/C1/items",
        {},
        R"({"assetIds":["a1","","a2"]})"}},
      {"gtdb item-get", {{"item-get", "I1", "3"}, "GET", "/api/v1/webconsole/gtdb/3/items/I1", {}}},
      {"gtdb item-delete",
       {{"item-delete", "I1", "3", "--yes"}, "DELETE", "/api/v1/webconsole/gtdb/3/items/I1", {}}},
      {"gtdb asset-pathology",
       {{"asset-pathology", "-m", "3"},
        "GET",
        "/api/v1/webconsole/gtdb/3/assets/pathology",
        {{"page", "1"}, {"pageSize", "20"}}}},
      {"gtdb asset-video",
       {{"asset-video", "-m", "3", "x", "y"},
        "GET",
        "/api/v1/webconsole/gtdb/3/assets/video",
        {{"page", "1"}, {"pageSize", "20"}}}},
      {"gtdb asset-image",
       {{"asset-image", "-m", "3", "--page-size", "50"},
        "GET",
        "/api/v1/webconsole/gtdb/3/assets/image",
        {{"page", "1"}, {"pageSize", "50"}}}},
      {"gtdb asset-dicom",
       {{"asset-dicom", "-m", "3", "--page", "2"},
        "GET",
        "/api/v1/webconsole/gtdb/3/assets/dicom/studies",
        {{"page", "2"}, {"pageSize", "20"}}}},
      {"gtdb asset-series",
       {{"asset-series", "1.2.840.1", "-m", "3"},
        "GET",
        "/api/v1/webconsole/gtdb/3/assets/dicom/studies/1.2.840.1/series",
        {}}},
      {"gtdb asset-sops",
       {{"asset-sops", "1.2.840.2", "-m", "3"},
        "GET",
        "/api/v1/webconsole/gtdb/3/assets/dicom/series/1.2.840.2/sops",
        {}}},
      {"gtdb asset-search",
       {{"asset-search", "-m", "3"}, "GET", "/api/v1/webconsole/gtdb/3/assets/search", {}}},
      {"gtdb asset-search",
       {{"asset-search", "-m", "3", "--keyword", "肺", "--asset-type", "image"},
        "GET",
        "/api/v1/webconsole/gtdb/3/assets/search",
        {{"assetType", "image"}, {"keyword", "肺"}}}},
      {"gtdb asset-get",
       {{"asset-get", "77", "-m", "3", "--asset-type", "pathology"},
        "GET",
        "/api/v1/webconsole/gtdb/3/assets/pathology/77",
        {}}},
      {"gtdb overview",
       {{"overview", "-m", "3"}, "GET", "/api/v1/webconsole/gtdb/3/overview/summary", {}}},
      {"gtdb overview",
       {{"overview", "-m", "3", "jobs-trend"},
        "GET",
        "/api/v1/webconsole/gtdb/3/overview/jobs-trend",
        {}}},
      {"gtdb overview",
       {{"overview", "-m", "3", ""}, "GET", "/api/v1/webconsole/gtdb/3/overview/summary", {}}},
  };
  return cases;
}

// The command name is the use text up to its first space. Without a space find returns npos, and
// substr then keeps the whole text.
std::string Name(const Row& row) { return row.use.substr(0, row.use.find(' ')); }

// Cuts the raw target at the question mark and leaves escapes alone: /x/P%2F1?a=b gives /x/P%2F1.
// A decoded path could not tell an escaped slash inside a value from a separator.
std::string PathOf(const testing::RecordedRequest& r) {
  return r.rawTarget.substr(0, r.rawTarget.find('?'));
}

// One sample line through the real command tree; a fault ends this case
// only, so one run reports every faulty row.
void CheckSample(const std::string& group, const RowCase& c) {
  // Each sample gets its own home and stub server, so the request count below covers this run
  // alone.
  LoggedIn env;
  // The reply is optional because a row that sends its request elsewhere is already caught by the
  // path comparison; the unused reply need not fail as well.
  env.server.On(c.method, c.path, testing::Optional(Envelope(nullptr)));
  std::vector<std::string> argv = {group};
  for (const auto& w : c.line) {
    // Placeholders are replaced only when they are the entire word. This one becomes a path whose
    // file is not created here; writing it is left to the command.
    if (w == "{out}") {
      argv.push_back(env.home.Dir() + "/out.bin");
    } else if (w == "{json}") {
      // The form has to exist before the command runs, so it is written now, and the path
      // WriteFile returns takes the place of the word.
      argv.push_back(env.home.WriteFile("form.json", kSampleForm));
    } else {
      argv.push_back(w);
    }
  }
  auto r = RunInProcess(env.home, argv);
  EXPECT_EQ(r.status, 0) << r.err;
  auto reqs = env.server.Requests();
  // Must be an ASSERT, since reqs[0] is read next and does not exist when nothing was sent.
  // Exactly one is required, so a command that repeats its request or makes an extra lookup fails
  // as well.
  ASSERT_EQ(reqs.size(), 1u) << r.err;
  EXPECT_EQ(reqs[0].method, c.method);
  EXPECT_EQ(PathOf(reqs[0]), c.path);
  EXPECT_EQ(reqs[0].query, c.query);
  // A sample without a body turns into "" here, so a request that unexpectedly carries one fails.
  EXPECT_EQ(reqs[0].body, c.body.value_or(""));
  env.server.AllowUnmatched();  // a wrong path is reported above, once
}

TEST(ThinRowsTest, EverySampleLineSendsItsRequest) {
  // Serves both directions of the check: a failed insert reveals two rows with one key, and after
  // the loop the set tells which sample keys belong to a row.
  std::set<std::string> seen;
  for (const Table* table : AllTables()) {
    for (const Row& row : table->rows) {
      std::string key = table->use + " " + Name(row);
      SCOPED_TRACE(key);
      EXPECT_TRUE(seen.insert(key).second) << "two rows named " << key;
      // For an unknown key both iterators are equal, so the expectation reports the missing sample
      // and the loop below runs zero times.
      auto [lo, hi] = Cases().equal_range(key);
      EXPECT_NE(lo, hi) << "no sample case for " << key;
      for (auto it = lo; it != hi; ++it) CheckSample(table->use, it->second);
    }
  }
  // Has to follow the walk over the tables, since seen is complete only then. It goes sample by
  // sample, so a stale key with two samples is reported twice.
  for (const auto& [key, c] : Cases()) {
    EXPECT_TRUE(seen.contains(key)) << "sample case for a missing row: " << key;
  }
}

// Each completed row is well formed: as many path values as placeholders,
// and every flag that a path, query value, body member or check reads is
// declared.
TEST(ThinRowsTest, RowsReadOnlyDeclaredFlags) {
  for (const Table* table : AllTables()) {
    for (const Row& spec : table->rows) {
      SCOPED_TRACE(table->use + " " + Name(spec));
      // The checks look at the row after Complete, the same form RowsAreRegistered compares with
      // the command tree, so the flags of the completed row are the ones that count as declared.
      Row row = Complete(spec);
      std::set<std::string> flags;
      for (const auto& f : row.flags) flags.insert(f.name);
      // One source may read several flags, and each is looked up; a source that reads none passes.
      auto expectDeclared = [&](const Source& s) {
        for (const auto& f : s.Flags()) EXPECT_TRUE(flags.contains(f)) << "--" << f;
      };
      // Counts %s, stepping two characters past each hit: "/a/%s/b/%s" gives 2, and a path without
      // any gives 0.
      auto placeholders = [](const std::string& fmt) {
        size_t n = 0;
        for (size_t p = fmt.find("%s"); p != std::string::npos; p = fmt.find("%s", p + 2)) ++n;
        return n;
      };
      EXPECT_EQ(placeholders(row.path), row.pathArgs.size());
      for (const auto& s : row.pathArgs) expectDeclared(s);
      // A variant has its own format and arguments, so its placeholders are counted separately
      // from those of the main path, and the flag named in whenFlag must be declared too.
      for (const auto& v : row.pathVariants) {
        EXPECT_EQ(placeholders(v.format), v.args.size());
        EXPECT_TRUE(flags.contains(v.whenFlag));
        for (const auto& s : v.args) expectDeclared(s);
      }
      for (const auto& q : row.query) expectDeclared(q.from);
      for (const auto& m : row.body.members) expectDeclared(m.from);
      for (const auto& m : row.body.overrides) expectDeclared(m.from);
      // A check refers to flags in two ways, through sources and by bare name, so both lists are
      // walked.
      for (const auto& check : row.checks) {
        for (const auto& s : check.values) expectDeclared(s);
        for (const auto& f : check.flags) EXPECT_TRUE(flags.contains(f)) << "--" << f;
      }
      for (const auto& s : row.output.defaultName) expectDeclared(s);
      // rfind with start 0 can match only at the beginning, so the result is 0 exactly when the
      // path has this prefix and npos otherwise.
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
TEST(ThinRowsTest, RowsAreRegistered) {
  // The tree is only built and inspected, no command is run, so empty streams will do. These
  // objects are declared before root and therefore outlive it.
  std::ostringstream out, err;
  std::istringstream in;
  IO io{out, err, in};
  MapEnv env;
  Context ctx(io, env);
  auto root = NewRootCommand(ctx);
  for (const Table* table : AllTables()) {
    cli::Command* group = root->FindChild(table->use);
    // Unlike the ASSERT in CheckSample, this one ends the whole test, so later tables stay
    // unchecked; group is dereferenced right after.
    ASSERT_NE(group, nullptr) << table->use;
    EXPECT_EQ(group->shortDesc, table->shortDesc);
    EXPECT_EQ(group->aliases, table->aliases);
    for (const Row& spec : table->rows) {
      SCOPED_TRACE(table->use + " " + Name(spec));
      Row row = Complete(spec);
      // Looked up by the bare name, since use may go on with argument text; the full use is
      // compared below.
      cli::Command* cmd = group->FindChild(Name(row));
      ASSERT_NE(cmd, nullptr);
      EXPECT_EQ(cmd->use, row.use);
      EXPECT_EQ(cmd->shortDesc, row.shortDesc);
      EXPECT_EQ(cmd->aliases, row.aliases);
      EXPECT_TRUE(cmd->run);
      // Only the presence of an argument rule is compared: a row with one needs a command with
      // one, and the reverse. Which rule it is goes unchecked here.
      EXPECT_EQ(static_cast<bool>(cmd->args), static_cast<bool>(row.args));
      // Together with the lookups below this rules out extra flags: if a row declares three and
      // the command has four, every lookup succeeds and only the count shows the difference.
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
}  // namespace kelbar::cmd::thin
