#include "client/auth.h"

#include <openssl/evp.h>

#include <array>

#include "json/json_text.h"
#include "util/text.h"

namespace kelbar::client {
namespace {

constexpr const char* kUserLoginPath = "/api/v1/webconsole/user/login";
constexpr const char* kApiKeyLoginPath = "/api/v1/webconsole/apikey/login";
constexpr const char* kLogoutPath = "/api/v1/webconsole/user/logout";

// The reply's error, or the decoded login data. The new token is a secret
// from now on: masked wherever it shows in the trace.
Result<LoginResponseData> LoginReply(Client& c, const Reply& reply) {
  if (!reply.ok()) return std::unexpected(*reply.error);
  auto data =
      DecodeLoginData(reply.response ? std::string_view(reply.response->data) : std::string_view());
  if (data) c.NoteSecret(data->kb_token);
  return data;
}

}  // namespace

std::string Md5Hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md.data(), &len, EVP_md5(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    // High nibble first, so the byte 0xa7 becomes "a7".
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 0x0f]);
  }
  return out;
}

Result<LoginResponseData> DecodeLoginData(std::string_view data) {
  auto parsed = jsonfmt::ParseOrdered(data);
  if (!parsed) return std::unexpected(parsed.error());
  LoginResponseData out;
  if (parsed->is_null()) return out;
  if (!parsed->is_object())
    return Fail(std::string("cannot decode ") + parsed->type_name() +
                " into the login data object");
  struct Field {
    const char* name;
    std::string* target;
  };
  const Field fields[] = {{"kb_token", &out.kb_token}, {"name", &out.name},
                          {"userCode", &out.userCode}, {"department", &out.department},
                          {"type", &out.type},         {"loginType", &out.loginType}};
  // Members in the reply's order: a later spelling of the same name wins.
  for (const auto& [key, value] : parsed->items()) {
    for (const Field& f : fields) {
      if (!text::EqualsIgnoreCase(key, f.name)) continue;
      if (value.is_null()) break;
      if (!value.is_string())
        return Fail(std::string("cannot decode ") + value.type_name() + " into member " + f.name +
                    " of type string");
      *f.target = value.get<std::string>();
      break;
    }
  }
  // Saved and then sent as a header on every request: never with a break.
  if (out.kb_token.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return Fail("服务器返回的令牌含有非法字符 (回车、换行或空字符)");
  }
  return out;
}

Result<LoginResponseData> LoginWithDept(Client& c, const std::string& userCode,
                                        const std::string& password, const std::string& deptId) {
  // The server takes the digest in the password's place: both are secrets.
  c.NoteSecret(password);
  c.NoteSecret(Md5Hex(password));
  FormValues form{{"password", {Md5Hex(password)}}, {"userCode", {userCode}}};
  if (!deptId.empty()) form["deptId"] = {deptId};
  return LoginReply(c, c.Request("POST", kUserLoginPath, form));
}

Result<LoginResponseData> LoginByApiKey(Client& c, const std::string& apiKey) {
  c.NoteSecret(apiKey);
  return LoginReply(c, c.Request("POST", kApiKeyLoginPath, FormValues{{"apiKey", {apiKey}}}));
}

Result<LoginResponseData> LoginByApiKeyBasic(Client& c, const std::string& apiKey) {
  auto req = c.NewRequest("POST", kApiKeyLoginPath);
  if (!req) return std::unexpected(req.error());
  c.NoteSecret(apiKey);
  c.NoteSecret(Base64(apiKey + ":"));
  req->SetHeader("Authorization", "Basic " + Base64(apiKey + ":"));
  return LoginReply(c, c.Do(*req));
}

Status Logout(Client& c) {
  auto req = c.NewRequest("POST", kLogoutPath);
  if (!req) return std::unexpected(req.error());
  // The reply's data is dropped and the client's Token stays set, so a later request on the same
  // client still sends it.
  Reply reply = c.Do(*req);
  if (!reply.ok()) return std::unexpected(*reply.error);
  return {};
}

Result<Json> GetMyInfo(Client& c) {
  auto req = c.NewRequest("GET", kMePath);
  if (!req) return std::unexpected(req.error());
  return DecodeMyInfo(c.Do(*req));
}

Result<Json> DecodeMyInfo(const Reply& reply) {
  if (!reply.ok()) return std::unexpected(*reply.error);
  auto parsed =
      jsonfmt::Parse(reply.response ? std::string_view(reply.response->data) : std::string_view());
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_null() && !parsed->is_object())
    return Fail(std::string("cannot decode ") + parsed->type_name() + " into an object");
  return *parsed;
}

}  // namespace kelbar::client
