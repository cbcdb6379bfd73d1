/*
 * Records one HTTP exchange through libcurl's debug callback and prints it as a single masked
 * block. A TraceRun hooks itself into an easy handle before the transfer, collects header lines
 * while it runs, and on Finish unhooks, adds sizes and timings and passes the lines to the shared
 * Trace. Finish must come before the handle is reused, since the figures are read from the handle.
 * Header values and query members are masked as the lines are collected, so the buffer already
 * holds the masked form.
 */
#include "client/trace.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <ostream>

#include "util/utf8.h"

namespace kelbar::client {

namespace {

// Compares whole names without regard to case. The length test comes first because strncasecmp
// alone would accept a mere prefix, and the view need not end in a null.
bool IsAny(std::string_view name, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    if (name.size() == std::strlen(n) && strncasecmp(name.data(), n, name.size()) == 0) return true;
  }
  return false;
}

bool IsSecretHeader(std::string_view name) {
  return IsAny(name, {"Authorization", "Proxy-Authorization", "kb_token", "Cookie", "Set-Cookie"});
}

// Query members whose values are credentials or members of a login form.
bool IsSecretMember(std::string_view name) {
  return IsAny(name, {"kb_token", "token", "apiKey", "api_key", "password", "userCode"});
}

// Milliseconds of a libcurl time in microseconds.
std::string Millis(curl_off_t us) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f ms", static_cast<double>(us) / 1000.0);
  return buf;
}

curl_off_t TimeInfo(CURL* e, CURLINFO what) {
  // Stays 0 when libcurl cannot supply the figure.
  curl_off_t v = 0;
  curl_easy_getinfo(e, what, &v);
  return v;
}

}  // namespace

void Trace::Write(const std::vector<std::string>& lines) {
  // Held for the whole block so that lines of parallel transfers do not mix.
  std::lock_guard lock(mu_);
  // Moves to the start of the line and erases it to its end.
  if (clearLine_) out_ << "\r\x1b[K";
  for (const auto& line : lines) out_ << utf8::TerminalSafe(line) << "\n";
  out_.flush();
}

std::string MaskHeaderLine(std::string_view line) {
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return MaskQuery(line);  // a request or status line
  std::string_view name = line.substr(0, colon);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  if (IsSecretHeader(name)) return std::string(name) + ": ***";
  return std::string(line);
}

// Works on a bare address as well as on a request line: GET /a?token=x&b=1 HTTP/1.1 becomes GET
// /a?token=***&b=1 HTTP/1.1. Order, separators and the other members stay as they were.
std::string MaskQuery(std::string_view target) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return std::string(target);
  std::string out(target.substr(0, q + 1));
  std::string_view rest = target.substr(q + 1);
  // A request line ends in " HTTP/1.1": keep it apart from the last value.
  std::string tail;
  if (auto blank = rest.find(' '); blank != std::string_view::npos) {
    tail = std::string(rest.substr(blank));
    rest = rest.substr(0, blank);
  }
  bool first = true;
  while (true) {
    auto amp = rest.find('&');
    // On the last member amp is npos, and the substring then runs to the end.
    std::string_view pair = rest.substr(0, amp);
    if (!first) out += '&';
    first = false;
    auto eq = pair.find('=');
    // A member without an equals sign has no value to hide and is copied as it is.
    if (eq != std::string_view::npos && IsSecretMember(pair.substr(0, eq))) {
      out += std::string(pair.substr(0, eq)) + "=***";
    } else {
      out += pair;
    }
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return out + tail;
}

TraceRun::TraceRun(Trace* trace, CURL* easy, const HttpRequest& req) : trace_(trace), easy_(easy) {
  if (!trace_) return;
  lines_.push_back("* " + req.method + " " + MaskQuery(RedactUrl(req.url)));
  curl_easy_setopt(easy_, CURLOPT_DEBUGFUNCTION, &TraceRun::OnDebug);
  // The handle now points at this object, which must therefore stay in place until Finish; copying
  // is deleted for both construction and assignment.
  curl_easy_setopt(easy_, CURLOPT_DEBUGDATA, this);
  curl_easy_setopt(easy_, CURLOPT_VERBOSE, 1L);
}

// Covers a run that ends without an explicit Finish, so the handle does not keep a pointer to a
// destroyed object.
TraceRun::~TraceRun() { Finish(""); }

// A block may hold several header lines. They are split at the line feed, the carriage return is
// dropped, and the blank line that ends the headers is skipped.
void TraceRun::Lines(char prefix, std::string_view block) {
  while (!block.empty()) {
    auto end = block.find('\n');
    std::string_view line = block.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines_.push_back(std::string(1, prefix) + " " + MaskHeaderLine(line));
    if (end == std::string_view::npos) break;
    block.remove_prefix(end + 1);
  }
}

int TraceRun::OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* self) {
  auto* run = static_cast<TraceRun*>(self);
  // The data has no terminating null, so its size must go with it.
  if (type == CURLINFO_HEADER_OUT) run->Lines('>', std::string_view(data, size));
  if (type == CURLINFO_HEADER_IN) run->Lines('<', std::string_view(data, size));
  return 0;  // bodies and libcurl's own notes are left out
}

void TraceRun::Finish(std::string_view failure) {
  // Lets the destructor call this again without writing the block twice.
  if (!trace_ || finished_) return;
  finished_ = true;
  // The handle goes back to the pool after this: it keeps no callback.
  curl_easy_setopt(easy_, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(easy_, CURLOPT_DEBUGFUNCTION, nullptr);
  curl_easy_setopt(easy_, CURLOPT_DEBUGDATA, nullptr);
  lines_.push_back(
      "* body sent: " + std::to_string(TimeInfo(easy_, CURLINFO_SIZE_UPLOAD_T)) +
      " bytes, received: " + std::to_string(TimeInfo(easy_, CURLINFO_SIZE_DOWNLOAD_T)) + " bytes");
  // These times all count from the start of the transfer, not from the previous phase: TLS at 80
  // ms and first byte at 120 ms mean 40 ms between them.
  lines_.push_back("* time: name lookup " + Millis(TimeInfo(easy_, CURLINFO_NAMELOOKUP_TIME_T)) +
                   ", connect " + Millis(TimeInfo(easy_, CURLINFO_CONNECT_TIME_T)) + ", TLS " +
                   Millis(TimeInfo(easy_, CURLINFO_APPCONNECT_TIME_T)) + ", first byte " +
                   Millis(TimeInfo(easy_, CURLINFO_STARTTRANSFER_TIME_T)) + ", total " +
                   Millis(TimeInfo(easy_, CURLINFO_TOTAL_TIME_T)));
  if (!failure.empty()) lines_.push_back("* failed: " + std::string(failure));
  trace_->Write(lines_);
}

}  // namespace kelbar::client
