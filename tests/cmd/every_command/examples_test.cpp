// Every leaf command's help ends with one to three examples, and each is a
// line the suite runs: a row's example is one of its row-walk samples (so
// the row walk sends it to the stub platform and checks its request), and a
// hand-written command's example goes through the command-line parser
// (known flags, the argument rule, required flags).
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/engine/registry.h"
#include "cmd/engine/root.h"
#include "cmd/engine/row_runner.h"
#include "cmd/every_command/row_cases.h"
#include "support/command_tree.h"
#include "util/env.h"

namespace kelbar::cmd {
namespace {

// The words of an example as a shell splits them, from its "kelbar" to the
// first redirection or pipe.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  char quote = 0;
  for (char c : line) {
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else {
        word += c;
      }
    } else if (c == '\'' || c == '"') {
      quote = c;
      inWord = true;
    } else if (c == ' ') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  std::vector<std::string> out;
  bool started = false;
  for (const auto& w : words) {
    if (w == "kelbar") started = true;
    if (!started) continue;
    if (w == "|" || w == ">" || w == ">>" || w == "<") break;
    out.push_back(w);
  }
  return out;
}

void Leaves(cli::Command& c, std::vector<cli::Command*>& out) {
  for (const auto& child : c.Children()) {
    if (child->hidden) continue;
    if (child->Children().empty()) {
      out.push_back(child.get());
    } else {
      Leaves(*child, out);
    }
  }
}

// A sample word "{out}" stands for any file, "{json}" for a JSON file.
bool SameLine(const std::vector<std::string>& example, const std::vector<std::string>& sample) {
  if (example.size() != sample.size()) return false;
  for (size_t i = 0; i < example.size(); ++i) {
    if (sample[i] == "{out}") continue;
    if (sample[i] == "{json}" && example[i].ends_with(".json")) continue;
    if (sample[i] != example[i]) return false;
  }
  return true;
}

TEST(ExamplesTest, EveryLeafCommandHasExamplesThatRun) {
  std::set<std::string> rows;
  for (const row::Table* table : row::AllTables()) {
    for (const row::Row& r : row::RowsOf(*table)) {
      rows.insert(table->use + " " + r.use.substr(0, r.use.find(' ')));
    }
  }
  testing::CommandTree tree;
  std::vector<cli::Command*> leaves;
  Leaves(*tree.root, leaves);
  ASSERT_GT(leaves.size(), 200u);
  size_t parsed = 0, sampled = 0;
  for (cli::Command* leaf : leaves) {
    const std::string path = leaf->CommandPath();
    SCOPED_TRACE(path);
    EXPECT_GE(leaf->examples.size(), 1u);
    EXPECT_LE(leaf->examples.size(), 3u);
    EXPECT_NE(leaf->HelpText().find("\n示例:\n"), std::string::npos);
    for (const cli::Example& ex : leaf->examples) {
      SCOPED_TRACE(ex.line);
      EXPECT_FALSE(ex.comment.empty());
      std::vector<std::string> words = Words(ex.line);
      ASSERT_GE(words.size(), 2u);
      EXPECT_EQ(ex.line.find(path), ex.line.find("kelbar")) << "names another command";
      std::vector<std::string> argv(words.begin() + 1, words.end());
      const std::string key = path.substr(path.find(' ') + 1);
      if (rows.contains(key)) {
        // The row walk runs the line: it must be one of the row's samples.
        std::vector<std::string> line(argv.begin() + 1, argv.end());
        bool found = false;
        auto [lo, hi] = row::samples::AllRowCases().equal_range(key);
        for (auto it = lo; it != hi && !found; ++it) found = SameLine(line, it->second.line);
        EXPECT_TRUE(found) << "not a sample of the row walk";
        ++sampled;
      } else {
        // A fresh tree for each line: parsing stores flag values.
        auto fresh = tree.Fresh();
        auto [found, error] = fresh->Parse(argv);
        EXPECT_EQ(found->CommandPath(), path);
        EXPECT_FALSE(error.has_value()) << *error;
        ++parsed;
      }
    }
  }
  EXPECT_GT(sampled, 150u);
  EXPECT_GT(parsed, 50u);
}

// Help shows the examples last, each line under its comment.
TEST(ExamplesTest, HelpEndsWithTheExamples) {
  testing::CommandTree tree;
  auto& root = tree.root;
  auto [cmd, error] = root->Parse({"examine", "list", "M1", "P1"});
  ASSERT_FALSE(error.has_value()) << *error;
  EXPECT_TRUE(cmd->HelpText().ends_with(
      "\n\n示例:\n  # 获取患者所有的检查报告列表\n  kelbar examine list M1 P1\n"))
      << cmd->HelpText();
  auto [dicom, e2] = root->Parse({"patient", "download-dicom", "1", "2", "3"});
  ASSERT_FALSE(e2.has_value());
  EXPECT_NE(dicom->HelpText().find("Series 与 SOP UID 来自 patient series"), std::string::npos);
}

}  // namespace
}  // namespace kelbar::cmd
