// The HTTP trace of --debug: for every exchange, the method and address, the
// request headers, the body sizes, the status and reply headers, and the
// transfer's own timings, written to standard error as one block.
//
// Credentials never appear: the values of Authorization, Proxy-Authorization,
// kb_token, Cookie and Set-Cookie, and the values of login members in a
// query, show as "***"; bodies are counted, never shown; the password of an
// address is masked. Text from the server passes the terminal text filter.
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
  // threads).
  void Write(const std::vector<std::string>& lines);

 private:
  std::ostream& out_;
  bool clearLine_;
  std::mutex mu_;
};

// A header line as the trace shows it: "Name: ***" for a credential.
std::string MaskHeaderLine(std::string_view line);
// A request target or address with the values of login and credential
// members of its query as "***".
std::string MaskQuery(std::string_view target);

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

 private:
  static int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* self);
  void Lines(char prefix, std::string_view block);

  Trace* trace_;
  CURL* easy_;
  std::vector<std::string> lines_;
  bool finished_ = false;
};

}  // namespace kelbar::client
