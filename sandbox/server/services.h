// What every handler works with, and the registration function of each
// domain's routes.
#pragma once

#include <string>

#include "server/auth.h"
#include "server/http.h"
#include "server/options.h"
#include "state/store.h"

namespace kelbar::sandbox {

// The three references are not owned, so their objects must outlive the server. Routes are
// registered in the Server constructor, before Bind fills listenUrl; a handler must therefore keep
// the reference to Services and read listenUrl per request, since a copy taken at registration
// would still be empty.
struct Services {
  const Options& options;
  Store& store;
  Auth& auth;
  std::string listenUrl;  // "http://host:port" after binding
};

void RegisterUserRoutes(httplib::Server& server, Services& s);
void RegisterPatientRoutes(httplib::Server& server, Services& s);
void RegisterImagingRoutes(httplib::Server& server, Services& s);
void RegisterExamRoutes(httplib::Server& server, Services& s);
void RegisterCdaRoutes(httplib::Server& server, Services& s);
void RegisterCatalogueRoutes(httplib::Server& server, Services& s);
void RegisterRecordsRoutes(httplib::Server& server, Services& s);
void RegisterAnnotationRoutes(httplib::Server& server, Services& s);
void RegisterDatasetRoutes(httplib::Server& server, Services& s);
void RegisterLabRoutes(httplib::Server& server, Services& s);

}  // namespace kelbar::sandbox
