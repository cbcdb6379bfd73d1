// Typed operations of the patient records: 360 views, patient search and
// registration.
#pragma once

#include <string>
#include <vector>

#include "client/client.h"

namespace kelbar::client {

// POST /api/v1/webconsole/search/query/patient/%s?current=1&size=20
Result<std::vector<Json>> QueryPatient(Client& c, const std::string& moduleId,
                                       const std::string& name, const std::string& number);

// POST /api/v1/webconsole/solution/add/disease/record/%s; the created record
// (an object: patientIndex, patientsName, patientsID, ...).
Result<Json> AddDiseaseRecord(Client& c, const std::string& moduleId, const std::string& name,
                              const std::string& number, const std::string& certificate);

}  // namespace kelbar::client
