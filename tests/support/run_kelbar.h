// Runs the real kelbar binary as a child process with a fresh temporary HOME
// and KEL_CONFIG_DIR, a controlled environment and optional standard input.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kelbar::testing {

struct RunResult {
  int status = -1;  // exit status; 128+N when killed by signal N
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string stdinText = {};
  bool color = false;                           // NO_COLOR=1 unless true
  std::map<std::string, std::string> env = {};  // extra or overriding variables
  std::string cwd = {};                         // empty: the temporary home
  bool outTerminal = false;                     // in-process runs: stdout counts as a terminal
  bool errTerminal = false;                     // in-process runs: stderr counts as a terminal
  int timeoutMs = 30000;
};

// A temporary home directory for one test: HOME=<dir>,
// KEL_CONFIG_DIR=<dir>/.kelbar-config unless the test overrides it.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::string& Dir() const { return dir_; }
  std::string ConfigDir() const { return dir_ + "/.kelbar-config"; }
  std::string ConfigPath() const { return ConfigDir() + "/config.json"; }
  // Writes a file below the home (parents created); returns its path.
  std::string WriteFile(const std::string& rel, const std::string& content) const;
  std::string ReadFile(const std::string& rel) const;  // rel or absolute
  bool Exists(const std::string& rel) const;
  // Writes config.json with the given JSON text.
  void WriteConfig(const std::string& json) const;

  RunResult Run(const std::vector<std::string>& args, const RunOptions& opts = {}) const;

 private:
  std::string dir_;
};

// Path of the built kelbar binary.
std::string KelbarBinary();

// What kelbar writes on stderr to take a progress note back off its line.
inline const std::string kErase = "\r\x1b[K";

}  // namespace kelbar::testing
