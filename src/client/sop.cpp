/*
 * Calls the follow-up SOP endpoints and converts between their JSON and the records FollowWindow,
 * FollowSop and SopPageResult. A call builds its path, sends the request through the client and
 * hands the data text to a decoder; the decoders parse the text and read members through Fields,
 * which remembers the first error. Publishing, unpublishing and deleting share one form post and
 * look only at success or failure. Fetching a body takes two requests, the second to the location
 * named by the first. No state outlives a call.
 */
#include "client/sop.h"

#include <cmath>
#include <functional>
#include <utility>

#include "json/json_text.h"

namespace kelbar::client {
namespace {

constexpr const char* kSop = "/api/v1/webconsole/follow/sop";

// Decodes the members of one record; the first member of the wrong kind is
// the error.
class Fields {
 public:
  // Keeps a reference only, so the JSON object must outlive this reader.
  explicit Fields(const Json& obj) : obj_(obj) {}

  // The target keeps its earlier value when the member is missing or null, or when an earlier
  // member has already failed.
  void Text(const char* key, std::string& out) {
    const Json* v = Find(key);
    if (!v) return;
    if (!v->is_string()) return Wrong(key, "文本");
    out = v->get<std::string>();
  }

  void Integer(const char* key, std::int64_t& out) {
    const Json* v = Find(key);
    if (!v) return;
    if (!v->is_number()) return Wrong(key, "整数");
    double d = v->get<double>();
    // The value is checked as a double before the cast: 3.0 is accepted as 3, while 3.5 is
    // refused. The bound of 9.2e18 lies just under the 64-bit limit of about 9.223e18; converting
    // a double beyond that limit would be undefined behaviour.
    if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > 9.2e18) {
      return Wrong(key, "整数");
    }
    out = static_cast<std::int64_t>(d);
  }

  const std::optional<Error>& error() const { return error_; }

 private:
  // The member, or none when it is missing or null (left as it is).
  const Json* Find(const char* key) {
    // After an error each later lookup finds nothing, so the first error is never overwritten.
    // This lets a decoder list all its members in a row and test error() once at the end.
    if (error_) return nullptr;
    auto it = obj_.find(key);
    if (it == obj_.end() || it->is_null()) return nullptr;
    // Points into the object itself and is valid only while that object is unchanged.
    return &*it;
  }

  void Wrong(const char* key, const char* want) {
    error_ = Error(std::string("解析返回数据失败: 字段 ") + key + " 应为" + want);
  }

  const Json& obj_;
  std::optional<Error> error_;
};

// Fills a record from one parsed value; an empty optional means success.
template <class T>
using Decoder = std::function<std::optional<Error>(const Json&, T&)>;

std::optional<Error> WindowFrom(const Json& v, FollowWindow& w) {
  // Null counts as a record with default members, not as an error, so a null inside a list still
  // yields an element and the list keeps its length.
  if (v.is_null()) return std::nullopt;
  if (!v.is_object()) return jsonfmt::NotAnObject();
  Fields f(v);
  f.Text("uuid", w.UUID);
  f.Text("moduleId", w.ModuleID);
  f.Text("windowTitle", w.WindowTitle);
  f.Text("englishTitle", w.EnglishTitle);
  f.Text("intervalCode", w.IntervalCode);
  f.Integer("showOrder", w.ShowOrder);
  f.Integer("effectiveTime", w.EffectiveTime);
  f.Text("activityCategory", w.ActivityCategory);
  return f.error();
}

std::optional<Error> SopFrom(const Json& v, FollowSop& s) {
  // The same rule serves both uses of this decoder: null data gives an empty SOP in
  // DecodeFollowSop, and a null entry gives an empty SOP in a page.
  if (v.is_null()) return std::nullopt;
  if (!v.is_object()) return jsonfmt::NotAnObject();
  Fields f(v);
  f.Text("uuid", s.UUID);
  f.Text("moduleId", s.ModuleID);
  f.Text("windowId", s.WindowID);
  f.Text("windowTitle", s.WindowTitle);
  f.Text("title", s.Title);
  f.Text("contentUrl", s.ContentURL);
  f.Text("status", s.Status);
  f.Text("creatorId", s.CreatorID);
  f.Text("createTime", s.CreateTime);
  return f.error();
}

// A list of records; null gives no list.
template <class T>
Result<std::optional<std::vector<T>>> ListFrom(const Json& v, const Decoder<T>& one) {
  // An absent list and an empty one are kept apart: null gives no vector, [] gives a vector of
  // size 0.
  if (v.is_null()) return std::optional<std::vector<T>>();
  if (!v.is_array()) return Fail("解析返回数据失败: 不是列表");
  std::vector<T> out;
  for (const auto& e : v) {
    T item;
    // One bad element fails the whole list; the items decoded before it are dropped.
    if (auto err = one(e, item)) return std::unexpected(*err);
    out.push_back(std::move(item));
  }
  return std::optional<std::vector<T>>(std::move(out));
}

// The action becomes part of the template and only the module id is passed as an argument: "save"
// gives a template ending in /sop/save/%s. The action must therefore be a fixed word without a
// percent sign.
Result<std::string> SopPath(const char* action, const std::string& moduleId) {
  return FormatPath(std::string(kSop) + "/" + action + "/%s", {moduleId});
}

// Sends the id as a form field and ignores any data in the reply; only the error of the reply is
// passed on.
Status PostId(Client& c, const char* action, const std::string& moduleId, const std::string& uuid) {
  auto path = SopPath(action, moduleId);
  if (!path) return std::unexpected(path.error());
  Reply r = c.Request("POST", *path, FormValues{{"id", {uuid}}});
  if (!r.ok()) return std::unexpected(*r.error);
  return {};
}

}  // namespace

OrderedJson ToJson(const FollowWindow& w) {
  return {{"uuid", w.UUID},
          {"moduleId", w.ModuleID},
          {"windowTitle", w.WindowTitle},
          {"englishTitle", w.EnglishTitle},
          {"intervalCode", w.IntervalCode},
          {"showOrder", w.ShowOrder},
          {"effectiveTime", w.EffectiveTime},
          {"activityCategory", w.ActivityCategory}};
}

OrderedJson ToJson(const FollowSop& s) {
  // Built in steps because windowTitle is optional: when present it has to be added here, between
  // windowId and title, since members appear in the order of insertion.
  OrderedJson j = {{"uuid", s.UUID}, {"moduleId", s.ModuleID}, {"windowId", s.WindowID}};
  if (!s.WindowTitle.empty()) j["windowTitle"] = s.WindowTitle;
  j["title"] = s.Title;
  j["contentUrl"] = s.ContentURL;
  j["status"] = s.Status;
  j["creatorId"] = s.CreatorID;
  j["createTime"] = s.CreateTime;
  return j;
}

OrderedJson ToJson(const SopPageResult& p) {
  // Starts as null, so a page without records is written as null and a page with an empty list as
  // [].
  OrderedJson records = nullptr;
  if (p.Records) {
    records = OrderedJson::array();
    for (const auto& s : *p.Records) records.push_back(ToJson(s));
  }
  return {{"records", std::move(records)},
          {"total", p.Total},
          {"size", p.Size},
          {"current", p.Current},
          {"pages", p.Pages}};
}

Result<std::optional<std::vector<FollowWindow>>> DecodeFollowWindows(std::string_view data) {
  auto v = jsonfmt::Parse(data);
  if (!v) return std::unexpected(v.error());
  return ListFrom<FollowWindow>(*v, WindowFrom);
}

Result<SopPageResult> DecodeSopPage(std::string_view data) {
  auto v = jsonfmt::Parse(data);
  if (!v) return std::unexpected(v.error());
  SopPageResult page;
  if (v->is_null()) return page;
  if (!v->is_object()) return std::unexpected(jsonfmt::NotAnObject());
  // A missing "records" and a null one both leave Records absent. The list is decoded before the
  // counters, so its error is reported first when both are wrong.
  if (auto it = v->find("records"); it != v->end()) {
    auto records = ListFrom<FollowSop>(*it, SopFrom);
    if (!records) return std::unexpected(records.error());
    page.Records = std::move(*records);
  }
  Fields f(*v);
  f.Integer("total", page.Total);
  f.Integer("size", page.Size);
  f.Integer("current", page.Current);
  f.Integer("pages", page.Pages);
  // One test covers the four counters above, since Fields holds on to the first failure.
  if (f.error()) return std::unexpected(*f.error());
  return page;
}

Result<FollowSop> DecodeFollowSop(std::string_view data) {
  auto v = jsonfmt::Parse(data);
  if (!v) return std::unexpected(v.error());
  FollowSop s;
  if (auto err = SopFrom(*v, s)) return std::unexpected(*err);
  return s;
}

// The raw fallback also takes text that is not valid JSON: an unclosed "abc gives abc, and the
// number 12 gives the text 12.
std::string StringOrRaw(std::string_view data) {
  auto v = jsonfmt::Parse(data);
  if (v && v->is_string()) return v->get<std::string>();
  if (v && v->is_null()) return "";
  size_t b = data.find_first_not_of('"');
  // Empty text and text made of quotes alone stop here. Past this point at least one other
  // character exists, so the search from the back must succeed and end at or after b.
  if (b == std::string_view::npos) return "";
  size_t e = data.find_last_not_of('"');
  return std::string(data.substr(b, e - b + 1));
}

Result<std::optional<std::vector<FollowWindow>>> GetFollowWindows(Client& c,
                                                                  const std::string& moduleId) {
  auto path = FormatPath("/api/v1/webconsole/follow/windows/%s", {moduleId});
  if (!path) return std::unexpected(path.error());
  auto data = RequestData(c, "GET", *path, {}, {{"activityCategory", "VISIT"}});
  if (!data) return std::unexpected(data.error());
  // A reply without data is data null: no windows.
  return DecodeFollowWindows(data->empty() ? "null" : *data);
}

Result<SopPageResult> GetModuleSops(Client& c, const std::string& moduleId,
                                    const std::string& status, int current, int size) {
  auto path = SopPath("module", moduleId);
  if (!path) return std::unexpected(path.error());
  // Paging travels in the query although the call is a POST; the body argument below stays empty.
  Query q = {{"current", std::to_string(current)}, {"size", std::to_string(size)}};
  if (!status.empty()) q["status"] = status;
  auto data = RequestData(c, "POST", *path, {}, q);
  if (!data) return std::unexpected(data.error());
  return DecodeSopPage(*data);
}

Result<FollowSop> GetSopDetail(Client& c, const std::string& moduleId, const std::string& uuid) {
  auto path = SopPath("detail", moduleId);
  if (!path) return std::unexpected(path.error());
  auto data = RequestData(c, "GET", *path, {}, {{"uuid", uuid}});
  if (!data) return std::unexpected(data.error());
  return DecodeFollowSop(*data);
}

Result<std::string> GetSopContent(Client& c, const std::string& moduleId, const std::string& uuid) {
  auto path = SopPath("content", moduleId);
  if (!path) return std::unexpected(path.error());
  auto data = RequestData(c, "GET", *path, {}, {{"uuid", uuid}});
  if (!data) return std::unexpected(data.error());
  std::string location = StringOrRaw(*data);
  if (location.empty()) return std::string();
  // The location comes from the reply and not from a template of ours, which NamedBy::kServer
  // tells the client.
  auto req = c.NewRequest("GET", location, std::nullopt, NamedBy::kServer);
  if (!req) return std::unexpected(req.error());
  auto res = c.Send(*req);
  if (!res) return std::unexpected(res.error());
  // A completed transfer can still carry an error status, so it is tested apart from the transport
  // error: 399 passes, 400 does not.
  if (res->status >= 400) {
    return Fail("正文地址返回 HTTP " + std::to_string(res->status));
  }
  return std::move(res->body);
}

Result<std::string> SaveSop(Client& c, const std::string& moduleId, const std::string& windowId,
                            const std::string& title, const std::string& status,
                            const std::string& body) {
  auto path = SopPath("save", moduleId);
  if (!path) return std::unexpected(path.error());
  FormValues form = {{"windowId", {windowId}}};
  // Empty arguments are left out of the form, so this call cannot ask the server to blank a title,
  // status or body.
  if (!title.empty()) form["title"] = {title};
  if (!status.empty()) form["status"] = {status};
  if (!body.empty()) form["contentMd"] = {body};
  auto data = RequestData(c, "POST", *path, form);
  if (!data) return std::unexpected(data.error());
  return StringOrRaw(*data);
}

Status PublishSop(Client& c, const std::string& moduleId, const std::string& uuid) {
  return PostId(c, "publish", moduleId, uuid);
}

Status UnpublishSop(Client& c, const std::string& moduleId, const std::string& uuid) {
  return PostId(c, "unpublish", moduleId, uuid);
}

Status DeleteSop(Client& c, const std::string& moduleId, const std::string& uuid) {
  return PostId(c, "delete", moduleId, uuid);
}

}  // namespace kelbar::client
