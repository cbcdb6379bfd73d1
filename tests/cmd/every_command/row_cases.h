// One sample command line per row, with the request it must send; the row
// walk (row_walk_test.cpp) runs every sample through the real command tree.
// Each group keeps its samples in a file of its own (rows/ beside this file).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/client.h"

namespace kelbar::cmd::row::samples {

struct RowCase {
  std::vector<std::string> line;  // the words after the group, command name first
  std::string method;
  std::string path;  // as sent, escaped, without the query
  client::Query query;
  std::optional<std::string> body = std::nullopt;  // compact JSON as sent
};

// Keyed by "<group> <command name>". {out} in a line is a file path in the
// test's temporary home; {json} is a form file there holding kSampleForm.
using RowCases = std::vector<std::pair<std::string, RowCase>>;
constexpr const char* kSampleForm = R"({"name":"N","classCode":"c"})";

// Every group's samples, keyed by "<group> <command name>" (rows/all_rows.cpp).
const std::multimap<std::string, RowCase>& AllRowCases();
// The groups that have samples, by name; and the samples of one of them.
std::vector<std::string> RowCaseGroups();
RowCases RowCasesOf(const std::string& group);

// One per group, listed in AllRowCases().
const RowCases& ExamineRowCases();
const RowCases& GtdbRowCases();
const RowCases& TaskRowCases();
const RowCases& EformRowCases();
const RowCases& BigQueryRowCases();
const RowCases& QueueRowCases();
const RowCases& EventRowCases();
const RowCases& ScaleRowCases();
const RowCases& FollowRowCases();
const RowCases& MediaRowCases();
const RowCases& CdaRowCases();
const RowCases& AnnotateRowCases();
const RowCases& ImagingRowCases();
const RowCases& ExperimentRowCases();
const RowCases& InferRowCases();

}  // namespace kelbar::cmd::row::samples
