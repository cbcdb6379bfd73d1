#include "util/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

namespace kelbar::fs {
namespace {

// Twelve hexadecimal digits, to keep temporary names from colliding.
std::string RandomHex() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device rd;
  unsigned long long bits = (static_cast<unsigned long long>(rd()) << 32) ^ rd();
  std::string out;
  for (int i = 0; i < 12; ++i, bits >>= 4) out.push_back(kHex[bits & 0x0f]);
  return out;
}

void UnlinkPath(void* path) noexcept { ::unlink(static_cast<const char*>(path)); }

// Makes a finished rename durable; best effort, as the data is already safe.
void SyncDirectory(const std::string& dir) {
  UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd) ::fsync(dfd.get());
}

}  // namespace

Error AtomicFile::Failure(std::string_view op, int err) const {
  return Error(SysError(op, dest_, err, options_.wording));
}

Status AtomicFile::Open(const std::string& dest, const AtomicFileOptions& options) {
  Discard();
  dest_ = dest;
  options_ = options;
  size_t slash = dest.rfind('/');
  std::string base = slash == std::string::npos ? dest : dest.substr(slash + 1);
  if (base.empty() || base == "." || base == "..") return std::unexpected(Failure("open", EISDIR));
  if (options.makeParents) {
    if (auto made = MkdirAll(DirName(dest), 0755, options.wording); !made) return made;
  }
  // Hidden and marked as partial, so it never passes for the finished file;
  // the name is shortened so that it stays within NAME_MAX.
  std::string prefix = DirName(dest) + "/." + base.substr(0, 64) + ".kelbar-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string tmp = prefix + RandomHex() + ".part";
    UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.mode));
    if (!fd) {
      if (errno == EEXIST) continue;
      return std::unexpected(Failure("open", errno));
    }
    tmp_ = std::move(tmp);
    guard_.emplace(kTerminationSignals, UnlinkPath, tmp_.data());
    fd_ = std::move(fd);
    // Before any byte is written, so the content is never more visible
    // than the mode allows.
    if (options.exactMode && ::fchmod(fd_.get(), options.mode) != 0) {
      Error e = Failure("chmod", errno);
      Discard();
      return std::unexpected(e);
    }
    return {};
  }
  return std::unexpected(Failure("open", EEXIST));
}

Status AtomicFile::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_.get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      Error e = Failure("write", errno);
      return std::unexpected(e);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status AtomicFile::Commit() {
  auto fail = [&](std::string_view op, int err) {
    Error e = Failure(op, err);
    Discard();
    return std::unexpected(e);
  };
  if (!fd_) return fail("write", EBADF);
  if (options_.sync && ::fsync(fd_.get()) != 0) return fail("sync", errno);
  if (int err = fd_.Close(); err != 0) return fail("close", err);
  if (::rename(tmp_.c_str(), dest_.c_str()) != 0) return fail("rename", errno);
  guard_.reset();
  tmp_.clear();
  if (options_.sync) SyncDirectory(DirName(dest_));
  return {};
}

void AtomicFile::Discard() {
  fd_.reset();
  if (!tmp_.empty()) ::unlink(tmp_.c_str());
  guard_.reset();
  tmp_.clear();
}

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
