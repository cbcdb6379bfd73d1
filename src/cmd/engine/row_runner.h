// The runner's side of rows: what turns a declared row into a command and
// runs it. Table authors write rows (row.h); only the engine and the tests of
// the engine need this.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cmd/engine/row.h"

namespace kelbar::cmd::row {

// The row as registered: the declared flags plus the derived ones (module,
// paging, --dry-run, --yes, polling), the derived argument rule and the
// module spec.
Row AsRegistered(Row row);

// Path, query and member-built body; file bodies are read by the handler.
// The error is a refused path value.
Result<Planned> Plan(const Row& row, const Inputs& in);

// Resolves the module into in.module; false when the row needs one and
// neither the flag nor the positional form gave it.
bool ResolveModule(const Row& row, Inputs& in);

// Builds the member body (nested names, types and send rules).
OrderedJson BuildMembers(const std::vector<Member>& members, const Inputs& in, bool sortKeys);
// Applies one value rule; nullopt when the value is left out.
std::optional<std::string> Sent(const Source& from, Send send, const Inputs& in);

// The rows of a table (none when it declares none).
std::vector<Row> RowsOf(const Table& table);

// The group of the table, with every row as a subcommand and then the
// hand-written commands.
std::unique_ptr<cli::Command> BuildGroup(Context& ctx, const Table& table);

// The generic handler (the row completed).
void RunRow(Context& ctx, const Row& row, Inputs& in);

}  // namespace kelbar::cmd::row
