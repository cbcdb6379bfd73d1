/*
 * Turns catalogue patients into imaging datasets, answers lookups on them, and renders their JSON
 * views and synthetic files. A builder appends each patient's cases, studies, series, instances
 * and annotations to flat lists that refer to each other by code, then calls Index, after which
 * the find methods work. Pictures, tiles and annotation payloads are not stored: they are computed
 * on each call from a hash of the code or slide id, so equal arguments give equal bytes.
 */
#include "state/dataset_model.h"

#include <cmath>

#include "formats/dicom.h"
#include "formats/png.h"
#include "strfmt.h"

namespace kelbar::sandbox::ds {
namespace {

constexpr int kCases = 5;

// FNV-1a over the bytes of the text. The unsigned multiplication wraps, which the algorithm counts
// on; changing either constant changes every generated picture and lesion position.
std::uint32_t Hash(const std::string& s) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

// "张*" for 张三: cases carry no full names.
std::string Masked(const std::string& name) {
  // A first byte of 0xe0 or more is taken as the start of a three-byte UTF-8 character, so the cut
  // does not split a Chinese character. An empty name becomes just "*".
  size_t first = name.empty() ? 0 : (static_cast<unsigned char>(name[0]) >= 0xe0 ? 3 : 1);
  return name.substr(0, first) + "*";
}

// The pointer returned points into the list, so it lasts only as long as the dataset and its
// vector stay in place. An unknown code gives null.
template <class T>
const T* ByCode(const std::vector<T>& list, const std::unordered_map<std::string, size_t>& at,
                const std::string& code) {
  auto it = at.find(code);
  return it == at.end() ? nullptr : &list[it->second];
}

// Positions are kept rather than pointers, so the lookups still hold after a Dataset is copied or
// moved. Reordering the list afterwards would make them wrong.
template <class T>
void IndexCodes(const std::vector<T>& list, std::unordered_map<std::string, size_t>& at) {
  at.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) at.emplace(list[i].code, i);  // the first one wins
}

const std::vector<size_t>* Positions(const std::unordered_map<std::string, std::vector<size_t>>& of,
                                     const std::string& code) {
  auto it = of.find(code);
  return it == of.end() ? nullptr : &it->second;
}

}  // namespace

const Instance* Dataset::FindInstance(const std::string& code) const {
  return ByCode(instances, instanceAt_, code);
}
const Series* Dataset::FindSeries(const std::string& code) const {
  return ByCode(series, seriesAt_, code);
}
const Annotation* Dataset::FindAnnotation(const std::string& code) const {
  return ByCode(annotations, annotationAt_, code);
}
const std::vector<size_t>* Dataset::InstancesOf(const std::string& seriesCode) const {
  return Positions(instancesOf_, seriesCode);
}
const std::vector<size_t>* Dataset::SeriesOf(const std::string& studyCode) const {
  return Positions(seriesOf_, studyCode);
}

// Must run exactly once, after the last append: a second run would add every position to
// instancesOf_ and seriesOf_ again, and series or instances would be listed twice.
void Dataset::Index() {
  IndexCodes(instances, instanceAt_);
  IndexCodes(series, seriesAt_);
  IndexCodes(annotations, annotationAt_);
  for (size_t i = 0; i < instances.size(); ++i) instancesOf_[instances[i].seriesCode].push_back(i);
  for (size_t i = 0; i < series.size(); ++i) seriesOf_[series[i].studyCode].push_back(i);
}

namespace {

// One patient as the next case: its studies, series and instances, an
// annotation on the first instance of every series, and its slides.
void AddCase(Dataset& d, const Patient& p) {
  // The number comes from the cases already present, so the first is C001. Every code below
  // extends this one, which keeps codes distinct across cases.
  Case c{
      Fmt("C{:03}", d.cases.size() + 1), p.index, Masked(p.name), p.sex, p.birthDate, p.diagnosis};
  // Studies and slides share this counter: a patient with two studies and one slide gets C001-ST1,
  // C001-ST2 and C001-PA3.
  int n = 0;
  for (const auto& st : p.studies) {
    Study s{Fmt("{}-ST{}", c.code, ++n), c.code, st.uid, st.modality, st.description, st.date};
    int k = 0;
    for (const auto& se : st.series) {
      Series sr{
          Fmt("{}-SE{}", s.code, ++k), c.code, s.code, se.uid, se.modality, se.description, ""};
      for (size_t i = 0; i < se.sopUids.size(); ++i) {
        d.instances.push_back({Fmt("{}-I{}", sr.code, i + 1), c.code, s.code, sr.code,
                               se.sopUids[i], "", static_cast<int>(i) + 1});
      }
      // The instance code is rebuilt by hand here and must match the "-I1" form given to the first
      // instance above.
      d.annotations.push_back(
          {"AN-" + sr.code, c.code, s.code, sr.code, sr.code + "-I1", "LESION", "病灶"});
      d.series.push_back(sr);
    }
    d.studies.push_back(s);
  }
  // Each slide becomes a study with one series and one instance. The SOP UID stays empty and
  // slideId is set, which is what the JSON views test to tell slides from DICOM.
  for (const auto& sl : p.slides) {
    Study s{Fmt("{}-PA{}", c.code, ++n), c.code, sl.id, "SM", sl.examineName, sl.date};
    Series sr{s.code + "-SE1", c.code, s.code, sl.id, "SM", sl.body + " " + sl.stain, sl.id};
    d.instances.push_back({sr.code + "-I1", c.code, s.code, sr.code, "", sl.id, 1});
    d.studies.push_back(s);
    d.series.push_back(sr);
  }
  d.cases.push_back(c);
}

}  // namespace

Dataset BuildDataset(const Store& store) {
  const auto& modules = store.catalog().modules;
  const Module* m = store.FindModule("lung-ca");
  // Without lung-ca the first module stands in; with no modules at all the dataset comes back
  // empty but indexed.
  if (!m && !modules.empty()) m = &modules.front();
  Dataset d;
  d.id = "DS001";
  d.type = "imaging";
  if (!m) {
    d.Index();
    return d;
  }
  d.name = m->disease + "多模态影像数据集";
  d.moduleId = m->id;
  d.description = "来自" + m->title + "的影像与病理切片，含病灶标注（合成数据）";
  for (const Patient& p : store.catalog().patients) {
    if (!p.modules.contains(m->id) || p.created || p.index == kBulkPatientIndex) continue;
    // Checked after the filter, so skipped patients do not use up the limit.
    if (d.cases.size() == kCases) break;
    AddCase(d, p);
  }
  d.Index();
  return d;
}

std::optional<Dataset> BuildBulkDataset(const Store& store) {
  const Catalog& cat = store.catalog();
  if (!cat.hasBulkPatient) return std::nullopt;
  // Relies on the catalogue keeping the bulk patient last.
  const Patient& p = cat.patients.back();
  size_t count = 0;
  for (const auto& st : p.studies) {
    for (const auto& se : st.series) count += se.sopUids.size();
  }
  Dataset d;
  d.id = kBulkDatasetId;
  d.name = "肺癌CT批量传输样例数据集";
  d.moduleId = kBulkModuleId;
  d.type = "imaging";
  d.description = Fmt("一个病例的 {} 个CT实例，用于批量下载（合成数据）", count);
  AddCase(d, p);
  d.Index();
  return d;
}

Json DatasetJson(const Dataset& d) {
  return {{"datasetId", d.id},
          {"name", d.name},
          {"type", d.type},
          {"moduleId", d.moduleId},
          {"description", d.description},
          {"caseCount", d.cases.size()},
          {"studyCount", d.studies.size()},
          {"seriesCount", d.series.size()},
          {"instanceCount", d.instances.size()},
          {"annotationCount", d.annotations.size()}};
}

Json CaseJson(const Case& c) {
  return {{"caseCode", c.code},
          {"patientName", c.name},
          {"sex", c.sex},
          {"birthDate", c.birthDate},
          {"diagnosis", c.diagnosis}};
}

Json StudyJson(const Study& s) {
  return {{"studyCode", s.code},          {"caseCode", s.caseCode}, {"modality", s.modality},
          {"description", s.description}, {"studyDate", s.date},    {"studyInstanceUid", s.uid}};
}

Json SeriesJson(const Series& s) {
  return {{"seriesCode", s.code},   {"caseCode", s.caseCode},       {"studyCode", s.studyCode},
          {"modality", s.modality}, {"description", s.description}, {"wsi", !s.slideId.empty()}};
}

Json InstanceJson(const Instance& i) {
  Json out = {{"instanceCode", i.code},
              {"caseCode", i.caseCode},
              {"studyCode", i.studyCode},
              {"seriesCode", i.seriesCode},
              {"instanceNumber", i.number}};
  // The SOP UID decides the format; only DICOM instances report a UID and frames.
  if (!i.sopUid.empty()) {
    out["sopInstanceUid"] = i.sopUid;
    out["frames"] = 1;
    out["format"] = "dicom";
  } else {
    out["format"] = "wsi";
  }
  return out;
}

Json AnnotationJson(const Annotation& a) {
  return {{"annotationCode", a.code},
          {"caseCode", a.caseCode},
          {"studyCode", a.studyCode},
          {"seriesCode", a.seriesCode},
          {"instanceCode", a.instanceCode},
          {"classCode", a.classCode},
          {"className", a.className},
          {"payloads", Json::array({{{"payloadCode", "geometry.json"}, {"kind", "geometry"}},
                                    {{"payloadCode", "mask"}, {"kind", "mask"}}})}};
}

// The longer side is 2048, so this is 11. Each level below halves the size.
int MaxLevel() {
  return static_cast<int>(std::ceil(std::log2(std::max(kSlideWidth, kSlideHeight))));
}

std::string DziXml() {
  return Fmt(R"(<?xml version="1.0" encoding="UTF-8"?>)"
             "\n"
             R"(<Image xmlns="http://schemas.microsoft.com/deepzoom/2008" TileSize="{}" )"
             R"(Overlap="0" Format="png"><Size Width="{}" Height="{}"/></Image>)",
             kTileSize, kSlideWidth, kSlideHeight);
}

std::string TilePng(const std::string& slideId, int level, int x, int y) {
  if (level < 0 || level > MaxLevel() || x < 0 || y < 0) return "";
  // Slide pixels per tile pixel: 1 at level 11, 4 at level 9. Sizes round up, so even level 0
  // keeps one pixel.
  int scale = 1 << (MaxLevel() - level);
  int w = (kSlideWidth + scale - 1) / scale, h = (kSlideHeight + scale - 1) / scale;
  // Edge tiles are cut to what remains. At level 9 the picture is 512 x 384, so row 1 is 128 high,
  // and column 2 has no width and returns empty.
  int tw = std::min(kTileSize, w - x * kTileSize), th = std::min(kTileSize, h - y * kTileSize);
  if (tw <= 0 || th <= 0) return "";
  std::uint32_t seed = Hash(slideId);
  return WritePng(tw, th, [&](int px, int py) {
    // Pink stained tissue with darker nuclei, the same at every level.
    int gx = (x * kTileSize + px) * scale, gy = (y * kTileSize + py) * scale;
    // One hash per 48-pixel square of the full-size slide, mixed with the slide's seed, so
    // neighbouring tiles agree at their borders.
    std::uint32_t cell = Hash(std::to_string(gx / 48) + "/" + std::to_string(gy / 48)) ^ seed;
    // About one square in five holds a nucleus, a disc of radius 12 at its centre (144 is 12
    // squared).
    bool nucleus =
        cell % 5 == 0 && (gx % 48 - 24) * (gx % 48 - 24) + (gy % 48 - 24) * (gy % 48 - 24) < 144;
    if (nucleus) return Rgb{90, 50, 140};
    return Rgb{235, static_cast<std::uint8_t>(170 + cell % 40), 200};
  });
}

std::string InstancePng(const std::string& code, int side) {
  std::uint32_t seed = Hash(code);
  return WritePng(side, side, [&](int x, int y) {
    int dx = x - side / 2, dy = y - side / 2;
    // Squared distances avoid a root. The disc's radius is about 0.45 of the side; inside it greys
    // run from 60 to 179, outside they are 10.
    int r2 = dx * dx + dy * dy, outer = side * side / 5;
    auto v = static_cast<std::uint8_t>(
        r2 < outer ? 60 + (seed + static_cast<std::uint32_t>(x * y)) % 120 : 10);
    return Rgb{v, v, v};
  });
}

std::string Payload(const Annotation& a, const std::string& name) {
  // The centre lies between 20 and 43 on both axes, so a lesion of radius 10 stays within 10 to 53
  // of the 64-pixel frame. Both payloads use this centre and therefore show the same lesion.
  int cx = 20 + static_cast<int>(Hash(a.code) % 24),
      cy = 20 + static_cast<int>(Hash(a.instanceCode) % 24);
  if (name == "geometry.json") {
    nlohmann::json points = nlohmann::json::array();
    // Eight corners, 45 degrees apart, starting at (cx + 10, cy); the first is not repeated at the
    // end.
    for (int k = 0; k < 8; ++k) {
      double t = k * 3.14159265358979 / 4;
      points.push_back({std::lround(cx + 10 * std::cos(t)), std::lround(cy + 10 * std::sin(t))});
    }
    return nlohmann::json{{"annotationCode", a.code},
                          {"classCode", a.classCode},
                          {"geometry", "polygon"},
                          {"points", points}}
        .dump();
  }
  if (name == "mask") {
    std::string mask(static_cast<size_t>(kDicomRows * kDicomColumns), '\0');
    for (int y = 0; y < kDicomRows; ++y) {
      for (int x = 0; x < kDicomColumns; ++x) {
        // Row by row, 1 inside the lesion and 0 elsewhere; the radius must match the polygon's.
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= 100) mask[y * kDicomColumns + x] = 1;
      }
    }
    return mask;
  }
  return "";
}

}  // namespace kelbar::sandbox::ds
