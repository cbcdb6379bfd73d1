/*
 * Builds the request paths of a patient's images and pathology from fixed templates, sends the
 * download, pathology list and pathology detail calls, and decodes the data text that comes back.
 * The download and list calls end in the exported decoders, so a caller that sends such a request
 * itself gets the same result from the same text. Errors travel up unchanged in Result, and
 * nothing is kept between calls.
 */
#include "client/patient_images.h"

#include "client/patient.h"
#include "json/json_text.h"

namespace kelbar::client {
namespace {

// The placeholders are filled by position, so the argument lists below must keep the order study,
// series, SOP.
constexpr std::string_view kDicomUrl = "/api/v1/webconsole/pacs/series/download/%s/%s/%s";
constexpr std::string_view kStudies = "/api/v1/webconsole/pacs/patient_index/studies/%s";
constexpr std::string_view kSeries = "/api/v1/webconsole/pacs/patient_index/series/%s/%s";
constexpr std::string_view kPathologies = "/api/v1/webconsole/pathology/patient_index/%s";
constexpr std::string_view kPathologyDetail = "/api/v1/webconsole/pathology/detail/%s";

// RequestData on a path formatted from fmt and args.
Result<std::string> Call(Client& c, std::string_view method, std::string_view fmt,
                         const std::vector<std::string>& args, const Body& body = {},
                         const Query& query = {}) {
  // A path that cannot be formatted ends the call here, before anything is sent.
  auto path = FormatPath(fmt, args);
  if (!path) return std::unexpected(path.error());
  return RequestData(c, method, *path, body, query);
}

}  // namespace

Result<std::string> DicomDownloadUrlPath(const std::string& studyUid, const std::string& seriesUid,
                                         const std::string& sopUid) {
  return FormatPath(kDicomUrl, {studyUid, seriesUid, sopUid});
}

Result<std::string> PacsStudiesPath(const std::string& patientIndex) {
  return FormatPath(kStudies, {patientIndex});
}

Result<std::string> PacsSeriesPath(const std::string& patientIndex, const std::string& studyUid) {
  return FormatPath(kSeries, {patientIndex, studyUid});
}

Result<std::string> PathologiesPath(const std::string& patientIndex) {
  return FormatPath(kPathologies, {patientIndex});
}

Result<std::string> DicomUrlOf(const std::string& data) {
  auto parsed = jsonfmt::Parse(data);
  // A JSON string loses its quotes and escapes, null becomes an empty string, and the rest,
  // including a bare address that does not parse, is returned as received.
  if (parsed && parsed->is_string()) return parsed->get<std::string>();
  if (parsed && parsed->is_null()) return std::string();
  return data;
}

Result<std::vector<Json>> ObjectListOf(const std::string& data) {
  auto list = DecodeObjectList(data);
  if (!list) return std::unexpected(list.error());
  std::vector<Json> out;
  // Only an array fills the vector; another successful result leaves it empty, where PathologiesOf
  // would hand the decoded value on as it is.
  if (list->is_array()) out.assign(list->begin(), list->end());
  return out;
}

Result<Json> PathologiesOf(const std::string& data) {
  // Empty text becomes a null Json before the decoder sees it.
  if (data.empty()) return Json();
  return DecodeObjectList(data);
}

Result<std::string> GetDicomDownloadUrl(Client& c, const std::string& studyUid,
                                        const std::string& seriesUid, const std::string& sopUid) {
  auto data = Call(c, "POST", kDicomUrl, {studyUid, seriesUid, sopUid});
  if (!data) return data;
  return DicomUrlOf(*data);
}

Result<Json> GetPatientPathologies(Client& c, const std::string& patientIndex,
                                   const Query& filters) {
  // The empty braces hold the place of the body, so that the filters land in the query.
  auto data = Call(c, "POST", kPathologies, {patientIndex}, {}, filters);
  if (!data) return std::unexpected(data.error());
  return PathologiesOf(*data);
}

Result<Json> GetPathologyDetail(Client& c, const std::string& pathologyId) {
  auto data = Call(c, "GET", kPathologyDetail, {pathologyId});
  if (!data) return std::unexpected(data.error());
  return jsonfmt::ParseObjectOrNull(*data);
}

}  // namespace kelbar::client
