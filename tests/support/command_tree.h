// The real command tree around a context of its own (string streams, an
// empty environment), for tests that look at the tree itself: what it
// holds, its help, how it parses a line. Nothing is run through it.
#pragma once

#include <memory>
#include <sstream>

#include "cli/command.h"
#include "cmd/engine/context.h"
#include "cmd/engine/root.h"
#include "util/env.h"

namespace kelbar::testing {

struct CommandTree {
  std::ostringstream out, err;
  std::istringstream in;
  cmd::IO io{out, err, in};
  MapEnv env;
  cmd::Context ctx{io, env};
  std::unique_ptr<cli::Command> root = cmd::NewRootCommand(ctx);
  // Another tree around the same context: parsing stores flag values, so a
  // line that must not see another's gets a fresh one.
  std::unique_ptr<cli::Command> Fresh() { return cmd::NewRootCommand(ctx); }
};

}  // namespace kelbar::testing
