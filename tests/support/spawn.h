// Starts the real binary for a test that acts on it while it runs (sends a
// signal, stops it): standard input and output on /dev/null, standard error
// into a file, optionally as another user, and a bounded wait for its end.
#pragma once

#include <sys/types.h>

#include <string>

#include "support/process.h"

namespace kelbar::testing {

// Starts spec's program with standard error written to errPath, as the
// user uid:gid when they differ from the test's own (which must then be
// root), in a process group of its own, without a core file; returns at once with the child's id
// (-1 when fork failed). The child takes every signal as a program started from a terminal would.
pid_t SpawnWithStderr(const ProcessSpec& spec, const std::string& errPath, uid_t uid, gid_t gid);
pid_t SpawnWithStderr(const ProcessSpec& spec, const std::string& errPath);

// Waits for the child to end, at most timeoutMs; false (and the child
// killed and reaped) when it did not end in time. status as waitpid sets it.
bool AwaitExit(pid_t pid, int timeoutMs, int& status);

}  // namespace kelbar::testing
