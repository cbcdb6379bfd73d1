// The directory walk behind `import scan`: every top-level directory of the
// root is a patient, and the names of the directories below it say what kind
// of material they hold.
//
// The walk reads each directory once and takes the entry type from the
// listing itself (a stat is made only where the file system leaves the type
// unknown). Symbolic links are never followed: a link is an entry that is not
// a directory. Directories are opened relative to their parent's descriptor,
// so a directory swapped for a link mid-walk is not entered either.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "importer/manifest.h"
#include "util/result.h"
#include "util/unique_fd.h"

namespace kelbar::importer {

// The kind list a sub-directory name selects (by lowercase substring, rules
// in order), or nullptr when it matches none.
std::vector<MaterialGroup> PatientManifest::*ClassifySubdir(std::string_view name);

// The root, listed once. Holds the root open until the walk is done.
class RootScan {
 public:
  // Lists root; fails when it is missing, not a directory or not readable.
  static Result<RootScan> Open(const std::string& root);

  // Walks every patient directory in byte order of the names and appends
  // the patients and unclassified sub-directories to m. Nothing inside the
  // tree is an error: unreadable directories are empty. The directories
  // found inside a material directory, which the walk does not enter, are
  // appended to notEntered ("patient/material/dir") when it is given.
  void Walk(ImportManifest& m, std::vector<std::string>* notEntered = nullptr) const;

 private:
  RootScan() = default;
  UniqueFd fd_;
  std::vector<std::string> patientDirs_;
};

// Reads a patient file (_patient.json) text into p: its non-empty string
// members patientsName, patientsID and patientsCertificate.
void ApplyPatientFile(std::string_view text, PatientManifest& p);

}  // namespace kelbar::importer
