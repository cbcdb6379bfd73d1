#include "support/child_part.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "support/process.h"

extern char** environ;

namespace kelbar::testing {
namespace {

constexpr const char* kPartVariable = "KELBAR_CHILD_PART";
constexpr const char* kArgPrefix = "KELBAR_CHILD_ARG_";

std::map<std::string, ChildBody>& Parts() {
  static std::map<std::string, ChildBody> parts;
  return parts;
}

// The child's side: before the first test, the part named in the
// environment runs and its result ends the process.
class ChildPartRunner : public ::testing::EmptyTestEventListener {
  void OnTestProgramStart(const ::testing::UnitTest&) override {
    const char* name = std::getenv(kPartVariable);
    if (name == nullptr) return;
    auto part = Parts().find(name);
    if (part == Parts().end()) {
      std::fprintf(stderr, "no child part named \"%s\"\n", name);
      std::exit(125);
    }
    ChildArgs args;
    const std::string prefix = kArgPrefix;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      auto eq = entry.find('=');
      if (entry.starts_with(prefix) && eq != std::string::npos) {
        args[entry.substr(prefix.size(), eq - prefix.size())] = entry.substr(eq + 1);
      }
    }
    std::fflush(stdout);
    // exit, not _exit: a sanitizer build checks the part for leaks.
    std::exit(part->second(args));
  }
};

const bool kRunnerInstalled = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ChildPartRunner);
  return true;
}();

ProcessSpec ChildSpec(const std::string& name, const ChildArgs& args, int timeoutMs) {
  (void)kRunnerInstalled;
  ProcessSpec spec;
  spec.program = "/proc/self/exe";
  // No test runs in the child; the part ends it before the first.
  spec.args = {"--gtest_filter=-*"};
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    auto eq = entry.find('=');
    if (eq == std::string::npos || entry.starts_with(kArgPrefix)) continue;
    spec.env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  spec.env[kPartVariable] = name;
  for (const auto& [key, value] : args) spec.env[kArgPrefix + key] = value;
  spec.timeoutMs = timeoutMs;
  return spec;
}

}  // namespace

bool RegisterChildPart(const char* name, ChildBody body) {
  return Parts().emplace(name, body).second;
}

RunResult RunChildPart(const std::string& name, const ChildArgs& args, int timeoutMs) {
  return RunProcess(ChildSpec(name, args, timeoutMs));
}

pid_t StartChildPart(const std::string& name, const ChildArgs& args) {
  char cwd[4096];
  return SpawnDetached(ChildSpec(name, args, 0), getcwd(cwd, sizeof cwd) ? cwd : "/");
}

}  // namespace kelbar::testing
