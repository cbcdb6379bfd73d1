/*
 * Hashes files with SHA-256, reads and writes digest manifests, and puts a bag's tag files in
 * place. ManifestText and ManifestAppender both pass paths through EncodeManifestPath, and
 * ReadManifest reverses it, so a path with a line break in it still takes one line.
 * MarkBagUnfinished takes away the three closing files and FinishBag writes them again, with the
 * tag manifest last because it holds digests of the others. A ManifestAppender needs a successful
 * Open before Add.
 */
#include "transfer/bag.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>

#include "util/atomic_file.h"
#include "util/fs.h"
#include "util/text.h"

namespace kelbar::transfer {
namespace {

// Bounds the memory one line can take in ReadManifest, where input without a line feed would
// otherwise grow the buffer without limit.
constexpr size_t kMaxManifestLine = 64 * 1024;

std::string Hex(const unsigned char* d, unsigned len) {
  static const char* const kDigits = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned i = 0; i < len; ++i) {
    // The high half of the byte comes first: 0xAF gives 10 and then 15, so "af".
    out += kDigits[d[i] >> 4];
    out += kDigits[d[i] & 15];
  }
  return out;
}

bool IsDigest(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// The map gives the lines in byte order of the unencoded paths, so equal contents give equal text.
std::string ManifestText(const std::map<std::string, std::string>& files) {
  std::string text;
  for (const auto& [path, sha] : files) {
    text += sha;
    text += "  ";
    text += EncodeManifestPath(path);
    text += '\n';
  }
  return text;
}

}  // namespace

// The object alone owns the context: copying is deleted, so the destructor frees it once.
Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) { Reset(); }
Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }
void Sha256::Reset() { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
void Sha256::Update(const char* data, size_t size) { EVP_DigestUpdate(ctx_, data, size); }
std::string Sha256::Hex() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx_, md.data(), &len);
  // A finalised context takes no more data until it is initialised again.
  Reset();
  // Qualified because the member Hex hides the free function of the same name in here.
  return transfer::Hex(md.data(), len);
}

Result<std::string> FileSha256(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Fail(fs::SysError("open", path, errno));
  Sha256 sha;
  std::string buf(1 << 16, '\0');
  for (;;) {
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    // A signal that arrives before any data is read is no failure; the read is repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(fs::SysError("read", path, errno));
    if (n == 0) break;
    sha.Update(buf.data(), static_cast<size_t>(n));
  }
  return sha.Hex();
}

std::string EncodeManifestPath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    // The percent sign is escaped too, or a name that really contains "%0A" would come back with a
    // line feed. As it is, "a%0Ab" is written "a%250Ab" and decodes to "a%0Ab" again.
    if (c == '%') {
      out += "%25";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += c;
    }
  }
  return out;
}

std::string DecodeManifestPath(std::string_view path) {
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    // Both digits must be there: a "%2" that ends the path is copied as it stands.
    if (path[i] == '%' && i + 2 < path.size()) {
      std::string_view code = path.substr(i + 1, 2);
      if (code == "25") {
        out += '%';
      } else if (code == "0D" || code == "0d") {
        out += '\r';
      } else if (code == "0A" || code == "0a") {
        out += '\n';
      } else {
        // An unknown code such as "%41" keeps its percent sign, and the two characters after it
        // are then read as ordinary ones.
        out += '%';
        continue;
      }
      // With the loop's own step this passes all three characters, so a decoded percent sign is
      // never taken as the start of another code.
      i += 2;
      continue;
    }
    out += path[i];
  }
  return out;
}

Result<std::map<std::string, std::string>> ReadManifest(const std::string& file, size_t maxLines) {
  std::map<std::string, std::string> out;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) return out;
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return out;
    return Fail(fs::SysError("open", file, errno));
  }
  std::string line;
  size_t lines = 0;
  for (;;) {
    line.clear();
    int ch;
    bool any = false;
    while ((ch = in.get()) != EOF && ch != '\n') {
      any = true;
      if (line.size() >= kMaxManifestLine) return Fail(file + ": 行过长");
      line += static_cast<char>(ch);
    }
    // Ends only when nothing was read before the end of the file: a last line without a line feed
    // still counts, and so does an empty line in the middle.
    if (!any && ch == EOF) break;
    if (++lines > maxLines) return Fail(file + ": 行数过多");
    // Takes lines ending in CR LF. A CR that belongs to a path is written as "%0D", so it is not
    // lost here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto space = line.find_first_of(" \t");
    if (space == std::string::npos || !IsDigest(std::string_view(line).substr(0, space))) continue;
    std::string_view path = text::TrimLeft(std::string_view(line).substr(space), text::kBlanks);
    if (path.empty()) continue;
    // Digests may come in either case; lowercase makes them comparable with those from
    // Sha256::Hex.
    out[DecodeManifestPath(path)] = text::AsciiLower(line.substr(0, space));
  }
  return out;
}

Status ManifestAppender::Open(const std::string& file, bool truncate) {
  file_ = file;
  int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0);
  fd_.reset(::open(file.c_str(), flags, 0644));
  if (!fd_) return Fail(fs::SysError("open", file, errno));
  return {};
}

Status ManifestAppender::Add(std::string_view sha256, std::string_view path) {
  std::string line;
  line.reserve(sha256.size() + path.size() + 3);
  line.append(sha256).append("  ").append(EncodeManifestPath(path)).append("\n");
  // One write: a run that is killed leaves whole lines.
  for (size_t done = 0; done < line.size();) {
    ssize_t n = ::write(fd_.get(), line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(fs::SysError("write", file_, errno));
    // After a short write the next round sends only the rest of the line.
    done += static_cast<size_t>(n);
  }
  return {};
}

std::string BagDate(std::int64_t unixSeconds) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

Status WriteBagDeclaration(const std::string& root) {
  return fs::WriteFileAtomic(root + "/" + kBagitFile, kBagitText, fs::AtomicFileOptions{});
}

void MarkBagUnfinished(const std::string& root) {
  // The reverse of the order in FinishBag: the tag manifest goes first, so it does not outlast the
  // files it lists. A name that does not exist is passed over.
  for (const char* name : {kTagManifest, kBagInfo, kPayloadManifest}) {
    ::unlink((root + "/" + name).c_str());
  }
}

Status FinishBag(const std::string& root, const Payload& payload, const BagInfo& info) {
  fs::AtomicFileOptions options;
  if (auto st =
          fs::WriteFileAtomic(root + "/" + kPayloadManifest, ManifestText(payload.files), options);
      !st) {
    return st;
  }
  // Payload-Oxum is the byte count, a dot and the file count: 3 files of 1500 bytes together give
  // "1500.3".
  std::string bagInfo = "External-Description: " + info.externalDescription + "\n" +
                        "External-Identifier: " + info.externalIdentifier + "\n" +
                        "Bagging-Date: " + info.baggingDate + "\n" +
                        "Payload-Oxum: " + std::to_string(payload.bytes) + "." +
                        std::to_string(payload.files.size()) + "\n" +
                        "Bag-Software-Agent: " + info.agent + "\n";
  if (auto st = fs::WriteFileAtomic(root + "/" + kBagInfo, bagInfo, options); !st) return st;
  // Every tag file: the files of the top directory but the tag manifest.
  std::map<std::string, std::string> tags;
  DIR* d = ::opendir(root.c_str());
  if (d == nullptr) return Fail(fs::SysError("opendir", root, errno));
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == ".." || name == kTagManifest) continue;
    if (name.starts_with(".")) continue;  // temporary files of writers at work
    struct stat st {};
    // Leaves out directories, the payload's among them; stat follows links, so a link to a regular
    // file is listed.
    if (::stat((root + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      names.push_back(name);
    }
  }
  ::closedir(d);
  for (const auto& name : names) {
    auto sha = FileSha256(root + "/" + name);
    // One unreadable tag file ends the work before the tag manifest is written.
    if (!sha) return std::unexpected(sha.error());
    tags[name] = *sha;
  }
  return fs::WriteFileAtomic(root + "/" + kTagManifest, ManifestText(tags), options);
}

std::vector<std::string> ShardTagFiles(const std::string& root) {
  std::vector<std::string> out;
  DIR* d = ::opendir(root.c_str());
  // A directory that cannot be opened gives an empty list, the same as one without shard files.
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.starts_with("kelbar-shard-") && name.ends_with(".sha256") &&
        name.find("-of-") != std::string::npos) {
      out.push_back(name);
    }
  }
  ::closedir(d);
  // readdir promises no order. This one is by bytes, not by number: "kelbar-shard-10-of-12.sha256"
  // comes before "kelbar-shard-2-of-12.sha256".
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace kelbar::transfer
