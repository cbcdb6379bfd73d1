// A jq program compiled once and run over JSON texts, through the jq library
// itself, so that --jq speaks exactly the language its users know.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace kelbar::jq {

// One result of a run: a string's own text (raw), or any other value as
// compact JSON in jq's spelling.
struct Output {
  std::string text;
  bool isString = false;
};

struct RunResult {
  std::vector<Output> outputs;  // the results before any error, in order
  std::optional<Error> error;   // "jq: error: ..." when the program failed at run time
};

// The jq library's file, by the name of its interface version (the build
// checks that the library it compiles against has it).
inline constexpr const char* kLibrary = "libjq.so.1";

// Whether the jq library can be loaded from file with every function filters
// use; the error names the file and what is missing. Compile loads kLibrary
// on its first call, the same way.
Status CanLoad(const char* file);

class Filter {
 public:
  // Compiles program. The error is jq's own message ("jq: error: syntax
  // error, ..."), the lines joined with blanks, without trailing blanks.
  static Result<std::unique_ptr<Filter>> Compile(std::string_view program);
  ~Filter();
  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;

  // Runs the program on one JSON text (not JSON: the error).
  RunResult Run(std::string_view json);

 private:
  struct State;
  explicit Filter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kelbar::jq
