/*
 * Cleans paths as text, creates directories, replaces files atomically and formats the local time.
 * AbsPath ends in CleanPath, and WriteFileAtomic combines the temporary name, the full write and
 * the directory sync in a fixed order. The name counter is the only state kept between calls.
 */
#include "importer/fs_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace kelbar::importer {

std::string ErrnoText(int err) { return std::strerror(err); }

// Works on the text alone, without looking at the file system: "/a/./b/../c" becomes "/a/c". The
// parts are views into path, joined only at the end.
std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view elem = path.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // A leading ".." of a relative path cannot be resolved, so it stays and must not be popped
      // by the next one: "../a/../.." becomes "../..". In a rooted path it is dropped.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  // Reached when a relative path cancels out, as "a/.." does.
  if (out.empty()) out = ".";
  return out;
}

Result<std::string> AbsPath(std::string_view path) {
  if (!path.empty() && path.front() == '/') return CleanPath(path);
  std::vector<char> buf(4096);
  while (getcwd(buf.data(), buf.size()) == nullptr) {
    // ERANGE means the buffer was too small, so it is doubled and tried again; other errors are
    // final.
    if (errno != ERANGE) return Fail("getwd: " + ErrnoText(errno));
    buf.resize(buf.size() * 2);
  }
  std::string joined = buf.data();
  if (!path.empty()) {
    joined += '/';
    joined += path;
  }
  return CleanPath(joined);
}

Status MakeDirs(const std::string& dir) {
  if (dir.empty()) return {};
  struct stat st {};
  if (stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail("mkdir " + dir + ": " + ErrnoText(ENOTDIR));
  }
  size_t slash = dir.find_last_of('/');
  // Parents are made first, by recursion. It stops at a path with no slash or only a leading one,
  // so "/" itself is never created.
  if (slash != std::string::npos && slash > 0) {
    auto parent = MakeDirs(dir.substr(0, slash));
    if (!parent) return parent;
  }
  // EEXIST is accepted because another process may create the directory after the stat above.
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    return Fail("mkdir " + dir + ": " + ErrnoText(errno));
  }
  return {};
}

namespace {

// Writes all of data, retrying short writes and interruptions.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The pid separates processes, the counter separates calls and threads within one, and the time
// helps when a pid is reused.
std::string TempNameBeside(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, ".tmp-%ld-%u-%lx", static_cast<long>(getpid()),
                counter.fetch_add(1), static_cast<unsigned long>(std::time(nullptr)));
  return path + suffix;
}

// Syncing the directory makes the rename itself durable. Failures go unreported, as the new
// content is already in place by then.
void SyncParentDir(const std::string& path) {
  size_t slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

}  // namespace

Status WriteFileAtomic(const std::string& path, std::string_view content) {
  std::string tmp;
  int fd = -1;
  // O_EXCL refuses a name already in use, so another writer's temporary file is never opened; only
  // that case is retried, under a new name.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    tmp = TempNameBeside(path);
    fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return Fail("open " + path + ": " + ErrnoText(errno));
  // The data must be on disk before the rename, or a crash could leave path naming an incomplete
  // file. errno is saved first since close and unlink may change it.
  if (!WriteAll(fd, content) || fsync(fd) != 0) {
    int err = errno;
    close(fd);
    unlink(tmp.c_str());
    return Fail("write " + path + ": " + ErrnoText(err));
  }
  if (close(fd) != 0) {
    int err = errno;
    unlink(tmp.c_str());
    return Fail("close " + path + ": " + ErrnoText(err));
  }
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    unlink(tmp.c_str());
    return Fail("rename " + path + ": " + ErrnoText(err));
  }
  SyncParentDir(path);
  return {};
}

std::string NowRfc3339() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out(buf, n);
  long off = tm.tm_gmtoff;
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  // The sign is taken before the offset is made positive: -12600 seconds gives 3 hours and 1800 /
  // 60 = 30 minutes, "-03:30".
  if (off < 0) off = -off;
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, off / 3600, (off % 3600) / 60);
  return out + buf;
}

}  // namespace kelbar::importer
