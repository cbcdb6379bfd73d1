// Typed operations behind a patient's images: DICOM download addresses and
// whole-slide pathology images, and the paths and results of the PACS studies
// and series of a patient index.
// All go through the envelope rules of Client::Request.
#pragma once

#include <string>
#include <vector>

#include "client/client.h"

namespace kelbar::client {

// POST /api/v1/webconsole/pacs/series/download/{study}/{series}/{sop}: data
// as a string, or its raw JSON text when it is not one.
Result<std::string> GetDicomDownloadUrl(Client& c, const std::string& studyUid,
                                        const std::string& seriesUid, const std::string& sopUid);

// POST /api/v1/webconsole/pathology/patient_index/{patient}[?filters]: a list
// of pathology objects, or null when the server sent none (empty or null
// data), so that callers can print what the server sent.
Result<Json> GetPatientPathologies(Client& c, const std::string& patientIndex,
                                   const Query& filters);

// GET /api/v1/webconsole/pathology/detail/{id}: the data object (null when
// data is null).
Result<Json> GetPathologyDetail(Client& c, const std::string& pathologyId);

// The paths of the calls above, each value escaped as one segment, and
// their results from the data text of a reply: for callers that send the
// request themselves (a bulk run that must be able to stop it).
Result<std::string> DicomDownloadUrlPath(const std::string& studyUid, const std::string& seriesUid,
                                         const std::string& sopUid);
Result<std::string> PacsStudiesPath(const std::string& patientIndex);
Result<std::string> PacsSeriesPath(const std::string& patientIndex, const std::string& studyUid);
Result<std::string> PathologiesPath(const std::string& patientIndex);
Result<std::string> DicomUrlOf(const std::string& data);
Result<std::vector<Json>> ObjectListOf(const std::string& data);
Result<Json> PathologiesOf(const std::string& data);

}  // namespace kelbar::client
