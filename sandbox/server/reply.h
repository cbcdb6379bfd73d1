// The platform's reply envelope and small request helpers shared by the
// handlers.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "server/http.h"

namespace kelbar::sandbox {

using Json = nlohmann::ordered_json;

inline constexpr const char* kApi = "/api/v1/webconsole";
// One path segment in a route pattern.
inline const std::string kSeg = "([^/]+)";

// HTTP 200 with {"status":200,"code":200,"msg":"success","data":data}.
void SendData(httplib::Response& res, const Json& data);
// An envelope that reports a failure: HTTP 200 with status and code set to
// code (the platform reports business errors inside the envelope).
void SendFailure(httplib::Response& res, int code, const std::string& msg);
// An HTTP error status with a JSON body carrying msg.
void SendHttpError(httplib::Response& res, int httpStatus, const std::string& msg);

// application/x-www-form-urlencoded body values (last one wins).
std::map<std::string, std::string> ParseForm(const std::string& body);
// The JSON object of the request body; nullopt when it is not one.
std::optional<nlohmann::json> JsonObjectBody(const httplib::Request& req);

// The query parameter, or "" when absent.
std::string Param(const httplib::Request& req, const std::string& key);

// A parameter as an integer; fallback when it is missing or not a number.
int IntParam(const httplib::Request& req, const std::string& key, int fallback);

// "http://host:port" as the client addressed us, so that the storage
// addresses we hand out reach the same listener. Falls back to the listen
// address when the Host header is missing or holds anything but a host name
// and port.
std::string BaseUrl(const httplib::Request& req, const std::string& fallback);

}  // namespace kelbar::sandbox
