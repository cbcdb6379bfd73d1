// PACS studies, series and DICOM instances; pathology slides and their
// whole-slide files; the object storage and download centre that serve them.
#include <algorithm>
#include <memory>
#include <vector>

#include "formats/dicom.h"
#include "formats/views.h"
#include "formats/wsi.h"
#include "routes/dicom_instance.h"
#include "server/reply.h"
#include "server/services.h"
#include "strfmt.h"

namespace kelbar::sandbox {
namespace {

// On nullopt the 404 has already been sent, so callers just return.
std::optional<Patient> PatientOr404(Services& s, const std::string& index, httplib::Response& res) {
  auto p = s.store.FindPatient(index);
  if (!p) SendFailure(res, 404, "患者不存在: " + index);
  return p;
}

// A case-sensitive substring test. An empty needle matches everything, so a query parameter left
// out does not filter.
bool Matches(const std::string& hay, const std::string& needle) {
  return needle.empty() || hay.find(needle) != std::string::npos;
}

// The sop finds the instance; study and series are then compared with its real parents, so a path
// that mixes ids of different series is a 404. File requests fail through SendHttpError, where the
// JSON routes use SendFailure.
void SendDicom(Services& s, const std::string& study, const std::string& series,
               const std::string& sop, httplib::Response& res) {
  auto ref = s.store.FindSop(sop);
  if (!ref || ref->study->uid != study || ref->series->uid != series) {
    return SendHttpError(res, 404, "影像实例不存在");
  }
  res.set_header("Content-Disposition", Fmt("attachment; filename=\"{}.dcm\"", sop));
  res.set_content(DicomFileOf(*ref, sop), "application/dicom");
}

// Streams a slide in pieces instead of building it in memory. The id must exist and the file name
// must be the one stored for it. The length comes from the options, so it is the same for every
// slide.
void SendSlide(Services& s, const std::shared_ptr<const SlideBytes>& bytes, const std::string& id,
               const std::string& file, httplib::Response& res) {
  auto ref = s.store.FindSlide(id);
  if (!ref || ref->slide->fileName != file) return SendHttpError(res, 404, "病理影像文件不存在");
  auto size = static_cast<size_t>(s.options.wsiSize);
  // One 1 MiB buffer per response, reused for each piece. It is shared because the provider is
  // stored as a copyable function that runs after this one has returned.
  auto buffer = std::make_shared<std::vector<char>>(1024 * 1024);
  res.set_header("Content-Disposition", Fmt("attachment; filename=\"{}\"", file));
  // httplib calls this again with an advanced offset until the whole length is written, so a call
  // may deliver less than asked. A size of 2.5 MiB goes out as 1, 1 and 0.5 MiB. For a range
  // request the first offset need not be 0, which is why Fill is given the position.
  res.set_content_provider(size, "application/octet-stream",
                           [bytes, buffer](size_t offset, size_t length, httplib::DataSink& sink) {
                             size_t n = std::min(length, buffer->size());
                             bytes->Fill(offset, buffer->data(), n);
                             return sink.write(buffer->data(), n);
                           });
}

// Storage objects by name: pacs/<study>/<series>/<sop>.dcm, wsi/<id>/<file>.
bool SendObject(Services& s, const std::shared_ptr<const SlideBytes>& bytes,
                const std::string& name, httplib::Response& res) {
  // Splits the name at each slash and keeps empty parts: wsi/S1/a.svs gives three parts, while a
  // trailing slash makes it four, which fits neither layout below.
  std::vector<std::string> parts;
  for (size_t pos = 0;;) {
    size_t slash = name.find('/', pos);
    // For the last part slash is npos, and substr cuts the oversized count at the end of the name.
    parts.push_back(name.substr(pos, slash - pos));
    if (slash == std::string::npos) break;
    pos = slash + 1;
  }
  if (parts.size() == 4 && parts[0] == "pacs" && parts[3].ends_with(".dcm")) {
    SendDicom(s, parts[1], parts[2], parts[3].substr(0, parts[3].size() - 4), res);
    return true;
  }
  if (parts.size() == 3 && parts[0] == "wsi") {
    SendSlide(s, bytes, parts[1], parts[2], res);
    return true;
  }
  // Nothing has been sent at this point, so the caller must reply. The true returned above means
  // that a reply exists, even if it was a 404.
  return false;
}

void PacsRoutes(httplib::Server& server, Services& s) {
  server.Post(
      std::string(kApi) + "/pacs/series/download/" + kSeg + "/" + kSeg + "/" + kSeg,
      [&s](const httplib::Request& req, httplib::Response& res) {
        // Makes the same parent check as SendDicom, but answers with a URL for the file rather
        // than its bytes.
        auto ref = s.store.FindSop(req.matches[3]);
        if (!ref || ref->study->uid != req.matches[1] || ref->series->uid != req.matches[2]) {
          return SendFailure(res, 404, "影像实例不存在");
        }
        SendData(res,
                 DicomUrl(BaseUrl(req, s.listenUrl), *ref->study, *ref->series, req.matches[3]));
      });
  server.Post(
      std::string(kApi) + "/pacs/patient_index/studies/" + kSeg,
      [&s](const httplib::Request& req, httplib::Response& res) {
        auto p = PatientOr404(s, req.matches[1], res);
        if (!p) return;
        // Filled by position: the first three fields stay empty, and only modality and the time
        // range come from the query.
        ViewFilter f{
            "", "", "", Param(req, "modality"), Param(req, "startTime"), Param(req, "endTime")};
        Json list = Json::array();
        for (const Study* st : SelectStudies(*p, f)) list.push_back(StudyJson(*p, *st));
        SendData(res, list);
      });
  server.Post(std::string(kApi) + "/pacs/patient_index/series/" + kSeg + "/" + kSeg,
              [&s](const httplib::Request& req, httplib::Response& res) {
                auto p = PatientOr404(s, req.matches[1], res);
                if (!p) return;
                const Study* st = s.store.FindStudy(*p, req.matches[2]);
                if (!st) return SendFailure(res, 404, "检查不存在: " + std::string(req.matches[2]));
                // A JSON list of series UIDs in the body narrows the reply to them.
                auto wanted = nlohmann::json::parse(req.body, nullptr, false);
                // Parsing without exceptions turns a bad or empty body into a discarded value,
                // which is not an array. That case and an empty list both leave the series
                // unfiltered.
                bool narrow = wanted.is_array() && !wanted.empty();
                Json list = Json::array();
                for (const auto& se : st->series) {
                  // Elements that are not strings equal no UID, and UIDs outside this study are
                  // ignored without an error.
                  if (narrow && std::find(wanted.begin(), wanted.end(), se.uid) == wanted.end()) {
                    continue;
                  }
                  list.push_back(SeriesJson(se, *st, "", false));
                }
                SendData(res, list);
              });
}

void PathologyRoutes(httplib::Server& server, Services& s) {
  server.Post(std::string(kApi) + "/pathology/patient_index/" + kSeg,
              [&s](const httplib::Request& req, httplib::Response& res) {
                auto p = PatientOr404(s, req.matches[1], res);
                if (!p) return;
                // Only the time range of this filter is used, through InRange; body and
                // examineName are matched in the loop.
                ViewFilter f{"", "", "", "", Param(req, "startTime"), Param(req, "endTime")};
                std::string base = BaseUrl(req, s.listenUrl);
                Json list = Json::array();
                for (const Slide& sl : p->slides) {
                  // All three conditions must hold for a slide to be listed.
                  if (Matches(sl.body, Param(req, "body")) &&
                      Matches(sl.examineName, Param(req, "examineName")) && f.InRange(sl.date)) {
                    list.push_back(SlideJson(*p, sl, base));
                  }
                }
                SendData(res, list);
              });
  server.Get(std::string(kApi) + "/pathology/detail/" + kSeg,
             [&s](const httplib::Request& req, httplib::Response& res) {
               auto ref = s.store.FindSlide(req.matches[1]);
               if (!ref)
                 return SendFailure(res, 404, "病理影像不存在: " + std::string(req.matches[1]));
               // The path names no patient; the reference found by slide id supplies it.
               SendData(res, SlideJson(*ref->patient, *ref->slide, BaseUrl(req, s.listenUrl)));
             });
}

}  // namespace

void RegisterImagingRoutes(httplib::Server& server, Services& s) {
  PacsRoutes(server, s);
  PathologyRoutes(server, s);
  // Built once from the seed and shared by both download routes. Each closure, and each running
  // transfer, holds a share, so it outlives this function.
  auto bytes = std::make_shared<const SlideBytes>(s.options.seed);
  // The pattern takes the rest of the path as one group because object names contain slashes.
  server.Get("/storage/(.+)", [&s, bytes](const httplib::Request& req, httplib::Response& res) {
    if (!SendObject(s, bytes, req.matches[1], res)) SendHttpError(res, 404, "对象不存在");
  });
  // Serves the same objects under a second path; only the 404 for a name of neither layout is
  // worded differently.
  server.Get(std::string(kApi) + "/downloadcenter/download/(.+)",
             [&s, bytes](const httplib::Request& req, httplib::Response& res) {
               if (!SendObject(s, bytes, req.matches[1], res)) {
                 SendHttpError(res, 404, "文件不存在: " + std::string(req.matches[1]));
               }
             });
}

}  // namespace kelbar::sandbox
