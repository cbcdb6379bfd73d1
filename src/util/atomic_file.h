// Whole-file replacement: the new content goes to a temporary file beside
// the destination and is renamed over it only when complete, so readers see
// the old file or the new one, never a torn one, and an existing destination
// stays intact on every failure. The temporary file has its final mode from
// its creation on (a configuration file holding credentials is never
// readable by others, not even for a moment), and it is removed when the
// writer is dropped without a Commit or when a signal ends the run.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "util/fs.h"
#include "util/result.h"
#include "util/signal_cleanup.h"
#include "util/unique_fd.h"

namespace kelbar::fs {

struct AtomicFileOptions {
  // Permission bits of the new file; the umask applies unless exactMode.
  mode_t mode = 0644;
  // The file gets exactly mode, whatever the umask.
  bool exactMode = false;
  // Flush the data to disk before the rename and the directory after it.
  // Off only for bulk data that can be fetched again (downloads), where
  // waiting for the disk would cost the transfer most of its speed.
  bool sync = true;
  // Create dest's missing parent directories (0755, before the umask).
  bool makeParents = false;
  // A dest that does not exist yet is written as a file without a name
  // (O_TMPFILE) where the file system has them, and Commit links it in
  // under dest's name: whatever ends the run, nothing of it is left, and
  // the file costs one directory entry instead of a temporary one and a
  // rename. TempPath() is then empty until ContentPath() names it.
  bool unnamedWhenNew = false;
  // Where the content is staged when dest's directory takes no new files;
  // empty: $TMPDIR, else /tmp.
  std::string stagingDir = {};
  // How the reason of a failure is worded.
  Wording wording = Wording::kLower;
};

class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile() { Discard(); }
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Creates the temporary file for dest: hidden, marked as partial and
  // unique, in dest's directory (which must exist unless makeParents):
  // "<dir>/.<name, at most 64 bytes>.kelbar-<12 hex digits>.part", locked
  // (flock) for as long as the writer has it, so that a clean-up can tell a
  // leftover from a file at work. A symbolic link has its target replaced
  // the same way. An existing regular file whose directory takes no new
  // files is staged instead: the whole content goes to the staging
  // directory, into a file without a name where the file system has them
  // (O_TMPFILE; nothing is left there whatever ends the run), else under
  // the name above (mode 0600), and is copied over dest only on Commit, so
  // every failure before that leaves dest exactly as it was. Staging first
  // removes the leftovers of killed writers from the staging directory. A
  // destination that is no regular file (a FIFO, a device, a link into
  // /proc such as /dev/stdout) is written through: nothing is renamed, and
  // a regular file behind a /proc link is cut to the bytes written on
  // Commit.
  // Errors name dest: "open <dest>: <reason>"; those of the staging area
  // name it: "暂存目录 <dir>: <reason>".
  Status Open(const std::string& dest, const AtomicFileOptions& options = {});

  // Appends data (the whole of it, across short writes).
  Status Write(std::string_view data);

  // The descriptor of the temporary file, for a writer of its own; -1 when
  // not open.
  int fd() const { return fd_.get(); }
  bool IsOpen() const { return static_cast<bool>(fd_); }
  // The temporary file's name; empty for a staged file without a name.
  const std::string& TempPath() const { return tmp_; }

  // Where what was written can be read before Commit: the temporary file
  // (a staged file without a name gets one now, as Open describes), or
  // dest itself when it is written through.
  Result<std::string> ContentPath();

  // Syncs (unless switched off), closes and renames the temporary file over
  // the destination (or copies a staged one into it). On failure the
  // temporary file is removed and the destination is as it was, short of a
  // staged copy that fails part way (a full disk). The catchable signals
  // that end a run are held while a staged copy is written over dest
  // (SignalHold) and take effect once it is complete, so only SIGKILL or a
  // crash can leave dest part new, part old.
  Status Commit();

  // Drops the temporary file; the destination is untouched.
  void Discard();

 private:
  Error Failure(std::string_view op, int err) const;
  Error StagingFailure(int err) const;
  int CreateTemp(const std::string& prefix, mode_t mode);
  int CreateUnnamed(const std::string& dir, mode_t mode);
  Status LinkUnnamed();
  Status OpenInPlace(const std::string& path);
  Status OpenStaged(int createError);
  Status CopyStaged();

  std::string dest_;
  std::string tmp_;         // read by the signal clean-up while guard_ lives
  std::string stagingDir_;  // where a staged file lies; empty otherwise
  std::string prefix_;      // the temporary name without its random part
  AtomicFileOptions options_;
  UniqueFd fd_;
  std::optional<SignalCleanup> guard_;
  bool inPlace_ = false;         // writing straight into the destination
  bool inPlaceRegular_ = false;  // ... which is a regular file
  UniqueFd destFd_;              // the destination of a staged file
  off_t written_ = 0;
};

// Removes temporary files of dest left behind by writers that were killed
// before they could clean up (their names as AtomicFile::Open makes them, or
// "<name>.tmp-XXXXXX" as earlier releases did):
// regular files of this user, last written at least minAge seconds ago, so
// that a writer still at work beside us keeps its file. Best effort.
void RemoveStaleTemps(const std::string& dest, long minAgeSeconds);

// Removes every temporary file that writers left in dir (names as
// AtomicFile::Open makes them), of this user, whatever its age: for a run
// that takes over a tree an interrupted run left, where no other writer is
// at work.
void RemovePartialFiles(const std::string& dir);

// Removes the temporary files (names as AtomicFile::Open makes them) of
// this user in dir that no writer holds any more: those of writers that
// were killed. A file whose writer is at work stays, however old.
void RemoveAbandonedFiles(const std::string& dir);

// One-shot replacement of path with content through an AtomicFile.
Status WriteFileAtomic(const std::string& path, std::string_view content,
                       const AtomicFileOptions& options);

}  // namespace kelbar::fs
