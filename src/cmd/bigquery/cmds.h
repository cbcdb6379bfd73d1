// The hand-written commands of the bigquery group, added after its rows.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "cli/command.h"
#include "cmd/engine/context.h"

namespace kelbar::cmd::bigquery {

void AddTree(cli::Command& group, Context& ctx);
void AddQuery(cli::Command& group, Context& ctx);
void AddWizard(cli::Command& group, Context& ctx);

// The query body: googleQuery, fields (split at commas, trimmed, empty
// pieces dropped; present whenever fieldsFlag is non-empty) and orderString,
// each only when given.
nlohmann::json QueryBody(const std::string& expression, const std::string& fieldsFlag,
                         const std::string& order);

}  // namespace kelbar::cmd::bigquery
