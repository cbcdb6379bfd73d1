// `kelbar api`: its options and the pure pieces of building the one request
// (fields, headers, path), apart from the run so they can be tested alone.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/client.h"
#include "util/result.h"

namespace kelbar::cmd::api {

using OrderedJson = nlohmann::ordered_json;

struct ApiOptions {
  std::string path;
  std::string method;                // empty: GET, or POST with fields or input
  std::vector<std::string> fields;   // -f key=value (text)
  std::vector<std::string> typed;    // -F key=value (typed, @file)
  std::string input;                 // --input FILE, "-" for standard input
  std::vector<std::string> headers;  // -H 'Name: value'
  bool include = false;
  bool paginate = false;
  bool silent = false;
};

// One field in the order given: its key and its JSON value.
using Field = std::pair<std::string, OrderedJson>;

// Reads a file's text for "@file" values.
using FileReader = std::function<Result<std::string>(const std::string& path)>;

// "key=value": text as it is. Error "字段格式应为 key=value: %s".
Result<Field> TextField(const std::string& arg);
// "key=value": an integer or a decimal number, true, false or null as their
// JSON values, "@path" the text of that file, anything else the text.
Result<Field> TypedField(const std::string& arg, const FileReader& read);

// The fields as a query: strings as they are, other values as compact JSON.
client::Query FieldsQuery(const std::vector<Field>& fields);
// The fields as one JSON object, in the order given (a later key wins).
OrderedJson FieldsBody(const std::vector<Field>& fields);

// "Name: value", checked: a name, no CR, LF or NUL, and no credential
// (Authorization, Proxy-Authorization, kb_token, Cookie): kelbar sends its
// own.
Result<std::pair<std::string, std::string>> ParseHeader(const std::string& arg);

// The request target: a full address as given, a path beginning "/" on the
// configured server, anything else under /api/v1/webconsole/. Segments "."
// and ".." (also percent-encoded) are refused.
Result<std::string> Target(const std::string& path);

// The method: -X upper-cased (letters only), else GET, or POST when fields
// (without --paginate, whose fields are the query) or an input are given.
Result<std::string> Method(const ApiOptions& o);

}  // namespace kelbar::cmd::api
