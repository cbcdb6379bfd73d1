// A run's effective settings: the stored file, then the global options, then
// the environment, in the precedence each setting has. Built once, before a
// command runs, and never written back: a command that changes the file
// says which members it changes through the Store (store.h).
#pragma once

#include <string>
#include <vector>

#include "config/config.h"
#include "util/env.h"

namespace kelbar::config {

// Where a setting's value came from.
enum class Source {
  kStored,       // the file, or its default when the file holds none
  kOption,       // a global option of this run (--host, --token, --proxy)
  kEnvironment,  // KEL_API_KEY, http_proxy, HTTP_PROXY
  kNone,         // nowhere: the value is empty
};

struct Setting {
  std::string value;
  Source from = Source::kNone;
};

// The global options of a run; an empty one was not given and never clears
// a stored value.
struct Overrides {
  std::string host = {}, token = {}, proxy = {};
};

struct Settings {
  // The profile of this run (profile.h); empty: the default, config.json.
  std::string profile;
  Config stored;  // the file as read (the defaults where it had nothing)
  // host: --host, then the file (default http://localhost:8888).
  Setting host;
  // token: --token, then the file.
  Setting token;
  // apiKey: the file, then KEL_API_KEY.
  Setting apiKey;
  // proxy: --proxy, then the file, then http_proxy, then HTTP_PROXY.
  Setting proxy;

  // What the login guard asks for: a token, or an API key that is not only
  // the environment's (a credential command counts as a stored key).
  bool HasCredentials() const;
  // The secret values in effect (token, API key), non-empty ones only: what
  // a trace must never show.
  std::vector<std::string> SecretValues() const;
  // The effective values as a record, for building a Client.
  Config Effective() const;
};

Settings Resolve(const Config& stored, const Overrides& options, const Env& env);

}  // namespace kelbar::config
