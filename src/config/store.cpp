#include "config/store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include "util/atomic_file.h"
#include "util/fs.h"
#include "util/unique_fd.h"

namespace kelbar::config {

namespace {

// The store's error texts keep the C library's wording of the reason
// ("mkdir /x: Not a directory").
constexpr fs::Wording kWording = fs::Wording::kAsIs;

// Holds the exclusive lock of a lock file while it lives. The kernel drops
// the lock when the process ends, so a run killed while holding it leaves
// no stale lock behind.
class FileLock {
 public:
  static Result<FileLock> Take(const std::string& path, std::chrono::milliseconds wait) {
    UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return Fail(fs::SysError("open", path, errno, kWording));
    // Another run holds it for one read and one write of a small file; a
    // holder that never lets go (a stopped process) must not hold this run
    // for ever.
    const auto until = std::chrono::steady_clock::now() + wait;
    auto pause = std::chrono::milliseconds(1);
    while (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) return Fail(fs::SysError("lock", path, errno, kWording));
      if (std::chrono::steady_clock::now() >= until) {
        return Fail("配置文件正被另一个 kelbar 修改，等待超时: " + path);
      }
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    return FileLock(std::move(fd));
  }

 private:
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;  // closing it releases the lock
};

Loaded LoadFrom(const std::string& path) {
  Loaded out;
  auto text = fs::ReadFileIfExists(path, kWording);
  if (!text) {
    out.error = text.error();
    return out;
  }
  if (!*text) return out;  // no file yet: the defaults
  auto decoded = DecodeConfig(**text);
  if (!decoded) {
    out.error = decoded.error();
    return out;
  }
  out.config = std::move(*decoded);
  return out;
}

Status Replace(const std::string& path, const Config& c) {
  // Private from its creation on, whatever the umask: it holds credentials.
  fs::AtomicFileOptions options;
  options.mode = 0600;
  options.exactMode = true;
  options.wording = kWording;
  auto saved = fs::WriteFileAtomic(path, EncodeConfig(c), options);
  // A save killed before its rename leaves its temporary file, credentials
  // and all; the next save removes it. A minute's grace keeps intact the
  // file of a release that wrote without the lock.
  fs::RemoveStaleTemps(path, 60);
  return saved;
}

}  // namespace

Status WithLock(const std::string& lockPath, std::chrono::milliseconds wait,
                const std::function<Status()>& f) {
  if (auto s = fs::MkdirAll(fs::DirName(lockPath), 0755, kWording); !s) return s;
  auto lock = FileLock::Take(lockPath, wait);
  if (!lock) return std::unexpected(lock.error());
  return f();
}

Store::Store(std::string path, std::string lockPath)
    : path_(std::move(path)), lockPath_(std::move(lockPath)) {
  if (lockPath_.empty()) lockPath_ = path_ + ".lock";
}

Result<Store> Store::Default(const Env& env) {
  auto dir = GetConfigDir(env);
  if (!dir) return std::unexpected(dir.error());
  return Store(*dir + "/config.json", *dir + "/config.lock");
}

Loaded Store::Load() const { return LoadFrom(path_); }

Status Store::Update(const std::function<Status(Config&)>& change) const {
  if (auto s = fs::MkdirAll(fs::DirName(path_), 0755, kWording); !s) return s;
  if (auto s = fs::MkdirAll(fs::DirName(lockPath_), 0755, kWording); !s) return s;
  auto lock = FileLock::Take(lockPath_, lockWait);
  if (!lock) return std::unexpected(lock.error());
  Loaded loaded = LoadFrom(path_);
  if (loaded.error) return std::unexpected(*loaded.error);
  if (auto s = change(loaded.config); !s) return s;
  return Replace(path_, loaded.config);
}

Status Store::SetKey(std::string_view key, const std::string& value) const {
  return Update([&](Config& c) -> Status {
    const Key* k = FindKey(key);
    if (k == nullptr) return Fail("不支持的配置项: " + std::string(key));
    if (k->check) {
      if (auto s = k->check(value); !s) return s;
    }
    c.*(k->member) = value;
    return {};
  });
}

Status Store::Clear() const {
  if (access(path_.c_str(), F_OK) != 0 && errno == ENOENT) return {};
  auto lock = FileLock::Take(lockPath_, lockWait);
  if (!lock) return std::unexpected(lock.error());
  if (unlink(path_.c_str()) != 0 && errno != ENOENT)
    return Fail(fs::SysError("remove", path_, errno, kWording));
  return {};
}

}  // namespace kelbar::config
