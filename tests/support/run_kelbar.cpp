/*
 * Gives each TempHome object its own directory on disk and starts the kelbar binary against it.
 * The constructor creates the directory, the file helpers resolve relative names below it, and Run
 * hands the spec built by KelbarProcess to RunProcess. The destructor deletes the whole tree, so
 * paths below it are good only while the object lives.
 */
#include "support/run_kelbar.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/process.h"

namespace kelbar::testing {

namespace fs = std::filesystem;

namespace {

std::string TempRoot() {
  const char* t = std::getenv("TMPDIR");
  return (t && *t) ? t : "/tmp";
}

std::string SearchPath() {
  const char* p = std::getenv("PATH");
  return (p && *p) ? p : "/usr/local/bin:/usr/bin:/bin";
}

}  // namespace

TempHome::TempHome() {
  // mkdtemp replaces the XXXXXX in place, so it needs a writable local, which afterwards holds the
  // real directory name.
  std::string tmpl = TempRoot() + "/kelbar-test-XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed in " + TempRoot());
  dir_ = tmpl;
}

TempHome::~TempHome() {
  // The error_code overload keeps a failed removal from throwing out of the destructor, which
  // would end the test process.
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string TempHome::WriteFile(const std::string& rel, const std::string& content) const {
  fs::path p = fs::path(rel).is_absolute() ? fs::path(rel) : fs::path(dir_) / rel;
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << content;
  if (!f) throw std::runtime_error("cannot write " + p.string());
  return p.string();
}

// A missing file gives an empty string, the same as an empty one; Exists tells them apart.
std::string TempHome::ReadFile(const std::string& rel) const {
  fs::path p = fs::path(rel).is_absolute() ? fs::path(rel) : fs::path(dir_) / rel;
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool TempHome::Exists(const std::string& rel) const {
  fs::path p = fs::path(rel).is_absolute() ? fs::path(rel) : fs::path(dir_) / rel;
  std::error_code ec;
  return fs::exists(p, ec);
}

void TempHome::WriteConfig(const std::string& json) const { WriteFile(ConfigPath(), json); }

RunResult TempHome::Run(const std::vector<std::string>& args, const RunOptions& opts) const {
  return RunProcess(KelbarProcess(*this, args, opts));
}

ProcessSpec KelbarProcess(const TempHome& home, const std::vector<std::string>& args,
                          const RunOptions& opts) {
  const std::string& dir = home.Dir();
  ProcessSpec spec;
  spec.program = KelbarBinary();
  spec.args = args;
  spec.cwd = opts.cwd.empty() ? dir : opts.cwd;
  spec.stdinText = opts.stdinText;
  spec.timeoutMs = opts.timeoutMs;
  spec.env = {
      {"PATH", SearchPath()}, {"HOME", dir},     {"KEL_CONFIG_DIR", home.ConfigDir()},
      {"LANG", "C.UTF-8"},    {"TERM", "xterm"},
  };
  if (!opts.color) spec.env["NO_COLOR"] = "1";
  // Applied last so that callers win over the defaults above: {"NO_COLOR", ""} removes the
  // variable even when opts.color is false, and {"HOME", "/x"} replaces the temporary home.
  for (const auto& [k, v] : opts.env) {
    if (v.empty()) {
      spec.env.erase(k);  // an empty value means: leave the variable unset
    } else {
      spec.env[k] = v;
    }
  }
  return spec;
}

std::string KelbarBinary() { return KELBAR_BINARY; }

}  // namespace kelbar::testing
