/*
 * Derives local file names and display texts for image downloads, and picks an instance's address
 * out of a listing. The functions work only on their arguments; a lookup that finds nothing usable
 * returns an empty optional, leaving the caller to report it.
 */
#include "cmd/patient/names.h"

#include <cstdio>

#include "json/json_text.h"
#include "transfer/names.h"

namespace kelbar::cmd::patient {

std::string WsiFileName(const nlohmann::json& pathology) {
  std::string name = jsonfmt::MemberText(pathology, "id") + "_" +
                     jsonfmt::MemberText(pathology, "body") + "_" +
                     jsonfmt::MemberText(pathology, "examineName") + ".svs";
  for (char& ch : name) {
    if (ch == '/' || ch == '\0') ch = '_';
  }
  return name;
}

std::optional<std::string> WsiDefaultName(std::string_view svsUrl, std::string_view pathologyId) {
  auto slash = svsUrl.rfind('/');
  // Without any "/" the whole address is the candidate name.
  std::string_view last = slash == std::string_view::npos ? svsUrl : svsUrl.substr(slash + 1);
  if (transfer::PlainName(last)) return std::string(last);
  std::string byId = std::string(pathologyId) + ".svs";
  if (transfer::PlainName(byId)) return byId;
  return std::nullopt;
}

std::optional<std::string> AddressFromListing(std::string_view listing, std::string_view sopUid) {
  constexpr std::string_view kBlank = " \t\r\n\v\f";
  while (!listing.empty()) {
    auto nl = listing.find('\n');
    std::string_view line = listing.substr(0, nl);
    // The last line may lack a newline; the rest then becomes empty and ends the loop.
    listing = nl == std::string_view::npos ? std::string_view() : listing.substr(nl + 1);
    if (line.find(sopUid) == std::string_view::npos) continue;
    auto http = line.find("http");
    // A line with the UID but no address is passed over, and the search goes on.
    if (http == std::string_view::npos) continue;
    std::string_view addr = line.substr(http);
    auto end = addr.find_last_not_of(kBlank);
    // The text starts with "http", so a non-blank character is always found; this also drops the
    // "\r" of a CRLF line.
    return std::string(addr.substr(0, end + 1));
  }
  return std::nullopt;
}

std::string SizeText(double bytes, double unit) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", bytes / unit);
  return buf;
}

}  // namespace kelbar::cmd::patient
