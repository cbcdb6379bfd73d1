/*
 * Records the headers, sizes and timings of HTTP transfers as text lines in which credentials are
 * replaced by ***. A TraceRun hooks into one curl handle, buffers the lines masked by name, and on
 * Finish passes them to the shared Trace together with the secret values found in the request and
 * reply. Trace::Write then masks those values, and the ones registered through AddSecret, wherever
 * they occur. Holding the lines back until the end lets a token that arrives in the reply body
 * also be masked in headers received before it. Trace guards its output and secrets with a mutex.
 */
#include "client/trace.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <ostream>

#include "util/text.h"
#include "util/utf8.h"

namespace kelbar::client {

namespace {

// Values are masked by value only from this length on, so that a short one
// (a one-letter test token, a member "sessionCount": "2") does not blot out
// every such letter of the trace; credential headers and members are masked
// by name whatever their length.
constexpr size_t kShortestMaskedValue = 4;

// The single gate for values found in requests and replies: with the limit of 4, "abc" is dropped
// and "abcd" is kept.
void AddFound(std::vector<std::string>& out, std::string_view value) {
  if (value.size() >= kShortestMaskedValue) out.emplace_back(value);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // The detour through unsigned char is needed because tolower is undefined for negative char
  // values.
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads form encoding, so a plus is a space: "%41+b" gives "A b". A percent sign without two hex
// digits after it is copied as it stands, so malformed input is never an error.
std::string PercentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 &&
               HexDigit(s[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string PercentEncode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Iterating as unsigned char keeps both index calculations in range: byte 0xE4 gives 14 and 4,
  // written %E4.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Collects 6 bits per character and emits a byte once 8 are there: "YTpi" gives "a:b". Padding
// ends the input, and a character outside the alphabet makes the whole result empty.
std::string Base64Decode(std::string_view s) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : s) {
    if (c == '=') break;
    auto at = kAlphabet.find(c);
    if (at == std::string_view::npos) return {};
    bits = (bits << 6) | static_cast<unsigned>(at);
    count += 6;
    if (count >= 8) {
      count -= 8;
      // Takes the oldest 8 pending bits; the count bits below them wait for the next character.
      // Bits already emitted stay above and are cut off by the mask.
      out += static_cast<char>((bits >> count) & 0xff);
    }
  }
  return out;
}

// name=value pairs separated by sep; visit(name, value) for each.
template <class F>
void EachPair(std::string_view text, char sep, F visit) {
  while (!text.empty()) {
    auto end = text.find(sep);
    std::string_view pair = text.substr(0, end);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    // Splits at the first equals sign, so "t=a=b" gives the value "a=b"; a piece without one is
    // skipped.
    if (auto eq = pair.find('='); eq != std::string_view::npos) {
      visit(pair.substr(0, eq), pair.substr(eq + 1));
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// The credential values of a query or form text: as written and decoded.
void QuerySecrets(std::string_view query, std::vector<std::string>& out) {
  // The name is decoded before the test, so an escaped spelling of a credential name is recognised
  // too. Both forms of the value are kept because other lines may show either.
  EachPair(query, '&', [&](std::string_view name, std::string_view value) {
    if (!IsCredentialName(PercentDecode(name))) return;
    AddFound(out, value);
    AddFound(out, PercentDecode(value));
  });
}

// The end of the JSON string literal opening at text[i] (just past its
// closing quote), or npos when it does not close.
size_t LiteralEnd(std::string_view text, size_t i) {
  for (size_t j = i + 1; j < text.size(); ++j) {
    // A backslash takes the next character with it, so an escaped quote does not close the
    // literal.
    if (text[j] == '\\') {
      ++j;
    } else if (text[j] == '"') {
      return j + 1;
    }
  }
  return std::string_view::npos;
}

// The characters refused here end an address inside running text, quotes or markup.
bool IsAddressChar(char c) {
  return !(std::isspace(static_cast<unsigned char>(c)) || c == '"' || c == '\'' || c == '<' ||
           c == '>' || c == '`');
}

bool IsSchemeChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// Our own lines of sizes and timings hold numbers only: values are not
// masked in them.
bool IsOwnFigureLine(std::string_view line) {
  return line.starts_with("* body sent: ") || line.starts_with("* time: ");
}

// Milliseconds of a libcurl time in microseconds.
std::string Millis(curl_off_t us) {
  char buf[32];
  // Curl counts in microseconds: 1500 is shown as "1.5 ms".
  std::snprintf(buf, sizeof buf, "%.1f ms", static_cast<double>(us) / 1000.0);
  return buf;
}

curl_off_t TimeInfo(CURL* e, CURLINFO what) {
  // Stays 0 when curl does not supply the figure.
  curl_off_t v = 0;
  curl_easy_getinfo(e, what, &v);
  return v;
}

}  // namespace

// Short words must match the whole name, so "key" is a credential but "monkey" is not. The longer
// parts match anywhere, which takes in names such as X-Session-Id. Case is ignored by lowering the
// name first.
bool IsCredentialName(std::string_view name) {
  const std::string n = text::AsciiLower(name);
  for (const char* exact :
       {"authorization", "proxy-authorization", "cookie", "set-cookie", "set-cookie2", "key", "pwd",
        "pass", "sig", "sid", "auth", "usercode"}) {
    if (n == exact) return true;
  }
  for (const char* part :
       {"token", "secret", "passw", "apikey", "api_key", "api-key", "accesskey", "signature",
        "credential", "session", "authoriz", "authent", "x-auth", "auth_", "auth-", "_auth"}) {
    if (n.find(part) != std::string::npos) return true;
  }
  return false;
}

void Trace::AddSecret(std::string_view value) {
  if (value.empty()) return;
  std::lock_guard lock(mu_);
  // The percent-encoded form is stored as well, because in an address the value appears that way.
  // A value that needs no escaping gives the same text twice and is stored once.
  for (const std::string& v : {std::string(value), PercentEncode(value)}) {
    if (std::find(secrets_.begin(), secrets_.end(), v) == secrets_.end()) secrets_.push_back(v);
  }
}

void Trace::Write(const std::vector<std::string>& lines, const std::vector<std::string>& more) {
  // Held until the flush, so the lines of one transfer stay together when several threads write.
  std::lock_guard lock(mu_);
  std::vector<std::string> secrets = secrets_;
  secrets.insert(secrets.end(), more.begin(), more.end());
  // Returns to the start of the terminal line and erases it, so the trace does not run into text
  // already standing there.
  if (clearLine_) out_ << "\r\x1b[K";
  for (const auto& line : lines) {
    // Values are masked on the line as received, before TerminalSafe gets to change its text.
    std::string shown = IsOwnFigureLine(line) ? line : MaskValues(line, secrets);
    out_ << utf8::TerminalSafe(shown) << "\n";
  }
  out_.flush();
}

std::string MaskValues(std::string text, std::vector<std::string> secrets) {
  // Needed here as well, since AddSecret stores values of any length except empty ones.
  std::erase_if(secrets, [](const std::string& s) { return s.size() < kShortestMaskedValue; });
  // Longest first, so that a secret holding a shorter one goes whole.
  std::sort(secrets.begin(), secrets.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  static constexpr std::string_view kMask = "***";
  for (const auto& s : secrets) {
    // The search resumes behind the mask just written, so a mask is never searched again. With
    // "abcd" and "abcdef" as secrets, taking the longer first leaves "***"; the other order would
    // leave "***ef".
    for (size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + kMask.size())) {
      text.replace(at, s.size(), kMask);
    }
  }
  return text;
}

std::string MaskHeaderLine(std::string_view line) {
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return MaskRequestLine(line);  // a status line
  std::string_view name = line.substr(0, colon);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  // The whole value goes, scheme word included: "Authorization: Bearer abc" becomes
  // "Authorization: ***".
  if (IsCredentialName(name)) return std::string(name) + ": ***";
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  // A relative address (Location: /next?token=...) has no scheme to find.
  if (value.starts_with("/")) {
    // The length difference is the part before the value, so the name, colon and blanks are copied
    // unchanged.
    return std::string(line.substr(0, line.size() - value.size())) + MaskQuery(value);
  }
  return MaskAddresses(line);
}

// The query goes first, which also covers a target without a scheme; the second pass then hides a
// user and password in a full address.
std::string MaskRequestLine(std::string_view line) { return MaskAddresses(MaskQuery(line)); }

// Masks by name and keeps the rest of the text: "/a?x=1&token=abc HTTP/1.1" becomes
// "/a?x=1&token=*** HTTP/1.1".
std::string MaskQuery(std::string_view target) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return std::string(target);
  std::string out(target.substr(0, q + 1));
  std::string_view rest = target.substr(q + 1);
  // A request line ends in " HTTP/1.1": keep it apart from the last value.
  std::string tail;
  if (auto blank = rest.find_first_of(" #"); blank != std::string_view::npos) {
    tail = std::string(rest.substr(blank));
    rest = rest.substr(0, blank);
  }
  bool first = true;
  while (true) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    if (!first) out += '&';
    first = false;
    auto eq = pair.find('=');
    // The name is decoded only for the test and written as received: "%74oken=abc" becomes
    // "%74oken=***".
    if (eq != std::string_view::npos && IsCredentialName(PercentDecode(pair.substr(0, eq)))) {
      out += std::string(pair.substr(0, eq)) + "=***";
    } else {
      out += pair;
    }
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return out + tail;
}

std::string MaskAddresses(std::string_view text) {
  std::string out;
  size_t done = 0;
  // The next search starts no earlier than the end of the address just handled, so an address
  // nested in its query is not copied twice.
  for (size_t at = text.find("://"); at != std::string_view::npos;
       at = text.find("://", std::max(at + 3, done))) {
    // Walks back over the scheme, but never into text already copied to the output.
    size_t start = at;
    while (start > done && IsSchemeChar(text[start - 1])) --start;
    if (start == at) continue;  // no scheme before "://"
    size_t end = at + 3;
    while (end < text.size() && IsAddressChar(text[end])) ++end;
    std::string_view address = text.substr(start, end - start);
    const size_t hostAt = at + 3 - start;
    size_t authorityEnd = address.find_first_of("/?#", hostAt);
    if (authorityEnd == std::string_view::npos) authorityEnd = address.size();
    std::string masked(address.substr(0, hostAt));
    std::string_view authority = address.substr(hostAt, authorityEnd - hostAt);
    // Uses the last @, since a password may hold one itself: "u:p@q@host" becomes "***@host".
    if (auto userEnd = authority.rfind('@'); userEnd != std::string_view::npos) {
      masked += "***";
      authority.remove_prefix(userEnd);
    }
    masked += authority;
    masked += MaskQuery(address.substr(authorityEnd));
    out += text.substr(done, start - done);
    out += masked;
    done = end;
  }
  out += text.substr(done);
  return out;
}

std::vector<std::string> RequestSecrets(const HttpRequest& req) {
  std::vector<std::string> out;
  for (const auto& [name, value] : req.headers) {
    if (text::EqualsIgnoreCase(name, "Cookie")) {
      // Cookies are examined pair by pair, so only those with a credential name add a value to
      // hunt for.
      EachPair(value, ';', [&](std::string_view n, std::string_view v) {
        if (IsCredentialName(n)) AddFound(out, v);
      });
      continue;
    }
    if (!IsCredentialName(name)) continue;
    // The full value and the part after the scheme are both kept: "Bearer abcd" adds itself and
    // "abcd", which may turn up alone elsewhere.
    AddFound(out, value);
    std::string_view v(value);
    auto blank = v.find(' ');
    if (blank == std::string_view::npos) continue;
    std::string_view scheme = v.substr(0, blank), cred = v.substr(blank + 1);
    AddFound(out, cred);
    if (text::EqualsIgnoreCase(scheme, "Basic")) {
      std::string pair = Base64Decode(cred);
      auto colon = pair.find(':');
      // Without a colon the whole decoded text is taken as one value.
      AddFound(out, pair.substr(0, colon));
      if (colon != std::string::npos) AddFound(out, pair.substr(colon + 1));
    }
  }
  if (auto q = req.url.find('?'); q != std::string::npos) {
    std::string_view query(req.url);
    // With no fragment, find gives npos and the count stays huge; substr then cuts it to the end
    // of the address.
    query = query.substr(q + 1, query.find('#', q) - q - 1);
    QuerySecrets(query, out);
  }
  if (req.body) {
    std::string_view body = std::string_view(*req.body).substr(0, TraceRun::kReplyScan);
    auto found = BodySecrets(body);
    out.insert(out.end(), found.begin(), found.end());
    // Text without a brace holds no JSON object, so it is read as form pairs too.
    if (body.find('{') == std::string_view::npos) QuerySecrets(body, out);
  }
  return out;
}

// Walks from string literal to string literal instead of parsing, so a body cut off at the scan
// limit still yields the members before the cut.
std::vector<std::string> BodySecrets(std::string_view body) {
  std::vector<std::string> out;
  for (size_t i = body.find('"'); i != std::string_view::npos; i = body.find('"', i)) {
    size_t keyEnd = LiteralEnd(body, i);
    if (keyEnd == std::string_view::npos) break;
    // Both quotes are left out: for "key" at 0, keyEnd is 5 and the length is 3.
    std::string_view key = body.substr(i + 1, keyEnd - i - 2);
    size_t j = keyEnd;
    while (j < body.size() && std::isspace(static_cast<unsigned char>(body[j]))) ++j;
    if (j >= body.size() || body[j] != ':') {
      i = keyEnd;  // a value, not a member name
      continue;
    }
    ++j;
    while (j < body.size() && std::isspace(static_cast<unsigned char>(body[j]))) ++j;
    i = j;
    // A value that is not a string is entered, not skipped, so members of nested objects are
    // examined as well.
    if (j >= body.size() || body[j] != '"') continue;
    size_t valueEnd = LiteralEnd(body, j);
    if (valueEnd == std::string_view::npos) break;
    // A user name is a login member, but no secret to hunt for elsewhere.
    if (IsCredentialName(key) && !text::EqualsIgnoreCase(key, "userCode")) {
      AddFound(out, body.substr(j + 1, valueEnd - j - 2));
    }
    i = valueEnd;
  }
  return out;
}

TraceRun::TraceRun(Trace* trace, CURL* easy, const HttpRequest& req) : trace_(trace), easy_(easy) {
  // Without a trace the run does nothing: no callback is installed and Finish returns at once.
  if (!trace_) return;
  lines_.push_back(TraceHeadline(req));
  secrets_ = RequestSecrets(req);
  curl_easy_setopt(easy_, CURLOPT_DEBUGFUNCTION, &TraceRun::OnDebug);
  // Curl keeps this pointer, so the run must stay at its address until Finish clears it. The
  // callback is called only while VERBOSE is on.
  curl_easy_setopt(easy_, CURLOPT_DEBUGDATA, this);
  curl_easy_setopt(easy_, CURLOPT_VERBOSE, 1L);
}

// Covers paths that never called Finish; after an explicit call this one has no effect.
TraceRun::~TraceRun() { Finish(""); }

std::string TraceHeadline(const HttpRequest& req) {
  return "* " + req.method + " " + MaskAddresses(req.url);
}

void TraceRun::Lines(char prefix, std::string_view block, bool opensWithRequestLine) {
  bool first = opensWithRequestLine;
  while (!block.empty()) {
    auto end = block.find('\n');
    std::string_view line = block.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The blank line that closes a header block is dropped.
    if (!line.empty()) {
      // The request line may hold ":" (a full address through a proxy, a
      // path "a:b"): it is never read as a header.
      lines_.push_back(std::string(1, prefix) + " " +
                       (first ? MaskRequestLine(line) : MaskHeaderLine(line)));
    }
    first = false;
    if (end == std::string_view::npos) break;
    block.remove_prefix(end + 1);
  }
}

int TraceRun::OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* self) {
  auto* run = static_cast<TraceRun*>(self);
  // The data is not zero-terminated, so its size has to go along.
  std::string_view text(data, size);
  if (type == CURLINFO_HEADER_OUT) run->Lines('>', text, true);
  if (type == CURLINFO_HEADER_IN) run->Lines('<', text, false);
  // Only the first kReplyScan bytes of the reply are kept, enough for the search in Finish without
  // holding a large download in memory.
  if (type == CURLINFO_DATA_IN && run->replyHead_.size() < kReplyScan) {
    run->replyHead_.append(text.substr(0, kReplyScan - run->replyHead_.size()));
  }
  return 0;  // bodies and libcurl's own notes are left out
}

void TraceRun::Finish(std::string_view failure) {
  if (!trace_ || finished_) return;
  finished_ = true;
  // The handle goes back to the pool after this: it keeps no callback.
  curl_easy_setopt(easy_, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(easy_, CURLOPT_DEBUGFUNCTION, nullptr);
  curl_easy_setopt(easy_, CURLOPT_DEBUGDATA, nullptr);
  lines_.push_back(
      "* body sent: " + std::to_string(TimeInfo(easy_, CURLINFO_SIZE_UPLOAD_T)) +
      " bytes, received: " + std::to_string(TimeInfo(easy_, CURLINFO_SIZE_DOWNLOAD_T)) + " bytes");
  // Curl measures each time from the start of the transfer, so the figures are not to be added up:
  // connect 30 ms and TLS 80 ms mean a handshake of 50 ms.
  lines_.push_back("* time: name lookup " + Millis(TimeInfo(easy_, CURLINFO_NAMELOOKUP_TIME_T)) +
                   ", connect " + Millis(TimeInfo(easy_, CURLINFO_CONNECT_TIME_T)) + ", TLS " +
                   Millis(TimeInfo(easy_, CURLINFO_APPCONNECT_TIME_T)) + ", first byte " +
                   Millis(TimeInfo(easy_, CURLINFO_STARTTRANSFER_TIME_T)) + ", total " +
                   Millis(TimeInfo(easy_, CURLINFO_TOTAL_TIME_T)));
  // An error text may quote an address, so it passes through the same masking.
  if (!failure.empty()) lines_.push_back("* failed: " + MaskAddresses(failure));
  // A login's new token: masked wherever the reply's headers echo it.
  auto found = BodySecrets(replyHead_);
  secrets_.insert(secrets_.end(), found.begin(), found.end());
  trace_->Write(lines_, secrets_);
}

}  // namespace kelbar::client
