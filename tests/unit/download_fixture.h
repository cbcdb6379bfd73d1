// Scratch directories, file reads and writes, and stub replies shared by
// the download tests.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client/client.h"
#include "support/stub_server.h"

namespace kelbar::client::download_fixture {

using testing::StubReply;
using testing::StubServer;

// DownloadConfig copies both values into the client's config. Tests then look for the token in the
// kb_token header and cookie, and for the key in the Basic Authorization header.
inline const char* kToken = "tok-dl-51c0";
inline const char* kKey = "ak-dl-77e2";

// A scratch directory removed with everything in it at the end.
class ScratchDir {
 public:
  ScratchDir() {
    // mkdtemp overwrites the X's in place, so the template must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kelbar-download-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  ~ScratchDir() { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  const std::string& Path() const { return dir_; }
  std::string operator/(const std::string& rel) const { return dir_ + "/" + rel; }

 private:
  std::string dir_;
};

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteAll(const std::string& path, const std::string& content) {
  // An existing file is truncated first. The unnamed stream closes at the end of this statement,
  // so the content is written out before the caller goes on.
  std::ofstream(path, std::ios::binary) << content;
}

inline bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Names in dir, sorted; temporary files included.
inline std::vector<std::string> List(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  // readdir promises no order; sorting lets tests compare against a fixed list. A directory that
  // cannot be opened also gives an empty list.
  std::sort(names.begin(), names.end());
  return names;
}

inline mode_t Mode(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  // The mask drops the file type bits: a regular file's 0100644 becomes 0644.
  return st.st_mode & 07777;
}

inline config::Config DownloadConfig(const StubServer& s, bool credentials = true) {
  config::Config c;
  c.host = s.Url();
  // Without credentials both fields keep the defaults of Config.
  if (credentials) {
    c.token = kToken;
    c.apiKey = kKey;
  }
  return c;
}

inline StubReply Bytes(std::string body, int status = 200) {
  StubReply r;
  r.status = status;
  r.body = std::move(body);
  r.contentType = "application/octet-stream";
  return r;
}

}  // namespace kelbar::client::download_fixture
