/*
 * Wraps POSIX file calls so that a failure comes back as an error value naming the step and the
 * reason. The whole-file readers share one read loop: ReadFile builds on ReadFileIfExists, which
 * passes the largest size_t as its limit, while ReadFileUpTo passes its caller's. Path cleaning
 * works on the text alone, so symbolic links are not followed; AbsPath puts the current directory
 * in front of a relative path first.
 */
#include "util/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "util/unique_fd.h"

namespace kelbar::fs {

std::string ErrnoText(int err, Wording wording) {
  char buf[256];
  // The GNU strerror_r: the text may or may not be placed in buf.
  std::string s = ::strerror_r(err, buf, sizeof buf);
  // Only a capital with no second capital after it is lowered: "No such file" becomes "no such
  // file", while a text that opens with an acronym keeps it.
  if (wording == Wording::kLower && !s.empty() && s[0] >= 'A' && s[0] <= 'Z' &&
      !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z'))
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

std::string SysError(std::string_view op, std::string_view path, int err, Wording wording) {
  return std::string(op) + " " + std::string(path) + ": " + ErrnoText(err, wording);
}

std::string DirName(const std::string& path) {
  auto pos = path.find_last_of('/');
  if (pos == std::string::npos) return ".";
  // For "/x", cutting at the slash would leave an empty string.
  if (pos == 0) return "/";
  return path.substr(0, pos);
}

Status MkdirAll(const std::string& dir, mode_t mode, Wording wording) {
  // These end the recursion below, since DirName shortens every path to "." or "/" in the end.
  if (dir.empty() || dir == "." || dir == "/") return {};
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(SysError("mkdir", dir, ENOTDIR, wording));
  }
  if (auto r = MkdirAll(DirName(dir), mode, wording); !r) return r;
  // EEXIST is accepted because another process may create dir after the stat, and because for "a/"
  // the parent step has already made "a".
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST)
    return Fail(SysError("mkdir", dir, errno, wording));
  return {};
}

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
      // A ".." cancels a named element, is dropped at the root, and is kept at the front of a
      // relative path: "/../a" gives "/a", and "a/../../b" gives "../b".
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
  if (out.empty()) out = ".";
  return out;
}

Result<std::string> AbsPath(std::string_view path) {
  if (!path.empty() && path.front() == '/') return CleanPath(path);
  std::vector<char> buf(4096);
  // ERANGE means the buffer is too small for the path, so it is doubled and the call repeated.
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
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

namespace {

// Reads fd to its end; more than limit bytes fail. "MiB" names the limit
// when it is a whole number of them.
Result<std::string> ReadAll(int fd, const std::string& path, std::size_t limit, Wording wording) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SysError("read", path, errno, wording));
    }
    if (n == 0) break;
    // The subtraction cannot wrap, as out never grows past limit, whereas adding n to the size
    // could overflow with the largest limit. Exactly limit bytes still pass.
    if (static_cast<std::size_t>(n) > limit - out.size()) {
      const std::size_t mib = std::size_t{1} << 20;
      std::string size = limit % mib == 0 ? std::to_string(limit / mib) + " MiB"
                                          : std::to_string(limit) + " bytes";
      return Fail("read " + path + ": larger than " + size);
    }
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace

Result<std::optional<std::string>> ReadFileIfExists(const std::string& path, Wording wording) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::optional<std::string>();
    return Fail(SysError("open", path, errno, wording));
  }
  auto all = ReadAll(fd.get(), path, static_cast<std::size_t>(-1), wording);
  if (!all) return std::unexpected(all.error());
  return std::optional<std::string>(std::move(*all));
}

Result<std::string> ReadFileUpTo(const std::string& path, std::size_t limit) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Fail(SysError("open", path, errno));
  return ReadAll(fd.get(), path, limit, Wording::kLower);
}

Result<std::string> ReadFile(const std::string& path, Wording wording) {
  auto read = ReadFileIfExists(path, wording);
  if (!read) return std::unexpected(read.error());
  // The empty optional for a missing file becomes an open error again, with ENOENT given by hand
  // because errno may have changed since.
  if (!*read) return Fail(SysError("open", path, ENOENT, wording));
  return std::move(**read);
}

}  // namespace kelbar::fs
