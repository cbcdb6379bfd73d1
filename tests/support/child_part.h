// Work a test must do in a process of its own (end by a signal, drop its
// privileges, run under a resource limit) runs in this test binary started
// afresh, never in a plain fork of the test process: a forked copy of a
// process with threads (a stub server's workers, a sanitizer's allocator)
// may inherit a lock that a thread held at the fork and wait for it for
// ever. The child is started by fork with exec right after it
// (RunProcess), finds its part by name before any test runs, and exits with
// the part's result.
//
//   int FailedWrite(const ChildArgs& args) { ...; return ok ? 0 : 1; }
//   const bool kFailedWrite = RegisterChildPart("download.failed-write", FailedWrite);
//   ...
//   RunResult r = RunChildPart("download.failed-write", {{"url", server.Url()}});
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

#include "support/run_kelbar.h"

namespace kelbar::testing {

using ChildArgs = std::map<std::string, std::string>;
// The child's exit status; what it prints on stderr reaches the test.
using ChildBody = int (*)(const ChildArgs& args);

// Registers body under name (names are unique in the binary); meant for a
// namespace-scope constant, so that the child knows it before main.
bool RegisterChildPart(const char* name, ChildBody body);

// Runs the part in a new process with args and waits for it, at most
// timeoutMs (then it is killed): status 128+N when it ended by signal N.
RunResult RunChildPart(const std::string& name, const ChildArgs& args, int timeoutMs = 60000);

// Starts the part with its standard streams on /dev/null and SIGINT and
// SIGTERM at their defaults, and returns its id at once (-1 when it could
// not be started); wait for it with WaitForExit.
pid_t StartChildPart(const std::string& name, const ChildArgs& args);

}  // namespace kelbar::testing
