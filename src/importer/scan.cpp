/*
 * Turns a directory tree into manifest entries in two stages. RootScan::Open lists the root and
 * keeps its descriptor with the sorted patient names; Walk then passes each name to ScanPatient,
 * which opens the patient relative to that descriptor, applies _patient.json and sends each
 * sub-directory through ClassifySubdir. The member pointer that comes back picks the list that
 * receives the names from ListFiles. ListFd does the listing at every level and reports names in
 * whatever order the kernel gives, so its callers sort what they collect. Below the root, a failed
 * open or listing only yields fewer entries.
 */
#include "importer/scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <utility>

#include "importer/support.h"
#include "json/json_text.h"
#include "util/fs.h"
#include "util/text.h"
#include "util/unique_fd.h"

namespace kelbar::importer {

namespace {

// A patient file larger than this is not a patient file.
constexpr off_t kMaxPatientFile = 16 << 20;

struct Entry {
  std::string name;
  bool dir = false;
};

// Whether the entry is a directory, from the type the listing gave; only a
// file system that leaves it unknown costs a stat (of the entry itself, not
// what a link points to).
bool IsDir(int dirfd, const char* name, unsigned char type) {
  if (type == DT_DIR) return true;
  if (type != DT_UNKNOWN) return false;
  struct stat st {};
  // An entry that cannot be examined, for instance because it has just been removed, counts as not
  // a directory.
  return fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// The records getdents64 fills in.
struct LinuxDirent64 {
  ino64_t d_ino;
  off64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

// Lists the directory open on fd (which stays open) and calls
// take(name, isDir) for every entry but "." and "..". The raw getdents64
// call skips what opendir would add (a stat and flag checks per directory).
// False when it cannot be listed.
template <class F>
bool ListFd(int fd, F take) {
  // The records are read in place through a cast pointer, so the buffer needs their alignment.
  alignas(LinuxDirent64) char buf[32 * 1024];
  for (;;) {
    long n = syscall(SYS_getdents64, fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Entries from earlier rounds have already gone to take by now, so a failure can follow a
    // partial listing.
    if (n < 0) return false;
    if (n == 0) return true;
    for (long off = 0; off < n;) {
      const auto* d = reinterpret_cast<const LinuxDirent64*>(buf + off);
      // Records vary in length with their names; d_reclen is the only way to the next one.
      off += d->d_reclen;
      const char* name = d->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      take(name, IsDir(fd, name, d->d_type));
    }
  }
}

UniqueFd OpenSubdir(int parent, const std::string& name) {
  return UniqueFd(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

void ReadPatientFile(int pfd, PatientManifest& p) {
  // O_NONBLOCK keeps the open from hanging on a FIFO of this name; the S_ISREG test below then
  // turns it away.
  UniqueFd fd(openat(pfd, "_patient.json", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return;
  struct stat st {};
  std::string text;
  if (fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxPatientFile) {
    text.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < text.size()) {
      ssize_t n = read(fd.get(), text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    // A file that shrank after fstat, or a failed read, ends the loop early; the unread zero bytes
    // must not reach the parser.
    text.resize(got);
  }
  fd.reset();
  if (!text.empty()) ApplyPatientFile(text, p);
}

// The plain files of one material directory, in byte order; hidden names
// and nested directories left out.
std::vector<std::string> ListFiles(int pfd, const std::string& sub,
                                   std::vector<std::string>* dirs) {
  std::vector<std::string> files;
  UniqueFd fd = OpenSubdir(pfd, sub);
  if (!fd) return files;
  ListFd(fd.get(), [&](const char* n, bool dir) {
    if (n[0] == '.') return;
    if (!dir) {
      // The name points into ListFd's buffer, which the next round overwrites, so it is copied
      // here.
      files.emplace_back(n);
    } else if (dirs != nullptr) {
      dirs->emplace_back(n);
    }
  });
  fd.reset();
  std::sort(files.begin(), files.end());
  return files;
}

void ScanPatient(int rootfd, const std::string& name, ImportManifest& m,
                 std::vector<std::string>* notEntered) {
  PatientManifest p;
  p.key = name;
  p.dir = name;
  // The directory name stands in until _patient.json supplies a non-empty patientsName, so this
  // must precede ReadPatientFile.
  p.patientsName = name;
  std::vector<std::string> subdirs;
  UniqueFd pfd = OpenSubdir(rootfd, name);
  if (pfd) {
    ReadPatientFile(pfd.get(), p);
    ListFd(pfd.get(), [&](const char* n, bool dir) {
      if (dir) subdirs.emplace_back(n);
    });
    std::sort(subdirs.begin(), subdirs.end());
  }
  for (const auto& sub : subdirs) {
    auto kind = ClassifySubdir(sub);
    if (kind == nullptr) {
      m.unsupported.push_back({name + "/" + sub, kUnsupportedReason});
      continue;
    }
    // Stays empty when notEntered is null, so the loop below never dereferences it.
    std::vector<std::string> nested;
    (p.*kind).push_back({sub, ListFiles(pfd.get(), sub, notEntered ? &nested : nullptr)});
    std::sort(nested.begin(), nested.end());
    for (const auto& dir : nested) notEntered->push_back(name + "/" + sub + "/" + dir);
  }
  pfd.reset();
  m.patients.push_back(std::move(p));
}

}  // namespace

std::vector<MaterialGroup> PatientManifest::*ClassifySubdir(std::string_view name) {
  struct Rule {
    std::vector<std::string_view> texts;
    std::vector<MaterialGroup> PatientManifest::*list;
  };
  // The first matching rule wins: "dicom_doc" contains "doc" and lands in documents, although
  // "dicom" matches too. Texts must be lowercase, as they are compared with the lowered name.
  static const Rule rules[] = {
      {{"doc", "文档"}, &PatientManifest::documents},
      {{"dicom", "pacs", "影像"}, &PatientManifest::dicomStudies},
      {{"pathology", "wsi", "病理"}, &PatientManifest::pathologies},
      {{"video", "视频"}, &PatientManifest::videos},
      {{"image", "图片"}, &PatientManifest::images},
  };
  const std::string lower = text::UnicodeLower(name);
  for (const auto& rule : rules) {
    for (auto text : rule.texts) {
      if (lower.find(text) != std::string::npos) return rule.list;
    }
  }
  return nullptr;
}

void ApplyPatientFile(std::string_view text, PatientManifest& p) {
  if (!jsonfmt::WithinDepth(text)) return;
  // With exceptions off, malformed text gives a discarded value, and p keeps what it had.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return;
  auto take = [&](const char* name, std::string& out) {
    auto it = j.find(name);
    if (it != j.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      out = it->get<std::string>();
    }
  };
  take("patientsName", p.patientsName);
  take("patientsID", p.patientsID);
  take("patientsCertificate", p.patientsCertificate);
}

Result<RootScan> RootScan::Open(const std::string& root) {
  // No O_NOFOLLOW here, unlike in OpenSubdir: the root itself may be given as a link.
  UniqueFd fd(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return Fail(fs::SysError("open", root, errno));
  RootScan scan;
  scan.fd_ = std::move(fd);
  bool listed = ListFd(scan.fd_.get(), [&](const char* n, bool dir) {
    if (n[0] != '.' && dir) scan.patientDirs_.emplace_back(n);
  });
  // errno is still the one from getdents64; a call placed between the listing and this line could
  // overwrite it.
  if (!listed) return Fail(fs::SysError("readdirent", root, errno));
  std::sort(scan.patientDirs_.begin(), scan.patientDirs_.end());
  return scan;
}

void RootScan::Walk(ImportManifest& m, std::vector<std::string>* notEntered) const {
  m.patients.reserve(m.patients.size() + patientDirs_.size());
  for (const auto& name : patientDirs_) ScanPatient(fd_.get(), name, m, notEntered);
}

}  // namespace kelbar::importer
