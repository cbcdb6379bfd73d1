// Typed operations of the patient records: 360 views, patient search and
// registration.
//
// The six "text view" operations return the server's reply as text to show
// or save. They bypass the envelope rules on purpose: a server-side error
// reply is still a view the user asked to see, so only transport and read
// failures are errors.
#pragma once

#include <string>
#include <vector>

#include "client/client.h"

namespace kelbar::client {

// GET /api/v1/webconsole/patient360/view360/{format}/{module}/{patient}?includeDetails=
Result<std::string> GetPatient360View(Client& c, const std::string& patientIndex,
                                      const std::string& moduleId, const std::string& format,
                                      bool details);

// GET /api/v1/webconsole/patient360/eforms/{format}/{module}/{patient}[?businessCode=]
Result<std::string> GetPatientEForms(Client& c, const std::string& patientIndex,
                                     const std::string& moduleId, const std::string& format,
                                     const std::string& businessCode);

// GET /api/v1/webconsole/patient360/examinations/{format}/{module}/{patient}[?filters]
Result<std::string> GetPatientExaminations(Client& c, const std::string& patientIndex,
                                           const std::string& moduleId, const std::string& format,
                                           const Query& filters);

// GET /api/v1/webconsole/patient360/pacs/studies/{format}/{module}/{patient}[?filters]
Result<std::string> GetPatientPacsStudies(Client& c, const std::string& patientIndex,
                                          const std::string& moduleId, const std::string& format,
                                          const Query& filters);

// GET /api/v1/webconsole/patient360/pacs/series/{format}/{module}/{patient}
//     ?studyInstanceUid=...[&includeDownloadUrl=true]
Result<std::string> GetPatientPacsSeries(Client& c, const std::string& patientIndex,
                                         const std::string& moduleId, const std::string& studyUid,
                                         const std::string& format, bool withDownloadUrls);

// GET /api/v1/webconsole/patient360/cda/documents/{format}/{module}/{patient}[?filters]
Result<std::string> GetCDADocuments(Client& c, const std::string& patientIndex,
                                    const std::string& moduleId, const std::string& format,
                                    const Query& filters);

// GET /api/v1/webconsole/patient360/cda/document/json/{id}: the indented JSON
// of data. Envelope rules apply.
Result<std::string> GetCDADocument(Client& c, const std::string& documentId);

// How a text view reply becomes text: for "markdown" the string in data,
// otherwise data as indented JSON; a body that is no envelope, or has no
// data, is shown whole. Exposed for tests.
std::string TextViewOf(std::string_view body, std::string_view format);

// POST /api/v1/webconsole/search/query/patient/%s?current=1&size=20. Keeps
// apart "no list" (null: the reply held neither a non-empty records list nor
// a list) and an empty list the server sent ([]).
Result<Json> QueryPatientList(Client& c, const std::string& moduleId, const std::string& name,
                              const std::string& number);
// The same query for the page asked for: the reply's data text as it came.
Result<std::string> QueryPatientPage(Client& c, const std::string& moduleId,
                                     const std::string& name, const std::string& number,
                                     int current, int size);
// The patients of a data text as QueryPatientList reads them.
Json PatientsOf(const std::string& data);

// POST /api/v1/webconsole/solution/add/disease/record/%s; the created record
// (an object: patientIndex, patientsName, patientsID, ...).
Result<Json> AddDiseaseRecord(Client& c, const std::string& moduleId, const std::string& name,
                              const std::string& number, const std::string& certificate);

// Decodes data as a list of objects (null elements allowed). A null data
// gives null; anything else that is not such a list is an error.
Result<Json> DecodeObjectList(std::string_view data);

}  // namespace kelbar::client
