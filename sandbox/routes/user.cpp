// Logins, logout and the user profile.
#include "server/reply.h"
#include "server/services.h"

namespace kelbar::sandbox {
namespace {

// Shared by both logins so that their replies have the same shape; loginType tells which way was
// used.
Json LoginData(const UserProfile& u, const std::string& token, const std::string& how) {
  return {{"kb_token", token},          {"name", u.realName}, {"userCode", u.userCode},
          {"department", u.departName}, {"type", u.userType}, {"loginType", how}};
}

}  // namespace

// The handlers keep a reference to s, so it must live as long as the server may call them.
void RegisterUserRoutes(httplib::Server& server, Services& s) {
  server.Post(std::string(kApi) + "/apikey/login",
              [&s](const httplib::Request& req, httplib::Response& res) {
                // The key comes in the form, or as the Basic user name.
                auto form = ParseForm(req.body);
                // The presence of the form field decides, not its content: an empty apiKey field
                // ends in the 400 even if the request also has a Basic key.
                std::string key = form.contains("apiKey") ? form["apiKey"] : Auth::BasicKey(req);
                std::string how = form.contains("apiKey") ? "API_KEY" : "API_KEY_BASIC";
                if (key.empty()) return SendFailure(res, 400, "缺少 API Key");
                // Checked before NewSession, so a refused key leaves no session behind.
                if (!s.auth.KeyValid(key)) return SendFailure(res, 401, "API Key 无效或已停用");
                SendData(res, LoginData(s.store.catalog().user, s.auth.NewSession(), how));
              });

  server.Post(std::string(kApi) + "/user/login",
              [&s](const httplib::Request& req, httplib::Response& res) {
                auto form = ParseForm(req.body);
                const UserProfile& u = s.store.catalog().user;
                // The password field carries the MD5 hex digest that PasswordValid expects, not
                // the plain text.
                if (form["userCode"].empty() || form["password"].empty()) {
                  return SendFailure(res, 400, "用户名或密码不能为空");
                }
                if (!s.auth.PasswordValid(form["userCode"], form["password"])) {
                  return SendFailure(res, 401, "用户名或密码错误");
                }
                // Comes after the password check, so the answer about a department is given only
                // once the login data is right. An empty deptId skips the check.
                if (!form["deptId"].empty() && form["deptId"] != u.departCode) {
                  return SendFailure(res, 403, "无权访问该科室/中心: " + form["deptId"]);
                }
                SendData(res, LoginData(u, s.auth.NewSession(), "PASSWORD"));
              });

  server.Post(std::string(kApi) + "/user/logout",
              [&s](const httplib::Request& req, httplib::Response& res) {
                // Logging out without a token, or with one already ended, still succeeds, so a
                // client can repeat the call.
                if (std::string token = Auth::Token(req); !token.empty()) s.auth.EndSession(token);
                SendData(res, nullptr);
              });

  // The catalog has one user, so the reply does not depend on who asks.
  server.Get(std::string(kApi) + "/user/me", [&s](const httplib::Request&, httplib::Response& res) {
    const UserProfile& u = s.store.catalog().user;
    SendData(res, {{"userID", u.userId},
                   {"userCode", u.userCode},
                   {"userName", u.userName},
                   {"realName", u.realName},
                   {"departName", u.departName},
                   {"departCode", u.departCode},
                   {"userType", u.userType},
                   {"userPhone", u.phone},
                   {"email", u.email},
                   {"workUnit", u.workUnit}});
  });
}

}  // namespace kelbar::sandbox
