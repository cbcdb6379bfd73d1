// Login operations: password login, the two API-key logins, logout and the
// current user's profile. All of them go through NewRequest and Do, so the
// credentials the client already holds ride along on every call.
#pragma once

#include <string>
#include <string_view>

#include "client/client.h"

namespace kelbar::client {

// The data of a successful login reply. Members the reply lacks stay empty.
struct LoginResponseData {
  std::string kb_token;
  std::string name;
  std::string userCode;
  std::string department;
  std::string type;
  std::string loginType;
};

// POST /api/v1/webconsole/user/login with the form deptId (only when
// non-empty), password (MD5 hex digest, never the password itself), userCode.
Result<LoginResponseData> LoginWithDept(Client& c, const std::string& userCode,
                                        const std::string& password, const std::string& deptId);

// POST /api/v1/webconsole/apikey/login with the form apiKey.
Result<LoginResponseData> LoginByApiKey(Client& c, const std::string& apiKey);

// POST /api/v1/webconsole/apikey/login, no body, the key as the user name of
// Basic authentication (replacing the Authorization of a stored key).
Result<LoginResponseData> LoginByApiKeyBasic(Client& c, const std::string& apiKey);

// POST /api/v1/webconsole/user/logout; only the error matters.
Status Logout(Client& c);

inline constexpr const char* kMePath = "/api/v1/webconsole/user/me";

// GET /api/v1/webconsole/user/me; the decoded data object (null when the
// reply's data is null).
Result<Json> GetMyInfo(Client& c);
// What GetMyInfo makes of the reply Do returned.
Result<Json> DecodeMyInfo(const Reply& reply);

// 32 lowercase hexadecimal digits.
std::string Md5Hex(std::string_view bytes);

// Decodes a login reply's data: member names matched without regard to case,
// unknown members ignored, null members left empty, other types refused.
Result<LoginResponseData> DecodeLoginData(std::string_view data);

}  // namespace kelbar::client
