// The AI laboratory: projects, papers, experiments, training, versions,
// inference and predictions.
#include "services.h"

namespace kelbar::sandbox {

void RegisterLabRoutes(httplib::Server&, Services&) {}

}  // namespace kelbar::sandbox
