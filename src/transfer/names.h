// Names and codes taken from a server or typed by a user on their way to a
// request path or a file name. A request always carries the value exactly
// as the server gave it; only a file name has to be safe, and one check
// decides that for every name.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace kelbar::transfer {

// Why name cannot be one file or directory name as it is: empty, "." or
// "..", holding "/" or "\", holding a control character (C0, DEL or
// C1, which a terminal would act on when the name is shown), or holding a
// bidirectional control (U+202A to U+202E, U+2066 to U+2069, which show
// a name other than it is: "slide\u202efdp.exe" reads "slideexe.pdf").
// Nothing when it can.
std::optional<std::string> NameProblem(std::string_view name);

inline bool PlainName(std::string_view name) { return !NameProblem(name).has_value(); }

// The text of a code from a reply, exactly as the server holds it: a
// string's own bytes, a whole number in its exact digits (12345678, never
// 1.2345678e+07; a double holding a whole number below 2^53 too), another
// number in its shortest JSON spelling, true or false. Null, a missing member, a list or an object
// give nothing.
std::optional<std::string> CodeText(const nlohmann::json& v);

// A reply's data read so that codes keep their exact spelling: whole
// numbers stay whole numbers (the program's usual reading makes every
// number a double). Text that this reading refuses falls back to the usual
// one.
Result<nlohmann::json> ParseExact(std::string_view text);

// CodeText of v[key] when v is an object.
std::optional<std::string> MemberCode(const nlohmann::json& v, std::string_view key);

// A default output name built from what the user typed: a leading "./" is
// dropped; nothing when the rest is no plain name (it would land outside
// the current directory, or nowhere).
std::optional<std::string> DefaultFileName(std::string_view built);

}  // namespace kelbar::transfer
