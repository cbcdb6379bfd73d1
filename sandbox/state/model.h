// The synthetic records the sandbox serves. Everything here is generated
// from the seed at start-up and never changes afterwards, except the patients
// that clients register (see store.h).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kelbar::sandbox {

struct Module {
  std::string id, title, disease, department;
};

struct LabItemDef {
  std::string code, title, unit, referenceRange;
  double low = 0, high = 0;  // normal range used to draw values
  int decimals = 1;
};

struct ExamTypeDef {
  std::string code, name, mainType;  // mainType: 检验 or 检查
  std::string categoryCode;          // LAB or EXAM
  std::vector<LabItemDef> items;     // lab items; empty for imaging exams
};

struct ItemValue {
  std::string code, title, value, unit, referenceRange, flag;  // flag: "", "↑", "↓"
};

struct Examination {
  std::string id, typeCode, typeName, mainType, categoryCode, date, department;
  std::vector<ItemValue> items;
  std::string findings, conclusion;  // imaging exams
};

struct Series {
  std::string uid, modality, description, bodyPart;
  int number = 1;
  std::vector<std::string> sopUids;
};

struct Study {
  std::string uid, date, modality, description, bodyPart, accession;
  std::vector<Series> series;
};

struct Slide {
  std::string id, body, examineName, date, diagnosis, stain, fileName;
};

struct CdaCategory {
  std::string code, name;
  std::vector<std::pair<std::string, std::string>> types;  // documentCode, documentName
};

struct CdaDocument {
  std::string id, categoryCode, categoryName, typeCode, typeName, title, date, author;
  std::string content, ocrText;
};

struct EFormField {
  std::string label, value;
};

struct EForm {
  std::string businessCode, name, filledAt;
  std::vector<EFormField> fields;
};

struct Patient {
  std::string index, name, recordNo, certificate, sex, birthDate, phone;
  std::set<std::string> modules;  // specialty databases the patient is registered in
  std::string diagnosis, admissionDate, createdAt;
  bool created = false;  // registered through the API rather than generated
  std::vector<EForm> eforms;
  std::vector<Examination> exams;
  std::vector<Study> studies;
  std::vector<Slide> slides;
  std::vector<CdaDocument> documents;
};

struct UserProfile {
  std::string userId, userCode, userName, realName, departName, departCode, userType, phone, email,
      workUnit;
};

struct AiTask {
  std::string id, moduleId, name, status, createTime;
  bool committed = false;
};

// The bulk-transfer sample (--bulk-instances): one patient whose instances
// fill series of at most kBulkSeriesSize, kBulkSeriesPerStudy series to a
// study, and one imaging dataset holding the same instances.
inline constexpr const char* kBulkPatientIndex = "PI900001";
inline constexpr const char* kBulkModuleId = "lung-ca";
inline constexpr const char* kBulkDatasetId = "DS-BULK";
inline constexpr int kBulkSeriesSize = 200;
inline constexpr int kBulkSeriesPerStudy = 5;

// Everything generated from one seed.
struct Catalog {
  std::uint64_t seed = 0;
  std::vector<Module> modules;
  std::vector<ExamTypeDef> examTypes;
  std::vector<CdaCategory> cdaCategories;
  std::vector<Patient> patients;
  std::vector<AiTask> tasks;
  UserProfile user;
  // The bulk patient, the last of patients, when there is one. It stands
  // outside the numbering of generated and registered patients.
  bool hasBulkPatient = false;
};

// Builds the catalogue for a seed. The same seed always gives the same data;
// bulkInstances > 0 adds the bulk patient and leaves everything else as it
// is without it.
Catalog Generate(std::uint64_t seed, const std::string& userCode, int bulkInstances = 0);

// Small deterministic generator (splitmix64), identical on every platform.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next();
  int Below(int n);  // 0 <= x < n
  int Between(int lo, int hi) { return lo + Below(hi - lo + 1); }
  double Uniform();  // [0, 1)
  template <class T>
  const T& Pick(const std::vector<T>& v) {
    return v[static_cast<size_t>(Below(static_cast<int>(v.size())))];
  }

 private:
  std::uint64_t state_;
};

// A DICOM UID under the UUID-derived root 2.25, unique per (seed, parts).
std::string MakeUid(std::uint64_t seed, const std::string& parts);

}  // namespace kelbar::sandbox
