// The media lists of a patient in a module: the same studies and slides the
// patient views and downloads serve, in the media list shapes, followed by
// what clients attached; videos and specialty pictures are attached ones
// only.
#include "routes/enrolment.h"
#include "routes/route.h"
#include "state/records_state.h"
#include "strfmt.h"

namespace kelbar::sandbox {
namespace media {
namespace {

// Serves the media of a patient as lists and accepts new attachments. AddList builds a reply from
// items generated out of the patient's data, then adds what clients attached; AddAttach checks a
// request, shapes an item and stores it. Both meet in the attached store of RecordsState,
// addressed by kind and then by module and patient, so an upload shows up in the next list of the
// same kind. The series route stands apart and reads the patient store alone.
std::string Api(const std::string& rest) { return std::string(kApi) + rest; }

// Forms the module/patient key of the attachment store. AddList and AddAttach must build it alike,
// or uploads would not be found again.
std::string Key(const std::string& a, const std::string& b) { return a + "/" + b; }

Json StudyItem(const Study& st) {
  return {{"studyInstanceUID", st.uid},
          {"modalities", st.modality},
          {"studyDate", st.date},
          {"description", st.description},
          {"accessionNumber", st.accession},
          {"seriesCount", st.series.size()}};
}

Json SeriesItem(const Series& se) {
  return {{"seriesInstanceUID", se.uid},
          {"modality", se.modality},
          {"seriesNumber", se.number},
          {"numberOfInstances", se.sopUids.size()},
          {"seriesDescription", se.description}};
}

// The slide id fills both the id and the pathology number.
Json SlideItem(const Slide& sl) {
  return {{"id", sl.id},
          {"pathologyNumber", sl.id},
          {"pathologyType", sl.examineName},
          {"samplingTime", sl.date},
          {"stain", sl.stain},
          {"diagnosis", sl.diagnosis}};
}

using ListFn = std::function<void(Json&, const Patient&, const httplib::Request&)>;

// POST {path}/{module}/{patient}[/extra]: the generated items, then the
// attached ones of that kind.
void AddList(httplib::Server& server, Services& s, const std::shared_ptr<RecordsState>& st,
             const std::string& path, const std::string& kind, ListFn generated) {
  AddLockedRoute(
      server, Method::Post, Api(path + "/" + kSeg + "/" + kSeg), st,
      [&s, kind, generated](RecordsState& st, const httplib::Request& req, httplib::Response& res) {
        auto p = PatientInModule(s.store, req.matches[1], req.matches[2], res);
        if (!p) return;
        Json list = Json::array();
        // Kinds without generated items pass a null generator, and calling an empty std::function
        // would throw.
        if (generated) generated(list, *p, req);
        for (const auto& a : st.attached[kind][Key(req.matches[1], req.matches[2])]) {
          list.push_back(a);
        }
        SendData(res, list);
      });
}

// POST {path}/{module}/{patient} with {file, <member>}: a new item of the kind.
void AddAttach(httplib::Server& server, Services& s, const std::shared_ptr<RecordsState>& st,
               const std::string& path, const std::string& kind, const std::string& member) {
  AddLockedRoute(
      server, Method::Post, Api(path + "/" + kSeg + "/" + kSeg), st,
      [&s, kind, member](RecordsState& st, const httplib::Request& req, httplib::Response& res) {
        if (!PatientInModule(s.store, req.matches[1], req.matches[2], res)) return;
        auto body = JsonObjectBody(req);
        if (!body) return SendHttpError(res, 400, "请求体必须是 JSON 对象");
        std::string file = body->value("file", ""), value = body->value(member, "");
        if (file.empty()) return SendFailure(res, 400, "file 不能为空");
        // The remainder keeps the second argument between 0 and 599 however far the counter runs:
        // 601 gives 1.
        std::string created = RecordTime(1100, st.next % 600);
        // Without a given name the last part of the path is used: "a/clip.mp4" gives "clip.mp4".
        // With no slash, npos + 1 wraps to 0 and the whole text is kept.
        std::string name = value.empty() ? file.substr(file.find_last_of('/') + 1) : value;
        Json item;
        // The member names follow the generated items of the same kind, so that both can share one
        // list. With the counter at 7, the study UID is 2.25.9000007.
        if (kind == "dicom") {
          item = {{"studyInstanceUID", Fmt("2.25.9{:06}", st.next)},
                  {"modalities", "OT"},
                  {"studyDate", created.substr(0, 10)},
                  {"description", value},
                  {"file", file}};
        } else if (kind == "wsi") {
          item = {{"id", st.NextId("WSI")},
                  {"pathologyNumber", Fmt("P{:06}", st.next)},
                  {"pathologyType", value},
                  {"samplingTime", created.substr(0, 10)},
                  {"file", file}};
        } else {
          item = {{"id", st.NextId(kind == "video" ? "VID" : "IMG")},
                  {"name", name},
                  {kind == "video" ? "videoType" : "imageType",
                   kind == "video" ? "手术录像" : "专科图片"},
                  {"createTime", created},
                  {"file", file}};
        }
        // The dicom branch takes its UID straight from the counter, so the counter has to move on
        // before the next upload or two studies could share a UID.
        ++st.next;
        // The item is stored only after all checks have passed, so a refused request leaves the
        // list as it was.
        st.attached[kind][Key(req.matches[1], req.matches[2])].push_back(item);
        SendData(res, item);
      });
}

}  // namespace
}  // namespace media

void RegisterMediaRoutes(httplib::Server& server, Services& s,
                         const std::shared_ptr<RecordsState>& st) {
  using media::AddAttach;
  using media::AddList;
  AddList(server, s, st, "/pacs/patient_index/studies", "dicom",
          [](Json& list, const Patient& p, const httplib::Request&) {
            for (const auto& study : p.studies) list.push_back(media::StudyItem(study));
          });
  // Needs no shared record state, so it is registered directly on the server. The study is looked
  // up with the patient already checked against the module.
  server.Post(std::string(kApi) + "/pacs/patient_index/series/" + kSeg + "/" + kSeg + "/" + kSeg,
              [&s](const httplib::Request& req, httplib::Response& res) {
                auto p = PatientInModule(s.store, req.matches[1], req.matches[2], res);
                if (!p) return;
                const Study* study = s.store.FindStudy(*p, req.matches[3]);
                if (!study)
                  return SendFailure(res, 404, "检查不存在: " + std::string(req.matches[3]));
                Json list = Json::array();
                for (const auto& se : study->series) list.push_back(media::SeriesItem(se));
                SendData(res, list);
              });
  AddList(server, s, st, "/pathology/patient_index", "wsi",
          [](Json& list, const Patient& p, const httplib::Request&) {
            for (const auto& sl : p.slides) list.push_back(media::SlideItem(sl));
          });
  // Videos and specialty pictures have no generated items, hence the null generator.
  AddList(server, s, st, "/video/list/patient", "video", nullptr);
  AddList(server, s, st, "/examineimage/list/patient", "image", nullptr);
  // The kind must equal the one given to AddList above. The last argument names the body member
  // that supplies the item's descriptive text.
  AddAttach(server, s, st, "/pacs/upload", "dicom", "description");
  AddAttach(server, s, st, "/pathology/upload", "wsi", "pathologyType");
  AddAttach(server, s, st, "/video/save/module", "video", "name");
  AddAttach(server, s, st, "/examineimage/save/module", "image", "name");
}

}  // namespace kelbar::sandbox
