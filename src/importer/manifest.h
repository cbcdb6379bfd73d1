// The import manifest: what a scan found under a root directory, reviewed and
// possibly edited by the user, then carried to the server by apply.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace kelbar::importer {

// A classified sub-directory of a patient: its name and the plain files in
// it, in byte order. No files is written as null.
struct MaterialGroup {
  std::string dir;
  std::vector<std::string> files;
};

// A sub-directory that matched no kind.
struct UnclassifiedItem {
  std::string path;  // patient dir + "/" + sub-directory
  std::string reason;
};

inline constexpr const char* kUnsupportedReason = "无法识别的类型子目录";

struct PatientManifest {
  std::string key;
  std::string dir;
  std::string patientsName;
  std::string patientsID;
  std::string patientsCertificate;
  std::vector<MaterialGroup> documents;
  std::vector<MaterialGroup> dicomStudies;
  std::vector<MaterialGroup> pathologies;
  std::vector<MaterialGroup> videos;
  std::vector<MaterialGroup> images;
};

struct ImportManifest {
  int version = 0;
  std::string createdAt;
  std::string host;
  std::string moduleId;
  std::string root;
  std::string ledgerKey;
  std::optional<nlohmann::json> dictionary;  // left out when absent
  std::vector<PatientManifest> patients;
  std::vector<UnclassifiedItem> unsupported;
};

// The file form: two-blank indent, record members in declaration order,
// other objects with their members ascending, <>& escaped, empty lists [],
// a group without files "files": null, no line feed at the end.
std::string EncodeManifest(const ImportManifest& m);

// Reads a manifest from its decoded JSON. Missing members read as empty and
// unknown ones are ignored; a member of the wrong JSON type fails the whole
// read, naming the member.
Result<ImportManifest> DecodeManifest(const nlohmann::json& j);

// The ledger key of the manifest: its ledgerKey, or the one computed from
// host, moduleId and root when that is empty.
std::string ManifestLedgerKey(const ImportManifest& m, std::string_view host);

}  // namespace kelbar::importer
