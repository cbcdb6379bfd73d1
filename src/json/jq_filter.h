// A jq program compiled once and run over JSON texts, through the jq library
// itself, so that --jq speaks exactly the language its users know.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace kelbar::jq {

// One result of a run: a string's own text (raw), or any other value as
// compact JSON in jq's spelling, with DEL and the C1 controls written as \u
// escapes (a reader gets the very string back). Valid during its call only.
struct Output {
  std::string_view text;
  bool isString = false;
};

// Receives each result as it is produced; false stops the run (nobody reads
// any more).
using Emit = std::function<bool(const Output&)>;

// The program stopped itself with halt or halt_error: the status jq exits
// with and what it writes on standard error (a string message as it is,
// null nothing, any other value as compact JSON and a line feed).
struct Halt {
  int status = 0;
  std::string message;
};

struct RunEnd {
  // "jq: error: ..." when the program failed at run time or the text could
  // not be read; at most kMessageLimit bytes of it.
  std::optional<Error> error;
  std::optional<Halt> halt;
};

// The longest error message passed on: a program may fail with its whole
// input as the message (error(.)), and a text jq cannot read is never
// echoed.
inline constexpr std::size_t kMessageLimit = 64 * 1024;

// The deepest nesting the jq library reads.
inline constexpr int kJqMaxDepth = 256;

// The jq library's file, by the name of its interface version (the build
// checks that the library it compiles against has it).
inline constexpr const char* kLibrary = "libjq.so.1";

// Whether the jq library can be loaded from file with every function filters
// use; the error names the file and what is missing. Compile loads kLibrary
// on its first call, the same way.
Status CanLoad(const char* file);

// Whether a program begins with import or include (after an optional module
// directive): modules are off, whatever search path the program names.
bool UsesModules(std::string_view program);

// A program of the form ".[] | rest", ".[].a.b | rest" or ".data.records[]
// | rest" (or without the rest), split into the members that lead to a list
// and the program applied to each element of it: run on the elements one by
// one it gives exactly what the whole program gives, without holding the
// list decoded whole (a decoded list costs jq several times its text).
struct PerElement {
  std::vector<std::string> path;  // the members leading to the list
  std::string program;            // the same length, lines and columns
  bool operator==(const PerElement&) const = default;
};
// Nothing for any other program.
std::optional<PerElement> PerElementProgram(std::string_view program);

class Filter {
 public:
  // Compiles program. The error is jq's own message ("jq: error: syntax
  // error, ..."), the lines joined with blanks, without trailing blanks.
  static Result<std::unique_ptr<Filter>> Compile(std::string_view program);
  ~Filter();
  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;

  // Runs the program on one JSON text, handing on each result as it comes.
  RunEnd Run(std::string_view json, const Emit& emit);

 private:
  struct State;
  Filter(std::unique_ptr<State> whole, std::unique_ptr<State> each);
  std::unique_ptr<State> whole_;
  std::unique_ptr<State> each_;  // the per-element program, when there is one
  std::vector<std::string> eachPath_;
};

}  // namespace kelbar::jq
