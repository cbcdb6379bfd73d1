// The commands of the patient group, split by kind; RegisterPatientCmd adds
// them in the order users know from the help of earlier versions.
#pragma once

#include "cli/command.h"
#include "cmd/engine/context.h"

namespace kelbar::cmd::patient {

// Text views: view360, eforms, exams, pacs, series, cda, document.
void AddView360(cli::Command& g, Context& ctx);
void AddEForms(cli::Command& g, Context& ctx);
void AddExams(cli::Command& g, Context& ctx);
void AddPacs(cli::Command& g, Context& ctx);
void AddSeries(cli::Command& g, Context& ctx);
void AddCda(cli::Command& g, Context& ctx);
void AddDocument(cli::Command& g, Context& ctx);

// Images: download-dicom, pathology, download-wsi, download-all.
void AddDownloadDicom(cli::Command& g, Context& ctx);
void AddPathology(cli::Command& g, Context& ctx);
void AddDownloadWsi(cli::Command& g, Context& ctx);
void AddDownloadAll(cli::Command& g, Context& ctx);

// Search and registration: find, add.
void AddFind(cli::Command& g, Context& ctx);
void AddAdd(cli::Command& g, Context& ctx);

}  // namespace kelbar::cmd::patient
