// The published imaging datasets of the sandbox. DS001 is made from the
// first patients of a module: cases, studies, series and instances (the
// module's real DICOM instances and one whole-slide series per slide). With
// --bulk-instances, DS-BULK holds the bulk patient's instances as one case.
// Both carry an annotation with a geometry and a mask payload on the first
// instance of every DICOM series. Immutable after start-up.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/options.h"
#include "server/reply.h"
#include "state/store.h"

namespace kelbar::sandbox::ds {

struct Case {
  std::string code, patientIndex, name, sex, birthDate, diagnosis;
};

struct Study {
  std::string code, caseCode, uid, modality, description, date;
};

struct Series {
  std::string code, caseCode, studyCode, uid, modality, description;
  std::string slideId;  // whole-slide series: the slide
};

struct Instance {
  std::string code, caseCode, studyCode, seriesCode;
  std::string sopUid;   // DICOM instances
  std::string slideId;  // the slide file of a whole-slide series
  int number = 1;
};

struct Annotation {
  std::string code, caseCode, studyCode, seriesCode, instanceCode, classCode, className;
};

struct Dataset {
  std::string id, name, moduleId, type, description;
  std::vector<Case> cases;
  std::vector<Study> studies;
  std::vector<Series> series;
  std::vector<Instance> instances;
  std::vector<Annotation> annotations;

  const Instance* FindInstance(const std::string& code) const;
  const Series* FindSeries(const std::string& code) const;
  const Annotation* FindAnnotation(const std::string& code) const;
  // The positions of a series' instances and of a study's series, in
  // order; null when there are none. Lookups and pages cost the same
  // whatever the dataset's size.
  const std::vector<size_t>* InstancesOf(const std::string& seriesCode) const;
  const std::vector<size_t>* SeriesOf(const std::string& studyCode) const;
  // Builds the lookups; called once the lists are complete.
  void Index();

 private:
  std::unordered_map<std::string, size_t> instanceAt_, seriesAt_, annotationAt_;
  std::unordered_map<std::string, std::vector<size_t>> instancesOf_, seriesOf_;
};

Dataset BuildDataset(const Store& store);
// DS-BULK, when the catalogue has the bulk patient.
std::optional<Dataset> BuildBulkDataset(const Store& store);

Json DatasetJson(const Dataset& d);
Json CaseJson(const Case& c);
Json StudyJson(const Study& s);
Json SeriesJson(const Series& s);
Json InstanceJson(const Instance& i);
Json AnnotationJson(const Annotation& a);

// The slide's Deep Zoom geometry: a fixed size, 256-pixel tiles, PNG.
inline constexpr int kSlideWidth = 2048;
inline constexpr int kSlideHeight = 1536;
inline constexpr int kTileSize = 256;
int MaxLevel();  // the level at which the slide has its full size
std::string DziXml();
// The tile (level, x, y) as PNG; empty when it lies outside the slide.
std::string TilePng(const std::string& slideId, int level, int x, int y);
// A square greyscale-looking picture of the instance, side pixels wide.
std::string InstancePng(const std::string& code, int side);
// Payloads of an annotation: "geometry.json" (a polygon) and "mask" (one
// byte per pixel of the 64 x 64 frame); empty for any other name.
std::string Payload(const Annotation& a, const std::string& name);

using Datasets = std::shared_ptr<const std::vector<Dataset>>;

// Browsing and downloads of the datasets: /api/v1/webconsole/dataset/list,
// /purchased and /imaging/<datasetId>/...
void RegisterBrowseRoutes(httplib::Server& server, const Store& store, const Options& options,
                          const Datasets& all);

}  // namespace kelbar::sandbox::ds
