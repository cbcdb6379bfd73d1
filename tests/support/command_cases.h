// Tables of command lines run in the test process against a fresh stub
// platform each, one loop per kind of expectation. A failure names the case
// by its command line and the place of the call.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <source_location>
#include <string>
#include <utility>
#include <vector>

#include "support/logged_in.h"
#include "support/stub_server.h"

namespace kelbar::testing {

// Refused before any request: status 1, nothing on stdout, stderr exactly
// err (or beginning with it when prefix), nothing sent, no pause taken.
// Without a group, the cases hold whole command lines (so for exchanges).
struct RefusalCase {
  std::vector<std::string> args;
  std::string err;
  bool prefix = false;    // for messages that end in a system error text or a usage
  std::string file = {};  // the texts of the "{file}" and "{items}" words' files
  std::string items = {};
};
void ExpectRefusals(const Group& group, const std::vector<RefusalCase>& cases,
                    std::source_location at = std::source_location::current());
void ExpectRefusals(const std::vector<RefusalCase>& cases,
                    std::source_location at = std::source_location::current());

// With --dry-run: status 0, exactly out on stdout, nothing on stderr,
// nothing sent.
struct DryRunCase {
  std::vector<std::string> args;
  std::string out;
  std::string file = {};
};
void ExpectDryRuns(const Group& group, const std::vector<DryRunCase>& cases,
                   std::source_location at = std::source_location::current());

// A guarded command without --yes: status 0, nothing on stdout, exactly
// "提示: <hint>" on stderr, nothing sent.
struct HintCase {
  std::vector<std::string> args;
  std::string hint;
};
void ExpectHints(const Group& group, const std::vector<HintCase>& cases,
                 std::source_location at = std::source_location::current());

// Each line run with a saved host but no session: status 1, nothing on
// stdout, exactly the line asking to log in on stderr, nothing sent.
void ExpectLoginFirst(const std::vector<std::vector<std::string>>& lines,
                      std::source_location at = std::source_location::current());

// The reply a stub gives: the envelope of some data, or a reply as it stands.
struct CaseReply {
  StubReply reply;
  CaseReply(const nlohmann::json& data) : reply(Envelope(data)) {}  // NOLINT: implicit
  CaseReply(std::nullptr_t) : reply(Envelope(nullptr)) {}           // NOLINT: implicit
  CaseReply(StubReply r) : reply(std::move(r)) {}                   // NOLINT: implicit
};

// A command line that sends one request and prints its reply.
struct SendCase {
  std::vector<std::string> args;
  std::string method;
  std::string path;  // below the base
  std::string body;  // as sent
  std::string file = {};
};
// Each case against a stub giving reply at base + path: status 0, exactly
// out on stdout, the one request with its body.
void ExpectSends(const Group& group, const std::string& base, const CaseReply& reply,
                 const std::string& out, const std::vector<SendCase>& cases,
                 std::source_location at = std::source_location::current());

// One command line against one stub: the one request it sends (method,
// exact target, body, the session token) and all it prints (status 0, out
// on stdout, the progress note and its erasure on stderr).
struct ExchangeCase {
  std::string name;
  std::vector<std::string> args;
  std::string method;
  std::string path;  // as sent
  CaseReply reply;
  std::string body;      // as sent
  std::string rawQuery;  // as sent
  std::string progress;
  std::string out;
  std::string file = {};
};
void RunExchanges(const Group& group, const std::vector<ExchangeCase>& cases,
                  std::source_location at = std::source_location::current());
void RunExchanges(const std::vector<ExchangeCase>& cases,
                  std::source_location at = std::source_location::current());

// The command line, for naming a case.
std::string Joined(const std::vector<std::string>& args);

}  // namespace kelbar::testing
