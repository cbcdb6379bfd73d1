/*
 * Builds the platform paths for patient records, sends the requests and turns the replies into
 * text or JSON. Text views run through FetchTextView, which passes the body to TextViewOf without
 * looking at the status; the other operations use RequestData and stop at its error. No state is
 * kept between calls, and a path that cannot be formed ends a call before anything is sent.
 */
#include "client/patient.h"

#include <optional>
#include <string_view>

#include "client/envelope.h"
#include "json/json_text.h"

namespace kelbar::client {
namespace {

// The templates with three slots take format, module and patient in that order, the order ViewPath
// fills them in. The others take a single id.
constexpr std::string_view kView360 = "/api/v1/webconsole/patient360/view360/%s/%s/%s";
constexpr std::string_view kEForms = "/api/v1/webconsole/patient360/eforms/%s/%s/%s";
constexpr std::string_view kExams = "/api/v1/webconsole/patient360/examinations/%s/%s/%s";
constexpr std::string_view kPacsStudies = "/api/v1/webconsole/patient360/pacs/studies/%s/%s/%s";
constexpr std::string_view kPacsSeries = "/api/v1/webconsole/patient360/pacs/series/%s/%s/%s";
constexpr std::string_view kCdaDocuments = "/api/v1/webconsole/patient360/cda/documents/%s/%s/%s";
constexpr std::string_view kCdaDocument = "/api/v1/webconsole/patient360/cda/document/json/%s";
constexpr std::string_view kQueryPatient = "/api/v1/webconsole/search/query/patient/%s";
constexpr std::string_view kAddRecord = "/api/v1/webconsole/solution/add/disease/record/%s";

// Sends one text view request with credentials and reads the whole reply,
// whatever its status.
Result<std::string> FetchTextView(Client& c, const std::string& path, const std::string& format) {
  auto req = c.NewRequest("GET", path);
  if (!req) return std::unexpected(req.error());
  auto resp = c.Send(*req);
  if (!resp) return std::unexpected(resp.error());
  return TextViewOf(resp->body, format);
}

// Module comes before patient here, while the public functions take the patient first. All of
// these are plain strings, so the compiler accepts a swapped pair and the request would simply ask
// for the wrong record.
Result<std::string> ViewPath(std::string_view fmt, const std::string& format,
                             const std::string& moduleId, const std::string& patientIndex) {
  return FormatPath(fmt, {format, moduleId, patientIndex});
}

// Shared body of the views whose query is nothing but filters. Views with parameters of their own,
// such as GetPatient360View, build the query themselves and call FetchTextView directly.
Result<std::string> FilteredView(Client& c, std::string_view fmt, const std::string& patientIndex,
                                 const std::string& moduleId, const std::string& format,
                                 const Query& filters) {
  auto path = ViewPath(fmt, format, moduleId, patientIndex);
  if (!path) return std::unexpected(path.error());
  return FetchTextView(c, AppendQuery(*path, filters), format);
}

}  // namespace

// env->data is raw JSON text, not a decoded value. A missing member leaves it empty and the whole
// body is shown, but "data":"" arrives as two quote characters, passes the empty check and yields
// an empty markdown text. For markdown, "data":"# A" gives # A, "data":null gives an empty text,
// and an object gives the whole body again.
std::string TextViewOf(std::string_view body, std::string_view format) {
  auto env = DecodeEnvelope(body);
  if (!env || env->data.empty()) return std::string(body);
  auto data = jsonfmt::Parse(env->data);
  if (format == "markdown") {
    if (data && data->is_null()) return std::string();
    if (data && data->is_string()) return data->get<std::string>();
    return std::string(body);
  }
  // Data that does not parse is shown as JSON null instead of failing, since this function has no
  // way to report an error.
  return jsonfmt::Indent(data ? *data : Json());
}

Result<std::string> GetPatient360View(Client& c, const std::string& patientIndex,
                                      const std::string& moduleId, const std::string& format,
                                      bool details) {
  auto path = ViewPath(kView360, format, moduleId, patientIndex);
  if (!path) return std::unexpected(path.error());
  *path += details ? "?includeDetails=true" : "?includeDetails=false";
  return FetchTextView(c, *path, format);
}

Result<std::string> GetPatientEForms(Client& c, const std::string& patientIndex,
                                     const std::string& moduleId, const std::string& format,
                                     const std::string& businessCode) {
  return FilteredView(c, kEForms, patientIndex, moduleId, format, {{"businessCode", businessCode}});
}

Result<std::string> GetPatientExaminations(Client& c, const std::string& patientIndex,
                                           const std::string& moduleId, const std::string& format,
                                           const Query& filters) {
  return FilteredView(c, kExams, patientIndex, moduleId, format, filters);
}

Result<std::string> GetPatientPacsStudies(Client& c, const std::string& patientIndex,
                                          const std::string& moduleId, const std::string& format,
                                          const Query& filters) {
  return FilteredView(c, kPacsStudies, patientIndex, moduleId, format, filters);
}

Result<std::string> GetPatientPacsSeries(Client& c, const std::string& patientIndex,
                                         const std::string& moduleId, const std::string& studyUid,
                                         const std::string& format, bool withDownloadUrls) {
  auto path = ViewPath(kPacsSeries, format, moduleId, patientIndex);
  if (!path) return std::unexpected(path.error());
  // The study parameter comes first and is sent even when empty.
  std::string study = EncodeQuery({{"studyInstanceUid", studyUid}});
  *path += "?" + (study.empty() ? std::string("studyInstanceUid=") : study);
  // Joining with "&" relies on the study parameter having been written above, even when empty, so
  // the path already has its "?".
  if (withDownloadUrls) *path += "&includeDownloadUrl=true";
  return FetchTextView(c, *path, format);
}

Result<std::string> GetCDADocuments(Client& c, const std::string& patientIndex,
                                    const std::string& moduleId, const std::string& format,
                                    const Query& filters) {
  return FilteredView(c, kCdaDocuments, patientIndex, moduleId, format, filters);
}

// Unlike the text views, this goes through RequestData, so a reply it reports as an error comes
// back as an error and not as text to show.
Result<std::string> GetCDADocument(Client& c, const std::string& documentId) {
  auto path = FormatPath(kCdaDocument, {documentId});
  if (!path) return std::unexpected(path.error());
  auto text = RequestData(c, "GET", *path);
  if (!text) return std::unexpected(text.error());
  auto data = jsonfmt::Parse(*text);
  return jsonfmt::Indent(data ? *data : Json());
}

// Three outcomes to keep apart: null data gives a null Json, [] gives an empty array, and a list
// such as [{"a":1},null] is returned as it is. [1] or a single object is an error, so callers may
// treat each non-null element as an object.
Result<Json> DecodeObjectList(std::string_view data) {
  auto parsed = jsonfmt::Parse(data);
  if (!parsed) return std::unexpected(parsed.error());
  if (parsed->is_null()) return Json();
  if (!parsed->is_array()) return Fail("解析返回数据失败: 不是对象列表");
  for (const auto& e : *parsed) {
    if (!e.is_object() && !e.is_null()) return Fail("解析返回数据失败: 列表元素不是对象");
  }
  return *parsed;
}

// Empty criteria are left out of the body instead of being sent as empty strings; with both empty
// the body is {}. current and size go into the query unchecked.
Result<std::string> QueryPatientPage(Client& c, const std::string& moduleId,
                                     const std::string& name, const std::string& number,
                                     int current, int size) {
  auto path = FormatPath(kQueryPatient, {moduleId});
  if (!path) return std::unexpected(path.error());
  Json body = Json::object();
  if (!name.empty()) body["patientsName"] = name;
  if (!number.empty()) body["patientsID"] = number;
  return RequestData(
      c, "POST", *path + "?current=" + std::to_string(current) + "&size=" + std::to_string(size),
      body);
}

// Only the first page of 20 is asked for, so further matches are not in the result;
// QueryPatientPage reaches the later pages.
Result<Json> QueryPatientList(Client& c, const std::string& moduleId, const std::string& name,
                              const std::string& number) {
  auto text = QueryPatientPage(c, moduleId, name, number, 1, 20);
  if (!text) return std::unexpected(text.error());
  return PatientsOf(*text);
}

// Never reports an error: whatever cannot be read as a patient list becomes null.
// {"records":[{"a":1}]} gives the inner list. {"records":[]} falls through to the second attempt,
// where an object is no list, and so gives null, whereas a bare [] stays [].
Json PatientsOf(const std::string& data) {
  auto parsed = jsonfmt::Parse(data);
  if (parsed && parsed->is_object() && parsed->contains("records")) {
    // DecodeObjectList takes text, so the member is written out again to pass the same element
    // checks as a bare list.
    auto records = DecodeObjectList(jsonfmt::Compact((*parsed)["records"]));
    if (records && records->is_array() && !records->empty()) return *records;
  }
  // Some servers answer with the bare list instead of a page.
  auto list = DecodeObjectList(data);
  if (!list) return Json();
  return *list;
}

Result<Json> AddDiseaseRecord(Client& c, const std::string& moduleId, const std::string& name,
                              const std::string& number, const std::string& certificate) {
  auto path = FormatPath(kAddRecord, {moduleId});
  if (!path) return std::unexpected(path.error());
  Json body = Json::object();
  // The name is sent even when empty, while number and certificate are left out when they are.
  body["patientsName"] = name;
  if (!number.empty()) body["patientsID"] = number;
  if (!certificate.empty()) body["patientsCertificate"] = certificate;
  auto data = RequestData(c, "POST", *path, body);
  if (!data) return std::unexpected(data.error());

  return jsonfmt::ParseObjectOrNull(*data);
}

}  // namespace kelbar::client
