// The configuration store: one file of settings that survive between runs.
// The Store owns reading it, locking it and replacing it; nothing else
// writes it.
//
// Every change is a read-modify-write under one lock (an flock on a lock
// file in the configuration directory): the file is read again under the
// lock, the change sets only the members it means to set, and the file is
// replaced atomically (temporary file, then rename), so two runs that change
// different members at once both keep their change and readers, which take
// no lock, see the old file or the new one. The file holds credentials: it
// is readable by its owner only from its creation on.
//
// A Store is given the file's path, so a second file of the same form (a
// named profile beside config.json) is a second Store.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "util/env.h"
#include "util/result.h"

namespace kelbar::config {

// What Load yields: always a record (the defaults where nothing was read),
// with the error, if any, beside it.
struct Loaded {
  Config config;
  std::optional<Error> error;
};

// Runs f while holding the exclusive lock of lockPath (created 0600 when
// missing), waiting at most wait for another run to let go: how a small
// file beside the store's (the chosen profile) is changed under its lock.
Status WithLock(const std::string& lockPath, std::chrono::milliseconds wait,
                const std::function<Status()>& f);

class Store {
 public:
  // The file at path; the lock is lockPath (empty: path + ".lock").
  explicit Store(std::string path, std::string lockPath = {});
  // config.json in the configuration directory (KEL_CONFIG_DIR or
  // ~/.kelbar), locked by config.lock beside it. Fails only when the home
  // directory cannot be determined.
  static Result<Store> Default(const Env& env);

  const std::string& Path() const { return path_; }
  const std::string& LockPath() const { return lockPath_; }

  // How long a change waits for another run's lock before it gives up.
  std::chrono::milliseconds lockWait{10000};

  // The file as stored, without a lock. No file: the defaults and no error.
  // A file that cannot be read or decoded: the defaults (or what was read)
  // and the error.
  Loaded Load() const;

  // Read-modify-write under the lock: creates the directory (0755) when
  // missing, reads the file again, lets change set its members (its error
  // leaves the file as it was) and replaces the file. A file that cannot
  // be read or decoded is the error, and nothing is written.
  Status Update(const std::function<Status(Config&)>& change) const;

  // Sets one key of the table (config.h) under the lock; an unknown key is
  // "不支持的配置项: %s", a value the key does not take is its check's error.
  // An empty value is stored as empty.
  Status SetKey(std::string_view key, const std::string& value) const;

  // Deletes the file under the lock; a file that does not exist is no
  // error. The directory (and the lock file) stay.
  Status Clear() const;

 private:
  std::string path_;
  std::string lockPath_;
};

}  // namespace kelbar::config
