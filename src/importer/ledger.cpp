#include "importer/ledger.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "config/config.h"
#include "importer/support.h"
#include "json/json_text.h"
#include "util/fs.h"

namespace kelbar::importer {

using Json = nlohmann::json;

namespace {

constexpr size_t kReadBlock = 8 << 20;

std::string_view TrimSpace(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Go-style quoting for messages: the text in double quotes with quotes,
// backslashes and control bytes escaped.
std::string QuoteForMessage(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

std::string GetLedgerDir(const Env& env) {
  auto home = config::HomeDir(env);
  std::string dir = home && !home->empty() ? *home + "/.kelbar/ledger" : ".kelbar/ledger";
  (void)fs::MkdirAll(dir, 0755);  // a failure shows later as a failed open or write
  return dir;
}

std::string ComputeLedgerKey(std::string_view host, std::string_view moduleId,
                             std::string_view root) {
  auto abs = AbsPath(root);
  std::string text;
  text.append(host).append("|").append(moduleId).append("|").append(abs ? *abs : "");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha1(), nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len && out.size() < 16; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0xF];
  }
  return out;
}

Status CheckLedgerKey(std::string_view key) {
  if (key == "." || key == ".." ||
      key.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return kelbar::Fail("ledgerKey " + QuoteForMessage(key) +
                        " 不能用作台账文件名（不能是 \".\" 或 \"..\"，也不能含有 \"/\"、\"\\\" "
                        "或空字符）");
  }
  return {};
}

Ledger NewLedger(const std::string& key, const Env& env) {
  Ledger l;
  l.key_ = key;
  l.keyStatus_ = CheckLedgerKey(key);
  if (l.keyStatus_) l.file_ = GetLedgerDir(env) + "/" + key + ".jsonl";
  return l;
}

Status Ledger::Load() {
  if (!keyStatus_) return keyStatus_;
  entries_.clear();
  int fd = open(file_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      loadState_ = LoadState::Missing;
      return {};
    }
    loadState_ = LoadState::Failed;
    loadError_ = fs::SysError("open", file_, errno);
    return kelbar::Fail(loadError_);
  }
  std::string buf;
  size_t filled = 0;
  LedgerEntry entry;
  auto take = [&](std::string_view line) {
    line = TrimSpace(line);
    if (line.empty() || !DecodeLedgerLine(line, entry) || entry.key.empty()) return;
    auto it = entries_.find(entry.key);
    if (it != entries_.end()) {
      it->second = std::move(entry);
    } else {
      std::string k = entry.key;
      entries_.emplace(std::move(k), std::move(entry));
    }
  };
  for (;;) {
    if (buf.size() < filled + kReadBlock) buf.resize(filled + kReadBlock);
    ssize_t n = read(fd, buf.data() + filled, kReadBlock);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      close(fd);
      entries_.clear();
      loadState_ = LoadState::Failed;
      loadError_ = fs::SysError("read", file_, err);
      return kelbar::Fail(loadError_);
    }
    if (n == 0) break;
    filled += static_cast<size_t>(n);
    // Hand over every complete line; keep the unfinished tail for the next
    // block.
    const char* data = buf.data();
    size_t start = 0;
    while (const void* nl = std::memchr(data + start, '\n', filled - start)) {
      size_t end = static_cast<const char*>(nl) - data;
      take(std::string_view(data + start, end - start));
      start = end + 1;
    }
    std::memmove(buf.data(), data + start, filled - start);
    filled -= start;
  }
  close(fd);
  if (filled > 0) take(std::string_view(buf.data(), filled));  // a last line without line feed
  loadState_ = LoadState::Loaded;
  return {};
}

Status Ledger::Append(const std::string& recordKey, std::string_view state, const Json& data,
                      std::string_view error) {
  if (!keyStatus_) return keyStatus_;
  LedgerEntry e;
  e.ts = NowRfc3339();
  e.key = recordKey;
  e.state = state;
  std::string line;
  try {
    if (data.is_object() && !data.empty()) e.data = jsonfmt::Compact(data);
    e.error = error;
    line = EncodeLedgerLine(e.ts, e.key, e.state, data, e.error);
  } catch (const std::exception& ex) {
    entries_[recordKey] = std::move(e);
    return kelbar::Fail(std::string("encode ledger record: ") + ex.what());
  }
  entries_[recordKey] = std::move(e);

  // Read access only for the look at the last byte below.
  int fd = open(file_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return kelbar::Fail(fs::SysError("open", file_, errno));
  // A torn last line (a crash during an earlier write, a full disk) must not
  // swallow this record: start on a fresh line. It still goes out in one write.
  struct stat st {};
  if (fstat(fd, &st) == 0 && st.st_size > 0) {
    char last = '\n';
    if (pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') line.insert(line.begin(), '\n');
  }
  ssize_t n;
  do {
    n = write(fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  int err = errno;
  close(fd);
  if (n < 0) return kelbar::Fail(fs::SysError("write", file_, err));
  if (static_cast<size_t>(n) != line.size())
    return kelbar::Fail("write " + file_ + ": short write");
  return {};
}

const LedgerEntry* Ledger::Get(const std::string& recordKey) const {
  auto it = entries_.find(recordKey);
  return it == entries_.end() ? nullptr : &it->second;
}

LedgerStats Ledger::Stats() const {
  LedgerStats s;
  for (const auto& [k, e] : entries_) {
    if (e.state == kStateOk) {
      ++s.ok;
    } else if (e.state == kStateFail) {
      ++s.fail;
    } else {
      ++s.unknown;
    }
  }
  return s;
}

Result<CompactResult> Ledger::Compact() {
  if (!keyStatus_) return std::unexpected(keyStatus_.error());
  if (loadState_ == LoadState::NotLoaded) {
    auto st = Load();
    (void)st;  // recorded in loadState_
  }
  if (loadState_ == LoadState::Failed) {
    return kelbar::Fail("台账文件无法读取，未做压缩（原文件保持不变）: " + loadError_);
  }
  std::vector<const LedgerEntry*> kept;
  kept.reserve(entries_.size());
  for (const auto& [k, e] : entries_) {
    if (e.state != kStateBegin) kept.push_back(&e);
  }
  std::sort(kept.begin(), kept.end(),
            [](const LedgerEntry* a, const LedgerEntry* b) { return a->key < b->key; });
  std::string content;
  try {
    for (const LedgerEntry* e : kept) {
      if (!EncodeLedgerLine(*e, content)) {
        return kelbar::Fail("encode ledger record " + e->key + ": invalid data");
      }
    }
  } catch (const std::exception& ex) {
    return kelbar::Fail(std::string("encode ledger record: ") + ex.what());
  }
  auto st = fs::WriteFileAtomic(file_, content, 0644);
  if (!st) return std::unexpected(st.error());
  return CompactResult{entries_.size(), kept.size()};
}

}  // namespace kelbar::importer
