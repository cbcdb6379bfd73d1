// Downloads into a stream instead of a file (`-o -`): the body is passed on
// as it arrives, so a pipe reader starts at once and memory stays flat.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "client/client.h"

namespace kelbar::client {

struct StreamFetch {
  std::int64_t bytes = 0;      // bytes written to the stream
  int status = 0;              // the final HTTP status; 0 when no reply came
  std::optional<Error> error;  // set on every failure: "HTTP %d" for status >= 400
  std::string errorBody;       // the body of an error reply
  bool errorBodyCut = false;   // that body stopped at the error-body limit
};

// GETs pathOrUrl (a platform path or a full address) and writes the body of
// a reply below 400 to out. Bytes already written stay written when the
// transfer fails half-way; the error says so. namedBy: who named a full
// address (the credentials follow it, as for DownloadToFile).
StreamFetch StreamTo(Client& c, std::string_view pathOrUrl, std::ostream& out,
                     NamedBy namedBy = NamedBy::kUser);

}  // namespace kelbar::client
