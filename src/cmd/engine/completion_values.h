// Values that completion offers from outside the command tree: ids from the
// platform for positional arguments and flags, by their names in the usage
// ("<moduleId>", -m), kept in a small cache per profile so that a Tab press
// rarely waits on the network.
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"
#include "cmd/engine/context.h"

namespace kelbar::cmd {

// How long cached ids are offered before one request refreshes them, and
// the most that request may take.
inline constexpr int kCompletionCacheSeconds = 300;
inline constexpr int kCompletionRequestMs = 300;

// The directory of one profile's completion cache: $XDG_CACHE_HOME/kelbar/
// <profile> when XDG_CACHE_HOME is an absolute path, else
// $HOME/.cache/kelbar/<profile>; empty when neither is known.
std::string CompletionCacheDir(const Env& env, const std::string& profile = "default");

// The candidates for name (a usage name such as "moduleId", or "--module"):
// fixed values, or the ids of a listing from the cache of the run's profile
// (KEL_PROFILE, else the one `config use` chose, else "default") when it is
// younger than kCompletionCacheSeconds and for the same server, else from
// one request bounded by kCompletionRequestMs, saved for the next time.
// Never without a login; any failure is no candidates and no line.
std::vector<cli::Candidate> CompletionValues(Context& ctx, const std::string& name);

}  // namespace kelbar::cmd
