// One ledger record and its line form.
//
// A line is one compact JSON object with the members in the order ts, key,
// state, data, error; data and error are left out when empty, the members of
// data stand in ascending order of their names, and <, > and & inside strings
// are written as \u003c, \u003e and \u0026.
//
// Decoding has a fast path for the lines this program writes: a hand-written
// scanner for that exact member order that only accepts what it can fully
// check (valid UTF-8, no escapes, plain numbers). Everything else goes
// through the full JSON parser, so both paths accept exactly the same lines.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace kelbar::importer {

// The texts are views: into the ledger that holds the entry, or into the
// line and scratch text a decoding was given.
struct LedgerEntry {
  std::string_view ts;
  std::string_view key;
  std::string_view state;
  // The data object as JSON text; empty when absent or empty.
  std::string_view data;
  std::string_view error;

  // data decoded; an empty object when absent.
  nlohmann::json DataJson() const;
  // The member of data when it is a JSON string, else empty.
  std::string DataString(std::string_view member) const;
};

// The record as one line, line feed included. Fails (returns false) only
// when data is not a valid JSON object text.
bool EncodeLedgerLine(const LedgerEntry& e, std::string& out);
// Same, with data given as a value (an object, or null for none).
std::string EncodeLedgerLine(std::string_view ts, std::string_view key, std::string_view state,
                             const nlohmann::json& data, std::string_view error);

// Decodes one line (already trimmed, no line feed). False when the line is
// not a JSON object of the record's shape; the key may still be empty. The
// texts of out point into line, or into scratch for a line that needed the
// full parser.
bool DecodeLedgerLine(std::string_view line, LedgerEntry& out, std::string& scratch);

// A JSON string literal with the ledger's escapes.
void AppendQuoted(std::string& out, std::string_view s);

}  // namespace kelbar::importer
