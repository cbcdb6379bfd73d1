// The AI laboratory's routes, in one file per area, and what they share.
// Every route runs with the laboratory locked.
#pragma once

#include <memory>
#include <string>

#include "routes/route.h"
#include "server/reply.h"
#include "state/lab_state.h"

namespace kelbar::sandbox::lab {

inline const std::string kProject = std::string(kApi) + "/project/";
inline const std::string kExp = std::string(kApi) + "/experiment/";

void AddProjectRoutes(httplib::Server& server, const std::shared_ptr<Lab>& lab);
void AddExperimentRoutes(httplib::Server& server, const std::shared_ptr<Lab>& lab);
void AddReleaseRoutes(httplib::Server& server, const std::shared_ptr<Lab>& lab);
void AddInferRoutes(httplib::Server& server, const std::shared_ptr<Lab>& lab);
void AddPredictionRoutes(httplib::Server& server, const std::shared_ptr<Lab>& lab);

// A body member as text: strings as they are, other values as JSON, "" when
// absent or null.
std::string Text(const nlohmann::json& body, const char* key);
// The experiment, or a 404 failure reply and nullptr.
Experiment* ExperimentOr404(Lab& lab, const std::string& id, httplib::Response& res);
// The version named by number (?version=), else the newest one; or a 404
// failure reply and nullptr.
Version* VersionOf(Experiment& e, const std::string& number, httplib::Response& res);

}  // namespace kelbar::sandbox::lab
