// Browsing the imaging datasets and downloading their content: the catalogue,
// cases, studies, series, instances, annotations, DICOM files, single frames
// and thumbnails as PNG, raw streams, the Deep Zoom descriptor and tiles of
// whole-slide series, and annotation payloads. Downloads answer failures
// with an HTTP error status, as the platform's file endpoints do.
#include <cstdlib>

#include "formats/dicom.h"
#include "formats/wsi.h"
#include "routes/dicom_instance.h"
#include "routes/gtdb.h"
#include "state/dataset_model.h"

namespace kelbar::sandbox::ds {
namespace {

// Turns a dataset list into read-only HTTP routes. Get resolves the dataset id in the path and
// passes the dataset to a handler, which finds its item in it. Browse handlers filter first and
// page afterwards, and report failures in the reply envelope; download handlers send file content
// and report them as HTTP errors. The id is the first capture of each dataset path, so a handler's
// own captures start at matches[2]. The store and options are held by reference and must outlive
// the server.
std::string DatasetPath(const std::string& rest) {
  return std::string(kApi) + "/dataset/imaging/" + kSeg + rest;
}

// An empty needle matches everything, so a request without a keyword is not filtered. The
// comparison is by bytes and thus case-sensitive.
bool Contains(const std::string& hay, const std::string& needle) {
  return needle.empty() || hay.find(needle) != std::string::npos;
}

// Filters on the query's codes; a code that is not asked for matches.
bool Fits(const httplib::Request& req, const char* key, const std::string& value) {
  std::string want = Param(req, key);
  return want.empty() || want == value;
}

// Expects the list already filtered, so that page numbers count matching entries only.
Json Paged(const httplib::Request& req, const Json& list) {
  return gt::Page(req, list, "current", "size");
}

// The page of a list given by positions, as Paged makes it, with only the
// page's records turned into JSON.
template <class T, class ToJson>
Json PagedAt(const httplib::Request& req, const std::vector<T>& all, const std::vector<size_t>* at,
             ToJson toJson) {
  int page = 1;
  int size = 20;
  if (auto n = std::atoi(Param(req, "current").c_str()); n > 0) page = n;
  if (auto n = std::atoi(Param(req, "size").c_str()); n > 0) size = n;
  const size_t count = at ? at->size() : 0;
  Json records = Json::array();
  const size_t from = static_cast<size_t>(page - 1) * static_cast<size_t>(size);
  for (size_t i = from; i < count && i < from + static_cast<size_t>(size); ++i) {
    records.push_back(toJson(all[(*at)[i]]));
  }
  return {{"records", records}, {"total", count}, {"current", page}, {"size", size}};
}

void SendDicomOf(const Store& store, const Instance& i, httplib::Response& res) {
  // The dataset holds just the UID; the file is made from the record the store has for it, which
  // is why the lookup can fail even for an instance found in the dataset.
  auto ref = store.FindSop(i.sopUid);
  if (!ref) return SendHttpError(res, 404, "影像实例不存在");
  res.set_content(DicomFileOf(*ref, i.sopUid), "application/dicom");
}

void SendSlideStream(const Options& options, const std::shared_ptr<const SlideBytes>& bytes,
                     httplib::Response& res) {
  // A 1 MiB buffer for each response, shared with the provider because that runs after this
  // function has returned.
  auto buffer = std::make_shared<std::vector<char>>(1024 * 1024);
  // The library calls the provider with the offset reached and the length still to go until the
  // whole size is sent, so the slide is never held in memory at once. A size of 2.5 MiB takes
  // three calls: 1, 1 and 0.5 MiB.
  res.set_content_provider(static_cast<size_t>(options.wsiSize), "application/octet-stream",
                           [bytes, buffer](size_t offset, size_t length, httplib::DataSink& sink) {
                             size_t n = std::min(length, buffer->size());
                             bytes->Fill(offset, buffer->data(), n);
                             // A false result tells the library to stop, for instance when the
                             // client has gone.
                             return sink.write(buffer->data(), n);
                           });
}

using Handler = std::function<void(const Dataset&, const httplib::Request&, httplib::Response&)>;

// A dataset path: the dataset id looked up, an unknown one answered as an
// envelope failure (browse) or an HTTP error (download).
void Get(httplib::Server& sv, const Datasets& all, const std::string& rest, bool download,
         Handler h) {
  sv.Get(DatasetPath(rest),
         [all, download, h](const httplib::Request& req, httplib::Response& res) {
           for (const Dataset& d : *all) {
             // The handler's result ends the search, so the failure below is reached only when no
             // dataset has the id.
             if (req.matches[1] == d.id) return h(d, req, res);
           }
           std::string msg = "数据集不存在: " + std::string(req.matches[1]);
           download ? SendHttpError(res, 404, msg) : SendFailure(res, 404, msg);
         });
}

void Catalogue(httplib::Server& sv, const Datasets& all) {
  sv.Post(std::string(kApi) + "/dataset/list",
          [all](const httplib::Request& req, httplib::Response& res) {
            auto form = JsonObjectBody(req);
            // The filters come in the body, so a body is required even to list everything; an
            // empty object will do.
            if (!form) return SendFailure(res, 400, "请求体必须是 JSON 对象");
            Json list = Json::array();
            std::string module = gt::Text(*form, "moduleId"), type = gt::Text(*form, "type");
            for (const Dataset& d : *all) {
              // The conditions must all hold, and an empty one is passed over. The keyword may be
              // found in the name or the description.
              if ((module.empty() || module == d.moduleId) && (type.empty() || type == d.type) &&
                  Contains(d.name + d.description, gt::Text(*form, "keyword"))) {
                list.push_back(DatasetJson(d));
              }
            }
            // Anything but a JSON integer falls back to the default: "size": "50" as a string
            // gives 20.
            auto number = [&](const char* key, int fallback) {
              auto it = form->find(key);
              return it != form->end() && it->is_number_integer() ? it->get<int>() : fallback;
            };
            int current = number("current", 1), size = number("size", 20);
            // Paging takes its numbers from a request's parameters, while here they came in the
            // JSON body. A temporary request carries them over, so this list is paged by the same
            // code as the others.
            httplib::Request paging;
            paging.params.emplace("current", std::to_string(current));
            paging.params.emplace("size", std::to_string(size));
            SendData(res, Paged(paging, list));
          });
  sv.Get(std::string(kApi) + "/dataset/purchased",
         [all](const httplib::Request& req, httplib::Response& res) {
           Json list = Json::array();
           // Each dataset counts as purchased, with one fixed time for all of them. The result is
           // filtered by type but not paged.
           for (const Dataset& d : *all) {
             if (Param(req, "type").empty() || Param(req, "type") == d.type) {
               Json e = DatasetJson(d);
               e["purchasedAt"] = "2025-06-01 10:00:00";
               list.push_back(e);
             }
           }
           SendData(res, list);
         });
}

void Browse(httplib::Server& sv, const Datasets& d) {
  Get(sv, d, "/summary", false,
      [](const Dataset& ds, const auto&, auto& res) { SendData(res, DatasetJson(ds)); });
  Get(sv, d, "/cases", false, [](const Dataset& ds, const auto& req, auto& res) {
    Json list = Json::array();
    for (const Case& c : ds.cases) {
      if (Contains(c.code + c.diagnosis, Param(req, "keyword"))) list.push_back(CaseJson(c));
    }
    SendData(res, Paged(req, list));
  });
  Get(sv, d, "/cases/" + kSeg, false, [](const Dataset& ds, const auto& req, auto& res) {
    for (const Case& c : ds.cases) {
      if (c.code == req.matches[2]) return SendData(res, CaseJson(c));
    }
    SendFailure(res, 404, "病例不存在: " + std::string(req.matches[2]));
  });
  Get(sv, d, "/studies", false, [](const Dataset& ds, const auto& req, auto& res) {
    Json list = Json::array();
    for (const Study& s : ds.studies) {
      if (Fits(req, "caseCode", s.caseCode)) list.push_back(StudyJson(s));
    }
    SendData(res, Paged(req, list));
  });
  Get(sv, d, "/series", false, [](const Dataset& ds, const auto& req, auto& res) {
    if (std::string study = Param(req, "studyCode"); !study.empty()) {
      const auto* at = ds.SeriesOf(study);
      std::vector<size_t> fits;
      if (at != nullptr) {
        for (size_t i : *at) {
          if (Fits(req, "caseCode", ds.series[i].caseCode)) fits.push_back(i);
        }
      }
      return SendData(res, PagedAt(req, ds.series, &fits, SeriesJson));
    }
    Json list = Json::array();
    for (const Series& s : ds.series) {
      if (Fits(req, "caseCode", s.caseCode) && Fits(req, "studyCode", s.studyCode)) {
        list.push_back(SeriesJson(s));
      }
    }
    SendData(res, Paged(req, list));
  });
  Get(sv, d, "/instances", false, [](const Dataset& ds, const auto& req, auto& res) {
    if (std::string series = Param(req, "seriesCode"); !series.empty()) {
      return SendData(res, PagedAt(req, ds.instances, ds.InstancesOf(series), InstanceJson));
    }
    Json list = Json::array();
    for (const Instance& i : ds.instances) {
      if (Fits(req, "seriesCode", i.seriesCode)) list.push_back(InstanceJson(i));
    }
    SendData(res, Paged(req, list));
  });
  Get(sv, d, "/instances/" + kSeg, false, [](const Dataset& ds, const auto& req, auto& res) {
    const Instance* i = ds.FindInstance(req.matches[2]);
    if (!i) return SendFailure(res, 404, "实例不存在: " + std::string(req.matches[2]));
    SendData(res, InstanceJson(*i));
  });
  Get(sv, d, "/annotations", false, [](const Dataset& ds, const auto& req, auto& res) {
    Json list = Json::array();
    for (const Annotation& a : ds.annotations) {
      if (Fits(req, "caseCode", a.caseCode) && Fits(req, "studyCode", a.studyCode) &&
          Fits(req, "seriesCode", a.seriesCode) && Fits(req, "instanceCode", a.instanceCode)) {
        list.push_back(AnnotationJson(a));
      }
    }
    SendData(res, Paged(req, list));
  });
  Get(sv, d, "/annotations/" + kSeg, false, [](const Dataset& ds, const auto& req, auto& res) {
    const Annotation* a = ds.FindAnnotation(req.matches[2]);
    if (!a) return SendFailure(res, 404, "标注不存在: " + std::string(req.matches[2]));
    SendData(res, AnnotationJson(*a));
  });
}

void Downloads(httplib::Server& sv, const Store& store, const Options& options, const Datasets& d) {
  // One source of slide bytes, made from the seed and shared by all streams, so downloads do not
  // differ from one instance to another.
  auto bytes = std::make_shared<const SlideBytes>(options.seed);
  // Sends the 404 itself and returns null, so a caller must return at once and not write a second
  // reply.
  auto instance = [](const Dataset& ds, const httplib::Request& req,
                     httplib::Response& res) -> const Instance* {
    const Instance* i = ds.FindInstance(req.matches[2]);
    if (!i) SendHttpError(res, 404, "实例不存在: " + std::string(req.matches[2]));
    return i;
  };
  Get(sv, d, "/instances/" + kSeg + "/dicom", true,
      [&store, instance](const Dataset& ds, const auto& req, auto& res) {
        const Instance* i = instance(ds, req, res);
        if (!i) return;
        // An empty sopUid marks an instance that is not DICOM; it exists, hence 400 with a pointer
        // to the stream route and not 404.
        if (i->sopUid.empty()) return SendHttpError(res, 400, "该实例不是 DICOM，请用 stream 下载");
        SendDicomOf(store, *i, res);
      });
  Get(sv, d, "/instances/" + kSeg + "/dicom/frame/([0-9]+)", true,
      [instance](const Dataset& ds, const auto& req, auto& res) {
        const Instance* i = instance(ds, req, res);
        if (!i) return;
        // DICOM instances here have a single frame, number 0. The number is compared as text, so
        // "00" is refused as well. An instance without a sopUid has no frames at all.
        if (i->sopUid.empty() || std::string(req.matches[3]) != "0") {
          return SendHttpError(res, 404, "帧序号超出范围: " + std::string(req.matches[3]));
        }
        res.set_content(InstancePng(i->code, kDicomColumns), "image/png");
      });
  Get(sv, d, "/instances/" + kSeg + "/thumbnail", true,
      [instance](const Dataset& ds, const auto& req, auto& res) {
        // There is no sopUid check, so slide instances get a thumbnail too. It is drawn from the
        // instance code like the frame, with 32 in place of kDicomColumns.
        if (const Instance* i = instance(ds, req, res)) {
          res.set_content(InstancePng(i->code, 32), "image/png");
        }
      });
  Get(sv, d, "/instances/" + kSeg + "/stream", true,
      [&store, &options, bytes, instance](const Dataset& ds, const auto& req, auto& res) {
        const Instance* i = instance(ds, req, res);
        if (!i) return;
        // Serves both kinds: without a sopUid the slide bytes are streamed, otherwise the reply is
        // the same file as from the dicom route.
        if (i->sopUid.empty()) return SendSlideStream(options, bytes, res);
        SendDicomOf(store, *i, res);
      });
  // Works like the instance helper above, and also turns away a series that exists but has no
  // slideId, with the same 404.
  auto slide = [](const Dataset& ds, const httplib::Request& req,
                  httplib::Response& res) -> const Series* {
    const Series* s = ds.FindSeries(req.matches[2]);
    if (!s || s->slideId.empty()) {
      SendHttpError(res, 404, "不是病理切片序列: " + std::string(req.matches[2]));
      return nullptr;
    }
    return s;
  };
  Get(sv, d, "/series/" + kSeg + "/wsi/dzi", true,
      [slide](const Dataset& ds, const auto& req, auto& res) {
        // The descriptor takes no argument: every slide series is described alike, and the lookup
        // serves only to refuse the rest.
        if (slide(ds, req, res)) res.set_content(DziXml(), "application/xml");
      });
  // The pattern lets a minus sign through, so negative numbers reach the handler and are judged by
  // TilePng along with those that are too large.
  Get(sv, d, "/series/" + kSeg + "/wsi/tiles/(-?[0-9]+)/(-?[0-9]+)/(-?[0-9]+)", true,
      [slide](const Dataset& ds, const auto& req, auto& res) {
        const Series* s = slide(ds, req, res);
        if (!s) return;
        std::string png = TilePng(s->slideId, std::atoi(req.matches[3].str().c_str()),
                                  std::atoi(req.matches[4].str().c_str()),
                                  std::atoi(req.matches[5].str().c_str()));
        // An empty image is how TilePng reports that there is no such tile.
        if (png.empty()) return SendHttpError(res, 404, "瓦片超出范围");
        res.set_content(png, "image/png");
      });
  Get(sv, d, "/annotations/" + kSeg + "/payload/" + kSeg, true,
      [](const Dataset& ds, const auto& req, auto& res) {
        const Annotation* a = ds.FindAnnotation(req.matches[2]);
        // An unknown annotation and an unknown payload name both end as an empty body, so one
        // check answers the two with the same 404.
        std::string body = a ? Payload(*a, req.matches[3]) : "";
        if (body.empty()) return SendHttpError(res, 404, "标注载荷不存在");
        // The content type follows the requested name, not the content: a name ending in .json is
        // sent as JSON, any other as plain bytes.
        bool json = std::string(req.matches[3]).ends_with(".json");
        res.set_content(body, json ? "application/json" : "application/octet-stream");
      });
}

}  // namespace

// The three groups share one dataset list, and each route keeps its own reference to it, so the
// caller need not hold on to it.
void RegisterBrowseRoutes(httplib::Server& server, const Store& store, const Options& options,
                          const Datasets& all) {
  Catalogue(server, all);
  Browse(server, all);
  Downloads(server, store, options, all);
}

}  // namespace kelbar::sandbox::ds
