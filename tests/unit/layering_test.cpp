// The folders of src/ may include only what docs/architecture.md allows:
// every project include of every source file is checked against that table,
// and a group's files include no other group's files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

namespace stdfs = std::filesystem;

// Which folder may include which (besides itself).
const std::map<std::string, std::set<std::string>>& Allowed() {
  static const std::set<std::string> belowEngine = {"util",   "cli",    "json",     "ui",
                                                    "config", "dicom",  "client",   "transfer",
                                                    "importer"};
  static const std::map<std::string, std::set<std::string>> table = {
      {"util", {}},
      {"cli", {"util"}},
      {"json", {"util"}},
      {"ui", {"util"}},
      {"config", {"json", "util"}},
      {"dicom", {"util"}},
      {"client", {"config", "json", "util"}},
      {"transfer", {"client", "dicom", "json", "util"}},
      {"importer", {"config", "json", "transfer", "util"}},
      {"cmd/engine", belowEngine},
  };
  return table;
}

// Headers under src/cmd that every group may share.
const std::set<std::string> kSharedGroupHeaders = {"cmd/module_render.h"};

// "cmd/engine" for src/cmd/engine/..., "cmd" for a group's file, otherwise
// the first folder below src ("" for src/main.cpp).
std::string FolderOf(const std::string& rel) {
  if (rel.starts_with("cmd/engine/")) return "cmd/engine";
  if (rel.starts_with("cmd/")) return "cmd";
  size_t slash = rel.find('/');
  return slash == std::string::npos ? "" : rel.substr(0, slash);
}

// The group of a file of src/cmd: its folder below cmd (cmd/patient/...),
// or the file name up to its first "_" or "." (cmd/patient_view.cpp).
std::string GroupOf(const std::string& rel) {
  std::string rest = rel.substr(std::string("cmd/").size());
  size_t slash = rest.find('/');
  if (slash != std::string::npos) return rest.substr(0, slash);
  return rest.substr(0, rest.find_first_of("_."));
}

TEST(LayeringTest, EveryIncludeIsOneTheTableAllows) {
  const stdfs::path src = stdfs::path(KELBAR_SOURCE_DIR) / "src";
  const std::regex include(R"re(^\s*#\s*include\s+"([^"]+)")re");
  size_t files = 0;
  for (const auto& entry : stdfs::recursive_directory_iterator(src)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".h" && ext != ".cpp") continue;
    ++files;
    const std::string rel = stdfs::relative(entry.path(), src).generic_string();
    const std::string from = FolderOf(rel);
    std::ifstream in(entry.path());
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
      std::smatch m;
      if (!std::regex_search(line, m, include)) continue;
      const std::string inc = m[1];
      if (!stdfs::exists(src / inc)) continue;  // generated or beside the file
      const std::string to = FolderOf(inc);
      const std::string where = rel + ":" + std::to_string(n) + " includes \"" + inc + "\"";
      if (from.empty()) continue;  // main.cpp: the entry point uses anything
      if (from == "cmd") {
        if (to == "cmd") {
          EXPECT_TRUE(GroupOf(rel) == GroupOf(inc) || kSharedGroupHeaders.contains(inc))
              << where << ": another group's file";
        } else {
          EXPECT_TRUE(to == "cmd/engine" || Allowed().at("cmd/engine").contains(to)) << where;
        }
        continue;
      }
      if (to == from) continue;
      ASSERT_TRUE(Allowed().contains(from)) << rel << ": a folder the table does not name";
      EXPECT_TRUE(Allowed().at(from).contains(to)) << where;
    }
  }
  EXPECT_GT(files, 100u);
}

// The sandbox is a program of its own beside the tool: of the tool's code
// it uses only util.
TEST(LayeringTest, TheSandboxUsesOnlyUtil) {
  const stdfs::path root = stdfs::path(KELBAR_SOURCE_DIR);
  const std::regex include(R"re(^\s*#\s*include\s+"([^"]+)")re");
  for (const auto& entry : stdfs::recursive_directory_iterator(root / "sandbox")) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".h" && ext != ".cpp") continue;
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      std::smatch m;
      if (!std::regex_search(line, m, include)) continue;
      const std::string inc = m[1];
      if (!stdfs::exists(root / "src" / inc)) continue;  // the sandbox's own
      EXPECT_TRUE(inc.starts_with("util/")) << entry.path() << " includes " << inc;
    }
  }
}

}  // namespace
