// The check that a module/patient path names a patient of that module,
// shared by every route that addresses one patient in one module.
#pragma once

#include <optional>
#include <string>

#include "server/http.h"
#include "state/store.h"

namespace kelbar::sandbox {

// The patient when it is enrolled in the module; otherwise the 404 failure
// reply is sent and nullopt returned.
std::optional<Patient> EnrolledPatient(const Store& store, const std::string& moduleId,
                                       const std::string& index, httplib::Response& res);

// The same, after a 404 failure reply for a module that does not exist.
std::optional<Patient> PatientInModule(const Store& store, const std::string& moduleId,
                                       const std::string& index, httplib::Response& res);

}  // namespace kelbar::sandbox
