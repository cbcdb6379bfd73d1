// The hand-written parts of the infer group: the batch body, the feature
// predictions (actions of their rows) and the watch loop (a command of its
// own, added after the rows).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "cli/command.h"
#include "cmd/engine/context.h"
#include "cmd/engine/row.h"

namespace kelbar::cmd::infer {

// batch: the body from -f or from the flags, then --dry-run or the request.
void RunBatch(Context& ctx, const row::Inputs& in, const row::Planned& planned);

// predict, predict-survival-features: the -f JSON value as the compact
// `features` query value, then --dry-run or the request without a body.
void RunFeaturePrediction(Context& ctx, const row::Inputs& in, const row::Planned& planned);

// The status of the newest record in a history or task reply's data: the
// `status` value text of the first object of the list (of the `records` of a
// page object), "<nil>" when it has none; empty when there is no record.
std::string NewestStatus(const nlohmann::json& data);

// watch: follows one run (--run-id) or the newest task of a module.
void AddWatch(cli::Command& group, Context& ctx);

}  // namespace kelbar::cmd::infer
