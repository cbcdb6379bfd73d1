// The apply loop: creates each patient of a manifest on the server,
// bracketing every creation with ledger records (begin before the request,
// then ok or fail), and skips the patients that a ledger already records as
// created. Printing is left to the caller through events, which arrive in
// manifest order whether the patients are created one after another or
// several at once.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "importer/ledger.h"
#include "importer/manifest.h"
#include "util/result.h"

namespace kelbar::importer {

struct ApplyEvent {
  // NotSent: the ledger could not be written, so the creation was not sent.
  enum class Kind { Exists, Created, Failed, NotSent };
  Kind kind = Kind::Exists;
  const PatientManifest* patient = nullptr;
  std::string patientIndex;  // Exists, Created
  std::string error;         // Failed; NotSent: the ledger's error
};

// Creates one patient on the server; the reply's data object.
using CreatePatientFn = std::function<Result<nlohmann::json>(const PatientManifest&)>;
using ApplyReportFn = std::function<void(const ApplyEvent&)>;

// "patient:<key>"
std::string PatientRecordKey(const PatientManifest& p);

// How many patients a run takes: all, or limit when 0 < limit < all.
size_t PatientsToTake(const ImportManifest& m, int limit);

// The patient index in a creation reply: patientIndex when it is text, else
// patientsIndex when it is text, else empty.
std::string PatientIndexOf(const nlohmann::json& reply);

// The index of a patient the ledger records as created (state ok with a
// non-empty patientIndex), else empty.
std::string SettledPatientIndex(const Ledger& ledger, const PatientManifest& p);

// Runs the loop over the first PatientsToTake patients. The first ledger
// record that cannot be written ends the sending: every patient not yet
// begun is reported NotSent and nothing more goes to the server, since the
// next run would not know what this one did. The error is that record's.
//
// workers <= 1: one patient after another on the calling thread. Otherwise
// up to `workers` threads create patients at once (the transfers' ordered
// pool), so create must be safe to call concurrently; the ledger is only
// touched under one lock, and report is only called on the calling thread,
// once per patient and in manifest order (a finished patient's event waits
// for those before it). A patient that shares its record key with an
// earlier one waits for that one's outcome, so it finds it as a sequential
// run would. A creation that throws is that patient's failure (its begin
// record stays open, so the next run creates it again); a report that
// throws ends the run once every worker has stopped.
Status ApplyPatients(const ImportManifest& m, Ledger& ledger, int limit,
                     const CreatePatientFn& create, const ApplyReportFn& report,
                     int workers = 1);

}  // namespace kelbar::importer
