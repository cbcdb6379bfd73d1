#include "util/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <functional>
#include <mutex>
#include <random>
#include <set>

#include "util/env.h"

namespace kelbar::fs {
namespace {

// Twelve hexadecimal digits, to keep temporary names from colliding.
std::string RandomHex() {
  static constexpr char kHex[] = "0123456789abcdef";
  // Seeded once a thread: opening the random device for every file costs
  // more than the file's own system calls in a bulk run.
  thread_local std::mt19937_64 bits64 = [] {
    std::random_device rd;
    return std::mt19937_64((static_cast<unsigned long long>(rd()) << 32) ^ rd());
  }();
  unsigned long long bits = bits64();
  std::string out;
  for (int i = 0; i < 12; ++i, bits >>= 4) out.push_back(kHex[bits & 0x0f]);
  return out;
}

void UnlinkPath(void* path) noexcept { ::unlink(static_cast<const char*>(path)); }

std::string TempPrefix(const std::string& dest) {
  size_t slash = dest.rfind('/');
  std::string base = slash == std::string::npos ? dest : dest.substr(slash + 1);
  return "." + base.substr(0, 64) + ".kelbar-";
}

// Makes a finished rename durable; best effort, as the data is already safe.
void SyncDirectory(const std::string& dir) {
  UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd) ::fsync(dfd.get());
}

// The file a chain of symbolic links ends at, as a path ("" when the chain
// is too long or a link cannot be read). A link to a missing file names the
// file it would create.
std::string FollowLinks(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<size_t>(n) >= target.size()) return "";
    target.resize(static_cast<size_t>(n));
    path = target.starts_with('/') ? target : DirName(path) + "/" + target;
  }
  return "";
}

// Marks a temporary file as held by a writer at work: a clean-up removes
// only files that nobody holds. Best effort (a file system without locks
// has none).
bool HoldFile(int fd) { return ::flock(fd, LOCK_EX) == 0; }

// Whether a file without a name can be linked in through /proc/self/fd (a
// process without /proc cannot).
bool ProcLinksWork() {
  static const bool works = ::access("/proc/self/fd", X_OK) == 0;
  return works;
}

// Removes the leftovers of killed writers from a staging directory, once
// per run and directory.
void CleanStagingOnce(const std::string& dir) {
  static std::mutex mu;
  static std::set<std::string> done;
  {
    std::lock_guard lock(mu);
    if (!done.insert(dir).second) return;
  }
  RemoveAbandonedFiles(dir);
}

}  // namespace

Error AtomicFile::Failure(std::string_view op, int err) const {
  return Error(SysError(op, dest_, err, options_.wording));
}

Error AtomicFile::StagingFailure(int err) const {
  return Error("暂存目录 " + stagingDir_ + ": " + ErrnoText(err, options_.wording));
}

Status AtomicFile::Open(const std::string& dest, const AtomicFileOptions& options) {
  Discard();
  dest_ = dest;
  options_ = options;
  size_t slash = dest.rfind('/');
  std::string base = slash == std::string::npos ? dest : dest.substr(slash + 1);
  if (base.empty() || base == "." || base == "..") return std::unexpected(Failure("open", EISDIR));
  // Only a regular file can be replaced by a rename. A symbolic link has
  // its target replaced (the link stays); a FIFO, a device or a link into
  // /proc (/dev/stdout) is written through. Nothing there (or no directory
  // yet) is a new file.
  std::string target = dest;
  struct stat st {};
  bool fresh = true;
  if (::lstat(dest.c_str(), &st) == 0) {
    fresh = false;
    if (S_ISLNK(st.st_mode)) {
      target = FollowLinks(dest);
      if (target.empty() || target.starts_with("/proc/")) return OpenInPlace(dest);
      if (::stat(target.c_str(), &st) != 0) st.st_mode = S_IFREG;  // its target is made
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return OpenInPlace(dest);
  }
  dest_ = target;
  // Hidden and marked as partial, so it never passes for the finished file;
  // the name is shortened so that it stays within NAME_MAX. The parents are
  // made only when the directory is not there: a bulk run writes thousands
  // of files into directories that exist.
  const std::string prefix = DirName(dest_) + "/" + TempPrefix(dest_);
  if (fresh && options.unnamedWhenNew && ProcLinksWork()) {
    prefix_ = prefix;
    int made = CreateUnnamed(DirName(dest_), options.mode);
    if ((made == ENOENT || made == ENOTDIR) && options.makeParents) {
      if (auto dirs = MkdirAll(DirName(dest), 0755, options.wording); !dirs) return dirs;
      made = CreateUnnamed(DirName(dest_), options.mode);
    }
    if (made == 0) {
      if (options.exactMode && ::fchmod(fd_.get(), options.mode) != 0) {
        Error e = Failure("chmod", errno);
        Discard();
        return std::unexpected(e);
      }
      return {};
    }
    // Any failure: the named temporary file below, with its own errors.
  }
  int err = CreateTemp(prefix, options.mode);
  if ((err == ENOENT || err == ENOTDIR) && options.makeParents) {
    if (auto made = MkdirAll(DirName(dest), 0755, options.wording); !made) return made;
    err = CreateTemp(prefix, options.mode);
  }
  if (err == EACCES || err == EPERM || err == EROFS) return OpenStaged(err);
  if (err != 0) return std::unexpected(Failure("open", err));
  // Before any byte is written, so the content is never more visible than
  // the mode allows.
  if (options.exactMode && ::fchmod(fd_.get(), options.mode) != 0) {
    Error e = Failure("chmod", errno);
    Discard();
    return std::unexpected(e);
  }
  return {};
}

// A new file at a fresh name "<prefix><12 hex digits>.part", in fd_ and
// tmp_; 0 or the errno of the failure. The signal clean-up is registered
// before the file exists: the other way round, a signal between the two
// would leave the file behind. (Should the name exist already, a signal in
// the moment before the next attempt removes that file: a leftover of a
// writer like us, as 48 random bits do not collide otherwise.)
int AtomicFile::CreateTemp(const std::string& prefix, mode_t mode) {
  prefix_ = prefix;
  for (int attempt = 0; attempt < 100; ++attempt) {
    tmp_ = prefix + RandomHex() + ".part";
    guard_.emplace(kTerminationSignals, UnlinkPath, tmp_.data());
    UniqueFd fd(::open(tmp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd) {
      // Ours from now on; a clean-up that took the file for a leftover in
      // the moment before the lock has removed it: take another name.
      struct stat st {};
      if (HoldFile(fd.get()) && ::fstat(fd.get(), &st) == 0 && st.st_nlink == 0) {
        guard_.reset();
        tmp_.clear();
        continue;
      }
      fd_ = std::move(fd);
      return 0;
    }
    int err = errno;
    guard_.reset();
    tmp_.clear();
    if (err != EEXIST) return err;
  }
  return EEXIST;
}

// A file without a name in dir, in fd_ (tmp_ stays empty); 0 or the errno
// of the failure, EOPNOTSUPP when the file system has no such files.
int AtomicFile::CreateUnnamed(const std::string& dir, mode_t mode) {
  UniqueFd fd(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
  if (!fd) {
    // Kernels without O_TMPFILE take it for O_DIRECTORY and say EISDIR.
    return errno == EISDIR || errno == EINVAL ? EOPNOTSUPP : errno;
  }
  HoldFile(fd.get());  // before it can get a name
  fd_ = std::move(fd);
  return 0;
}

// dest_'s directory takes no new files: an existing regular file is
// written in the staging directory first, a missing one cannot be made.
Status AtomicFile::OpenStaged(int createError) {
  UniqueFd dest(::open(dest_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
  if (!dest) return std::unexpected(Failure("open", errno == ENOENT ? createError : errno));
  struct stat st {};
  if (::fstat(dest.get(), &st) != 0) return std::unexpected(Failure("open", errno));
  if (!S_ISREG(st.st_mode)) return OpenInPlace(dest_);
  if (options_.exactMode && ::fchmod(dest.get(), options_.mode) != 0) {
    return std::unexpected(Failure("chmod", errno));
  }
  std::string dir = options_.stagingDir;
  if (dir.empty()) dir = SystemEnv().Get("TMPDIR");
  if (dir.empty()) dir = "/tmp";
  stagingDir_ = dir;
  CleanStagingOnce(dir);
  prefix_ = dir + "/" + TempPrefix(dest_);
  int err = CreateUnnamed(dir, 0600);
  if (err == EOPNOTSUPP) err = CreateTemp(prefix_, 0600);
  if (err != 0) {
    Error e = StagingFailure(err);
    Discard();
    return std::unexpected(e);
  }
  destFd_ = std::move(dest);
  written_ = 0;
  return {};
}

Status AtomicFile::OpenInPlace(const std::string& path) {
  // No O_TRUNC: a regular file keeps its content until Commit cuts it to
  // what was written, so a transfer that fails before its first byte leaves
  // it as it was.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, options_.mode));
  if (!fd) return std::unexpected(Failure("open", errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(Failure("open", errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(Failure("open", EISDIR));
  inPlace_ = true;
  inPlaceRegular_ = S_ISREG(st.st_mode);
  written_ = 0;
  fd_ = std::move(fd);
  if (inPlaceRegular_ && options_.exactMode && ::fchmod(fd_.get(), options_.mode) != 0) {
    Error e = Failure("chmod", errno);
    Discard();
    return std::unexpected(e);
  }
  return {};
}

Status AtomicFile::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_.get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(destFd_ ? StagingFailure(errno) : Failure("write", errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
    written_ += static_cast<off_t>(n);
  }
  return {};
}

Result<std::string> AtomicFile::ContentPath() {
  if (!fd_) return std::unexpected(Failure("read", EBADF));
  if (inPlace_) return dest_;
  if (!tmp_.empty()) return tmp_;
  // A file without a name: linked under one, held as it is, and taken back
  // by the signal clean-up or the Discard like any other.
  const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
  for (int attempt = 0; attempt < 100; ++attempt) {
    tmp_ = prefix_ + RandomHex() + ".part";
    guard_.emplace(kTerminationSignals, UnlinkPath, tmp_.data());
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, tmp_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return tmp_;
    }
    int err = errno;
    guard_.reset();
    tmp_.clear();
    if (err != EEXIST) return std::unexpected(destFd_ ? StagingFailure(err) : Failure("open", err));
  }
  return std::unexpected(destFd_ ? StagingFailure(EEXIST) : Failure("open", EEXIST));
}

Status AtomicFile::Commit() {
  auto fail = [&](std::string_view op, int err) {
    Error e = Failure(op, err);
    Discard();
    return std::unexpected(e);
  };
  if (!fd_) return fail("write", EBADF);
  if (inPlace_) {
    if (inPlaceRegular_) {
      if (::ftruncate(fd_.get(), written_) != 0) return fail("truncate", errno);
      if (options_.sync && ::fsync(fd_.get()) != 0) return fail("sync", errno);
    }
    int err = fd_.Close();
    inPlace_ = false;
    if (err != 0) return fail("close", err);
    return {};
  }
  if (destFd_) return CopyStaged();
  if (options_.sync && ::fsync(fd_.get()) != 0) return fail("sync", errno);
  if (tmp_.empty()) return LinkUnnamed();
  // The lock stays until the rename, so that no clean-up takes the closed
  // file for a leftover.
  UniqueFd held(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
  if (int err = fd_.Close(); err != 0) return fail("close", err);
  if (::rename(tmp_.c_str(), dest_.c_str()) != 0) return fail("rename", errno);
  held.reset();
  guard_.reset();
  tmp_.clear();
  if (options_.sync) SyncDirectory(DirName(dest_));
  return {};
}

// A file without a name linked in under dest's; should dest have appeared
// meanwhile, the file is named like any temporary file and renamed over it.
Status AtomicFile::LinkUnnamed() {
  const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, dest_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    if (int err = fd_.Close(); err != 0) {
      ::unlink(dest_.c_str());  // the name was new: nothing else is lost
      Error e = Failure("close", err);
      Discard();
      return std::unexpected(e);
    }
    if (options_.sync) SyncDirectory(DirName(dest_));
    return {};
  }
  if (errno != EEXIST) {
    Error e = Failure("rename", errno);
    Discard();
    return std::unexpected(e);
  }
  if (auto named = ContentPath(); !named) {
    Discard();
    return std::unexpected(named.error());
  }
  return Commit();
}

// The complete staged content over the destination, cut to its length;
// the staged file goes either way.
Status AtomicFile::CopyStaged() {
  auto fail = [&](std::string_view op, int err) {
    Error e = op == "read" ? StagingFailure(err) : Failure(op, err);
    Discard();
    return std::unexpected(e);
  };
  std::string block(1 << 20, '\0');
  // From the first byte over dest to its new length: a signal that would
  // end the run waits until dest is whole again.
  std::optional<SignalHold> hold;
  hold.emplace();
  for (off_t at = 0; at < written_;) {
    ssize_t n = ::pread(fd_.get(), block.data(), block.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("read", n < 0 ? errno : EIO);
    for (ssize_t done = 0; done < n;) {
      ssize_t w =
          ::pwrite(destFd_.get(), block.data() + done, static_cast<size_t>(n - done), at + done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return fail("write", errno);
      done += w;
    }
    at += n;
  }
  if (::ftruncate(destFd_.get(), written_) != 0) return fail("truncate", errno);
  hold.reset();
  if (options_.sync && ::fsync(destFd_.get()) != 0) return fail("sync", errno);
  if (int err = destFd_.Close(); err != 0) return fail("close", err);
  Discard();
  return {};
}

void AtomicFile::Discard() {
  fd_.reset();
  destFd_.reset();
  inPlace_ = false;
  stagingDir_.clear();
  if (!tmp_.empty()) ::unlink(tmp_.c_str());
  guard_.reset();
  tmp_.clear();
}

namespace {

// Removes the regular files of this user in dir whose names match and that
// were last written at least minAge seconds ago.
void RemoveMatching(const std::string& dir, long minAgeSeconds,
                    const std::function<bool(std::string_view)>& match) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  const time_t now = ::time(nullptr);
  const uid_t me = ::getuid();
  while (const dirent* ent = ::readdir(d)) {
    if (!match(ent->d_name)) continue;
    struct stat st {};
    if (::fstatat(::dirfd(d), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != me || now - st.st_mtime < minAgeSeconds) continue;
    ::unlinkat(::dirfd(d), ent->d_name, 0);
  }
  ::closedir(d);
}

bool HexDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// ".<name>.kelbar-<12 hex digits>.part", as AtomicFile names its files.
bool IsPartialName(std::string_view name) {
  constexpr std::string_view kMark = ".kelbar-";
  if (!name.starts_with(".") || !name.ends_with(".part")) return false;
  if (name.size() < 1 + kMark.size() + 12 + 5) return false;
  std::string_view tail = name.substr(name.size() - 5 - 12 - kMark.size());
  return tail.starts_with(kMark) && HexDigits(tail.substr(kMark.size(), 12));
}

}  // namespace

// Partial files whose lock nobody holds: their writers are gone (the
// kernel drops a lock with the last descriptor of its file).
void RemoveAbandonedFiles(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  const uid_t me = ::getuid();
  while (const dirent* ent = ::readdir(d)) {
    if (!IsPartialName(ent->d_name)) continue;
    UniqueFd fd(::openat(::dirfd(d), ent->d_name,
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != me) continue;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // at work, or no locks here
    // Still the file that was locked under that name.
    struct stat named {};
    if (::fstatat(::dirfd(d), ent->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (named.st_ino != st.st_ino || named.st_dev != st.st_dev) continue;
    ::unlinkat(::dirfd(d), ent->d_name, 0);
  }
  ::closedir(d);
}

void RemoveStaleTemps(const std::string& dest, long minAgeSeconds) {
  const std::string prefix = TempPrefix(dest);
  // Earlier releases named them "<name>.tmp-" and six mkstemp characters.
  size_t slash = dest.rfind('/');
  const std::string legacy = (slash == std::string::npos ? dest : dest.substr(slash + 1)) + ".tmp-";
  RemoveMatching(DirName(dest), minAgeSeconds, [&](std::string_view name) {
    // <prefix><12 hex digits>.part
    bool ours = name.starts_with(prefix) && name.ends_with(".part") &&
                name.size() == prefix.size() + 12 + 5;
    bool older = name.starts_with(legacy) && name.size() == legacy.size() + 6;
    return ours || older;
  });
}

void RemovePartialFiles(const std::string& dir) { RemoveMatching(dir, 0, IsPartialName); }

Status WriteFileAtomic(const std::string& path, std::string_view content,
                       const AtomicFileOptions& options) {
  AtomicFile file;
  if (auto opened = file.Open(path, options); !opened) return opened;
  if (auto written = file.Write(content); !written) return written;
  return file.Commit();
}

Status WriteFileAtomic(const std::string& path, std::string_view content, mode_t mode) {
  AtomicFileOptions options;
  options.mode = mode;
  return WriteFileAtomic(path, content, options);
}

}  // namespace kelbar::fs
