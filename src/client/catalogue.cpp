#include "client/catalogue.h"

#include <algorithm>
#include <cmath>

#include "json/json_text.h"
#include "util/text.h"

namespace kelbar::client {
namespace catalogue {

Result<Json> ObjectList(std::string_view data) {
  if (data.empty()) return Json();
  auto parsed = jsonfmt::Parse(data);
  if (!parsed) return Fail("解析返回数据失败: " + parsed.error().message);
  if (parsed->is_null()) return Json();
  if (!parsed->is_array()) return Fail("解析返回数据失败: 不是对象列表");
  // This loop just validates; the list is returned unchanged, and a single element of another type
  // rejects it as a whole.
  for (const auto& e : *parsed) {
    if (!e.is_object() && !e.is_null()) return Fail("解析返回数据失败: 列表元素不是对象");
  }
  return *parsed;
}

Result<long long> IntMember(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return 0LL;
  if (it->is_number_integer()) return it->get<long long>();
  if (it->is_number_float()) {
    double d = it->get<double>();
    // Whole numbers written as floats pass: 3.0 gives 3, while 3.5 is refused. The bound lies a
    // little below 2^63 (about 9.223e18), because converting a double outside the range of long
    // long is undefined behaviour.
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18) {
      return static_cast<long long>(d);
    }
  }
  return Fail(std::string("解析返回数据失败: ") + key + " 不是整数");
}

// Numbers are not turned into text: an id sent as 12 without quotes is an error.
Result<std::string> TextMember(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::string();
  if (it->is_string()) return it->get<std::string>();
  return Fail(std::string("解析返回数据失败: ") + key + " 不是文本");
}

namespace {

constexpr std::string_view kModuleQuery = "/api/v1/webconsole/pub/module/query";
constexpr std::string_view kMyModules = "/api/v1/webconsole/study/mymodulelist";
constexpr std::string_view kFields = "/api/v1/webconsole/eform/newform";
constexpr std::string_view kFormData = "/api/v1/webconsole/eform/patient/formdata/%s/%s/%s";
constexpr std::string_view kSaveForm = "/api/v1/webconsole/eform/patient/save/%s/%s/%s";

Result<std::vector<ModuleRecord>> DecodeModuleArray(const Json& list) {
  std::vector<ModuleRecord> out;
  if (list.is_null()) return out;
  if (!list.is_array()) return Fail("解析返回数据失败: 不是专病库列表");
  for (const auto& e : list) {
    // A null element becomes a record of zero values, since DecodeModuleRecord accepts null; the
    // first bad element discards the whole list.
    auto m = DecodeModuleRecord(e);
    if (!m) return std::unexpected(m.error());
    out.push_back(std::move(*m));
  }
  return out;
}

}  // namespace
}  // namespace catalogue

OrderedJson ModuleRecordToJson(const ModuleRecord& m) {
  OrderedJson j = OrderedJson::object();
  j["id"] = m.id;
  j["moduleTitle"] = m.moduleTitle;
  j["moduleType"] = m.moduleType;
  j["moduleCode"] = m.moduleCode;
  return j;
}

OrderedJson ModuleRecordsToJson(const std::vector<ModuleRecord>& list) {
  OrderedJson out = OrderedJson::array();
  for (const auto& m : list) out.push_back(ModuleRecordToJson(m));
  return out;
}

Result<ModuleRecord> DecodeModuleRecord(const Json& j) {
  ModuleRecord m;
  if (j.is_null()) return m;
  if (!j.is_object()) return Fail("解析返回数据失败: 专病库记录不是对象");
  auto id = catalogue::TextMember(j, "id");
  auto title = catalogue::TextMember(j, "moduleTitle");
  auto type = catalogue::IntMember(j, "moduleType");
  auto code = catalogue::TextMember(j, "moduleCode");
  // The four members are read before the checks begin, so when several are wrong the error names
  // the first in this order.
  if (!id) return std::unexpected(id.error());
  if (!title) return std::unexpected(title.error());
  if (!type) return std::unexpected(type.error());
  if (!code) return std::unexpected(code.error());
  return ModuleRecord{*id, *title, *type, *code};
}

Result<std::vector<ModuleRecord>> DecodeModuleList(std::string_view data) {
  if (data.empty()) return std::vector<ModuleRecord>{};
  auto parsed = jsonfmt::Parse(data);
  if (!parsed) return Fail("解析返回数据失败: " + parsed.error().message);
  return catalogue::DecodeModuleArray(*parsed);
}

Result<ModuleQueryResult> DecodeModulePage(std::string_view data) {
  ModuleQueryResult page;
  if (data.empty()) return page;
  auto parsed = jsonfmt::Parse(data);
  if (!parsed) return Fail("解析返回数据失败: " + parsed.error().message);
  if (parsed->is_null()) return page;
  if (!parsed->is_object()) return Fail("解析返回数据失败: 不是分页结果");
  // A missing records member is read as null and gives an empty list, so a page that holds just
  // its counts is valid.
  auto records = catalogue::DecodeModuleArray(parsed->value("records", Json()));
  auto total = catalogue::IntMember(*parsed, "total");
  auto current = catalogue::IntMember(*parsed, "current");
  auto size = catalogue::IntMember(*parsed, "size");
  if (!records) return std::unexpected(records.error());
  if (!total) return std::unexpected(total.error());
  if (!current) return std::unexpected(current.error());
  if (!size) return std::unexpected(size.error());
  return ModuleQueryResult{std::move(*records), *total, *current, *size};
}

ModuleQueryResult PageModules(const std::vector<ModuleRecord>& all, const std::string& title,
                              long long current, long long size) {
  std::vector<ModuleRecord> kept;
  for (const auto& m : all) {
    if (m.moduleTitle.find(title) != std::string::npos) kept.push_back(m);
  }
  long long n = static_cast<long long>(kept.size());
  // Callers pass current >= 1 and size >= 1; anything else gives an empty page.
  long long end = std::clamp(current * size, 0LL, n);
  // With 25 matches and size 10, page 3 runs from 20 to min(30, 25) = 25 and holds five records.
  // Page 4 has start and end both at 25 and stays empty; the clamp keeps the iterators below
  // within kept.
  long long start = std::clamp(size * (current - 1), 0LL, n);
  ModuleQueryResult page;
  if (start < end) page.records.assign(kept.begin() + start, kept.begin() + end);
  // Counts the matches before the cut, so a caller can work out the number of pages; current is
  // echoed even when it lies past the last one.
  page.total = n;
  page.current = current;
  page.size = size;
  return page;
}

std::vector<ModuleRecord> FilterModules(const std::vector<ModuleRecord>& all,
                                        const std::string& keyword) {
  if (keyword.empty()) return all;
  std::string k = text::UnicodeLower(keyword);
  std::vector<ModuleRecord> out;
  for (const auto& m : all) {
    if (text::UnicodeLower(m.moduleTitle).find(k) != std::string::npos ||
        text::UnicodeLower(m.moduleCode).find(k) != std::string::npos) {
      out.push_back(m);
    }
  }
  return out;
}

Result<ModuleQueryResult> QueryModuleByTitle(Client& c, const std::string& title, long long current,
                                             long long size) {
  const Query q({{"moduleTitle", title},
                 {"current", std::to_string(current)},
                 {"size", std::to_string(size)}},
                true);
  if (auto data = RequestData(c, "GET", catalogue::kModuleQuery, {}, q)) {
    if (auto page = DecodeModulePage(*data)) return page;
  }
  // The search endpoint is missing on some deployments: search the account's
  // own list instead.
  auto data = RequestData(c, "GET", catalogue::kMyModules);
  if (!data) return std::unexpected(data.error());
  auto all = DecodeModuleList(*data);
  if (!all) return std::unexpected(all.error());
  return PageModules(*all, title, current, size);
}

Result<std::vector<ModuleRecord>> GetUserModules(Client& c, const std::string& keyword) {
  // The keyword is not sent: the full list is fetched and filtered here, at the cost of the whole
  // list per call.
  auto data = RequestData(c, "GET", catalogue::kMyModules);
  if (!data) return std::unexpected(data.error());
  auto all = DecodeModuleList(*data);
  if (!all) return std::unexpected(all.error());
  return FilterModules(*all, keyword);
}

Result<Json> GetEformFields(Client& c, const std::string& formId) {
  auto data = RequestData(c, "GET", catalogue::kFields, {}, {{"formId", formId}});
  if (!data) return std::unexpected(data.error());
  return catalogue::ObjectList(*data);
}

Result<Json> GetPatientFormData(Client& c, const std::string& moduleId,
                                const std::string& patientIndex, const std::string& opsTage,
                                const std::string& formId, const std::string& formCode) {
  // The values fill the template's three places in this order. A refused segment ends the call
  // before a request is made.
  auto path = FormatPath(catalogue::kFormData, {moduleId, patientIndex, opsTage});
  if (!path) return std::unexpected(path.error());
  auto data = RequestData(c, "GET", *path, {}, {{"formId", formId}, {"formCode", formCode}});
  if (!data) return std::unexpected(data.error());
  return catalogue::ObjectList(*data);
}

Result<Json> SavePatientForm(Client& c, const std::string& moduleId,
                             const std::string& patientIndex, const std::string& opsTage,
                             const Json& form) {
  // Serialised before the path is built, so a form that cannot be written as JSON is reported
  // first and nothing is sent.
  auto body = jsonfmt::CompactChecked(form);
  if (!body) return Fail("序列化表单数据失败: " + body.error().message);
  auto path = FormatPath(catalogue::kSaveForm, {moduleId, patientIndex, opsTage});
  if (!path) return std::unexpected(path.error());
  auto data = RequestData(c, "POST", *path, JsonText{*body});
  if (!data) return std::unexpected(data.error());
  // RequestData has reported no error by now, so unreadable data becomes null instead of a
  // failure, which could make a caller save the same form again.
  auto parsed = jsonfmt::Parse(*data);
  return parsed ? *parsed : Json();
}

}  // namespace kelbar::client
