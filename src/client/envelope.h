// The reply rules of Client::Do, apart from the transport so they can be
// read (and tested) as one piece: 401, the envelope, and HTTP errors.
#pragma once

#include <string_view>

#include "client/client.h"

namespace kelbar::client {

inline constexpr const char* kSessionExpired = "会话已过期，请重新登录";

// Turns a whole reply into what Do returns. The rvalue form reuses the body
// for the data text instead of copying it.
Reply InterpretReply(const HttpResponse& res);
Reply InterpretReply(HttpResponse&& res);

// The envelope of a body, or nothing when the body is not one (not JSON,
// neither object nor null, or status/code/msg of the wrong JSON type).
std::optional<ApiResponse> DecodeEnvelope(std::string_view body);

}  // namespace kelbar::client
