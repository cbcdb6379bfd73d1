// The list renderer shared by the examination, patient-record and media
// groups: a table of the named members in reply order under a heading with
// the element count; the empty note when data is not a non-empty list. Header-only so that each
// group file stays self-contained in unity batches.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cmd/engine/output.h"
#include "cmd/engine/table_writer.h"
#include "json/json_text.h"
#include "ui/ui.h"

namespace kelbar::cmd::records {

struct Column {
  const char* header;
  const char* member;
};

// heading holds a "%d", replaced by the number of elements; the last one is
// taken, so a server text placed before it (a category code) stays as it is.
inline void RenderTitledList(Context& ctx, const ListData& data, std::string_view heading,
                             const std::vector<Column>& columns, std::string_view emptyNote) {
  std::vector<std::string> headers;
  for (const auto& c : columns) headers.push_back(c.header);
  if (!data.is_array() || data.empty()) return PrintEmptyTable(ctx, emptyNote, headers);
  ui::TableRows rows(columns.size(), ctx.style);
  data.ForEach([&](const nlohmann::json& item) {
    std::vector<std::string> cells;  // given up to the table, not copied
    for (const auto& c : columns) cells.push_back(jsonfmt::MemberText(item, c.member));
    rows.Add(std::move(cells));
  });
  std::string title(heading);
  if (auto at = title.rfind("%d"); at != std::string::npos) {
    title.replace(at, 2, std::to_string(data.size()));
  }
  PrintTable(ctx, title, headers, rows);
}

inline void RenderTitledList(Context& ctx, const nlohmann::json& data, std::string_view heading,
                             const std::vector<Column>& columns, std::string_view emptyNote) {
  RenderTitledList(ctx, ListData(data), heading, columns, emptyNote);
}

}  // namespace kelbar::cmd::records
