// The HTTP trace of --debug: for every exchange, the method and address, the
// request headers, the body sizes, the status and reply headers, and the
// transfer's own timings, written to standard error as one block.
//
// Credentials never appear, whatever carries them:
// - the values of credential headers (Authorization, Cookie, Set-Cookie,
//   kb_token, and any name that says token, secret, password, session,
//   signature, credential or auth) show as "***";
// - the values of credential members in the query of every address and of
//   the request line (token, kb_token, apiKey, password, userCode, ...),
//   whether the line is a path or a full address through a proxy;
// - the user information of every address ("http://***@host/");
// - and, by value, wherever they occur: the session token, the API key and
//   its Basic form, the login secrets the client was told about, the
//   credentials this request carries (headers, query members, members of
//   its body) and credential members of the reply (a login's new token).
// Bodies are counted, never shown. Text from the server passes the
// terminal text filter.
#pragma once

#include <curl/curl.h>

#include <iosfwd>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "client/client.h"

namespace kelbar::client {

class Trace {
 public:
  // clearLine: out is a terminal, where a progress note may stand on the
  // current line; it is cleared before each block.
  explicit Trace(std::ostream& out, bool clearLine = false) : out_(out), clearLine_(clearLine) {}
  // Writes one exchange's lines at once (transfers may run on several
  // threads), with every known secret and every one of `more` masked.
  void Write(const std::vector<std::string>& lines, const std::vector<std::string>& more = {});

  // A value masked wherever it occurs in every block written from now on
  // (empty values are ignored).
  void AddSecret(std::string_view value);

 private:
  std::ostream& out_;
  bool clearLine_;
  std::mutex mu_;
  std::vector<std::string> secrets_;
};

// Whether a header, query member or body member of this name holds a
// credential.
bool IsCredentialName(std::string_view name);

// A header line as the trace shows it: "Name: ***" for a credential, the
// addresses in its value masked (MaskAddresses).
std::string MaskHeaderLine(std::string_view line);
// A request line ("GET /p?token=t HTTP/1.1", or with a full address through a
// proxy) with its query's credentials masked.
std::string MaskRequestLine(std::string_view line);
// A request target or address with the values of credential members of its
// query as "***"; a request line's " HTTP/1.1" is kept apart.
std::string MaskQuery(std::string_view target);
// Every "scheme://" address in text with its user information as "***" and
// its query masked as MaskQuery does.
std::string MaskAddresses(std::string_view text);
// text with every occurrence of each secret of 4 bytes or more (longest
// first) as "***"; shorter ones are masked by name only.
std::string MaskValues(std::string text, std::vector<std::string> secrets);

// The credential values a request carries: the kb_token header, the
// Authorization credentials (and the user and password of a Basic one),
// credential cookies, credential members of its query and of its body
// (JSON or form-encoded).
std::vector<std::string> RequestSecrets(const HttpRequest& req);
// Credential members ("kb_token": "...") of a JSON text, such as a login
// reply.
std::vector<std::string> BodySecrets(std::string_view body);

// The first line of an exchange's block: "* GET " and the address, masked
// as MaskAddresses does.
std::string TraceHeadline(const HttpRequest& req);

// Traces one exchange on one easy handle: installs libcurl's debug callback
// for the transfer and takes it off again when it ends. With a null trace it
// does nothing.
class TraceRun {
 public:
  TraceRun(Trace* trace, CURL* easy, const HttpRequest& req);
  ~TraceRun();
  TraceRun(const TraceRun&) = delete;
  TraceRun& operator=(const TraceRun&) = delete;

  // After the transfer, before the handle is used again: takes the callback
  // off and writes the block with sizes, timings and the failure, if any
  // (empty: none).
  void Finish(std::string_view failure);

  // How much of the reply body is looked at for credential members.
  static constexpr size_t kReplyScan = 64 * 1024;

 private:
  static int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* self);
  void Lines(char prefix, std::string_view block, bool opensWithRequestLine);

  Trace* trace_;
  CURL* easy_;
  std::vector<std::string> lines_;
  std::vector<std::string> secrets_;  // of this exchange
  std::string replyHead_;             // the first kReplyScan bytes of the reply body
  bool finished_ = false;
};

}  // namespace kelbar::client
