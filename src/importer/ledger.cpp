#include "importer/ledger.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "config/config.h"
#include "importer/support.h"
#include "json/json_text.h"
#include "util/fs.h"
#include "util/quote.h"
#include "util/text.h"
#include "util/unique_fd.h"

namespace kelbar::importer {

using Json = nlohmann::json;

namespace {

// 4 MiB per read. The buffer starts at twice that, so a full block still fits behind an unfinished
// line of up to 4 MiB.
constexpr size_t kReadBlock = 4 << 20;

}  // namespace

std::string GetLedgerDir(const Env& env, std::string_view profile) {
  auto home = config::HomeDir(env);
  std::string dir = home && !home->empty() ? *home + "/.kelbar/ledger" : ".kelbar/ledger";
  if (!profile.empty()) dir += "/" + std::string(profile);
  (void)fs::MkdirAll(dir, 0755);  // a failure shows later as a failed open or write
  return dir;
}

std::string ComputeLedgerKey(std::string_view host, std::string_view moduleId,
                             std::string_view root) {
  auto abs = AbsPath(root);
  std::string text;
  // Host "h", module "m" and root "/d" give the text "h|m|/d". Any change to this text changes the
  // key and so the file name, and existing ledgers would no longer be found. A root that AbsPath
  // cannot resolve adds nothing after the last bar.
  text.append(host).append("|").append(moduleId).append("|").append(abs ? *abs : "");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha1(), nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  // Each byte gives two digits, high half first (0xA7 becomes "a7"), so eight bytes fill the 16
  // digits.
  for (unsigned int i = 0; i < len && out.size() < 16; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0xF];
  }
  return out;
}

Status CheckLedgerKey(std::string_view key) {
  // The explicit length 3 keeps the NUL in the set; taken as a C string, the set would end before
  // it.
  if (key == "." || key == ".." ||
      key.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return kelbar::Fail("ledgerKey " + Quote(key) +
                        " 不能用作台账文件名（不能是 \".\" 或 \"..\"，也不能含有 \"/\"、\"\\\" "
                        "或空字符）");
  }
  return {};
}

Ledger NewLedger(const std::string& key, const Env& env, std::string_view profile) {
  Ledger l;
  l.key_ = key;
  l.keyStatus_ = CheckLedgerKey(key);
  if (l.keyStatus_) l.file_ = GetLedgerDir(env, profile) + "/" + key + ".jsonl";
  return l;
}

void Ledger::Clear() {
  // The three go together: entries view texts in the arena, and index slots hold positions in
  // entries_.
  entries_.clear();
  index_.clear();
  texts_ = StringArena();
}

uint64_t* Ledger::Slot(std::string_view recordKey, uint64_t hash) {
  return const_cast<uint64_t*>(std::as_const(*this).Slot(recordKey, hash));
}

// Linear probing from the hash's high half: gives the slot of the key or the empty slot where it
// belongs. The size must be a power of two for the mask to work, and one slot must be empty or a
// search for an absent key would not end. With 1024 slots a high half of 1027 starts at position
// 3.
const uint64_t* Ledger::Slot(std::string_view recordKey, uint64_t hash) const {
  const uint64_t high = hash >> 32;
  const size_t mask = index_.size() - 1;
  for (size_t pos = high & mask;; pos = (pos + 1) & mask) {
    const uint64_t slot = index_[pos];
    if (slot == 0) return &index_[pos];
    // The stored hash half spares most text comparisons, but different keys can share it, so the
    // key itself decides. The low half is the entry index plus one.
    if ((slot >> 32) == high && entries_[(slot & 0xFFFFFFFFu) - 1].key == recordKey) {
      return &index_[pos];
    }
  }
}

// Moves slots by their stored hash half, without reading any key; they stand for distinct keys, so
// the first free place will do. Pointers from Slot are invalid afterwards.
void Ledger::GrowIndex() {
  auto old = std::move(index_);
  index_.assign(old.empty() ? 1024 : old.size() * 2, 0);
  const size_t mask = index_.size() - 1;
  for (uint64_t slot : old) {
    if (slot == 0) continue;
    size_t pos = (slot >> 32) & mask;
    while (index_[pos] != 0) pos = (pos + 1) & mask;
    index_[pos] = slot;
  }
}

void Ledger::Put(const LedgerEntry& e) {
  // Growth must come before Slot, whose pointer it would invalidate. In a table of 1024 the 512th
  // entry still fits, while the 513th needs 1026 and doubles it. The first Put creates the table
  // here.
  if ((entries_.size() + 1) * 2 > index_.size()) GrowIndex();
  const uint64_t hash = std::hash<std::string_view>{}(e.key);
  uint64_t* slot = Slot(e.key, hash);
  if (*slot != 0) {
    // A known key keeps its place and key text. The other four texts are all replaced, so an old
    // error disappears when the new record has none.
    LedgerEntry& cur = entries_[(*slot & 0xFFFFFFFFu) - 1];
    cur.ts = texts_.Replace(cur.ts, e.ts);
    cur.state = texts_.Replace(cur.state, e.state);
    cur.data = texts_.Replace(cur.data, e.data);
    cur.error = texts_.Replace(cur.error, e.error);
    return;
  }
  // The entry is added before the slot is written, so size() is already its index plus one: the
  // first entry stores 1, leaving 0 to mean empty.
  entries_.push_back(LedgerEntry{texts_.Store(e.ts), texts_.Store(e.key), texts_.Store(e.state),
                                 texts_.Store(e.data), texts_.Store(e.error)});
  *slot = (hash >> 32) << 32 | entries_.size();
}

Status Ledger::Load() {
  if (!keyStatus_) return keyStatus_;
  Clear();
  // Non-blocking, so that opening a FIFO does not wait for a writer.
  UniqueFd fd(open(file_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  auto failed = [&](std::string error) {
    Clear();
    loadState_ = LoadState::Failed;
    loadError_ = std::move(error);
    return kelbar::Fail(loadError_);
  };
  if (!fd) {
    if (errno == ENOENT) {
      loadState_ = LoadState::Missing;
      return {};
    }
    return failed(fs::SysError("open", file_, errno));
  }
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return failed(fs::SysError("stat", file_, errno));
  if (S_ISDIR(st.st_mode)) return failed(fs::SysError("read", file_, EISDIR));
  if (!S_ISREG(st.st_mode)) return failed("read " + file_ + ": not a regular file");
  // A file that reports no size (one of /proc, say) is read up to the limit
  // of local inputs.
  const size_t bound = st.st_size > 0 ? static_cast<size_t>(st.st_size) : fs::kInputFileLimit;
  // Most keys have a begin and an outcome line of some 130 bytes each.
  if (st.st_size > 0) entries_.reserve(static_cast<size_t>(st.st_size) / 256);
  size_t total = 0;
  // One buffer, reused block after block; it only grows for a line longer
  // than a block.
  size_t cap = 2 * kReadBlock;
  std::unique_ptr<char, FreeDeleter> buf(static_cast<char*>(BigAlloc(cap)));
  size_t filled = 0;
  LedgerEntry entry;
  std::string scratch;
  auto take = [&](std::string_view line) {
    line = text::Trim(line);
    if (line.empty() || !DecodeLedgerLine(line, entry, scratch) || entry.key.empty()) return;
    Put(entry);
  };
  for (;;) {
    if (cap - filled < kReadBlock) {
      cap *= 2;
      std::unique_ptr<char, FreeDeleter> bigger(static_cast<char*>(BigAlloc(cap)));
      std::memcpy(bigger.get(), buf.get(), filled);
      buf = std::move(bigger);
    }
    if (total >= bound) break;
    ssize_t n = read(fd.get(), buf.get() + filled, std::min(kReadBlock, bound - total));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(fs::SysError("read", file_, errno));
    if (n == 0) break;
    filled += static_cast<size_t>(n);
    total += static_cast<size_t>(n);
    // Hand over every complete line; keep the unfinished tail for the next
    // block.
    const char* data = buf.get();
    size_t start = 0;
    while (const void* nl = std::memchr(data + start, '\n', filled - start)) {
      size_t end = static_cast<const char*>(nl) - data;
      take(std::string_view(data + start, end - start));
      start = end + 1;
    }
    std::memmove(buf.get(), data + start, filled - start);
    filled -= start;
    // No record is that long: a file without line feeds (zeros, a sparse
    // file) is not read into memory whole.
    if (filled > fs::kInputFileLimit)
      return failed("read " + file_ + ": a line longer than 64 MiB");
  }
  fd.reset();
  if (filled > 0) take(std::string_view(buf.get(), filled));  // a last line without line feed
  loadState_ = LoadState::Loaded;
  return {};
}

Status Ledger::Lock() {
  if (!keyStatus_) return keyStatus_;
  busy_ = false;
  // The lock is the ledger file's own. Compaction replaces that file, so a
  // lock won on the file it replaced counts for nothing: the lock is taken
  // again on what the name now holds.
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Read-only and non-blocking: whatever the name holds (a directory or a
    // FIFO is refused by Load afterwards, with its own error).
    UniqueFd fd(open(file_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd && errno == ENOENT) {
      fd.reset(open(file_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
      if (!fd && errno == EEXIST) continue;
    }
    if (!fd) return kelbar::Fail(fs::SysError("open", file_, errno));
    int rc;
    do {
      rc = flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      busy_ = errno == EWOULDBLOCK;
      return kelbar::Fail(fs::SysError("lock", file_, errno));
    }
    struct stat held {
    }, named{};
    if (fstat(fd.get(), &held) != 0) return kelbar::Fail(fs::SysError("stat", file_, errno));
    if (stat(file_.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino) {
      lock_ = std::move(fd);
      return {};
    }
  }
  return kelbar::Fail("lock " + file_ + ": the file keeps being replaced");
}

Status Ledger::Append(std::string_view recordKey, std::string_view state, const Json& data,
                      std::string_view error) {
  if (!keyStatus_) return keyStatus_;
  const std::string ts = NowRfc3339();
  std::string dataText;
  std::string line;
  Status encoded;
  try {
    if (data.is_object() && !data.empty()) dataText = jsonfmt::Compact(data);
    line = EncodeLedgerLine(ts, recordKey, state, data, error);
  } catch (const std::exception& ex) {
    // Held back rather than returned at once, so that the record still reaches memory below.
    encoded = kelbar::Fail(std::string("encode ledger record: ") + ex.what());
  }
  // Memory comes first: Get and Stats see this record even when encoding or writing it fails.
  Put(LedgerEntry{ts, recordKey, state, dataText, error});
  if (!encoded) return encoded;

  // Read access only for the look at the last byte below.
  UniqueFd fd(open(file_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (!fd) return kelbar::Fail(fs::SysError("open", file_, errno));
  // A torn last line (a crash during an earlier write, a full disk) must not
  // swallow this record: start on a fresh line. It still goes out in one write.
  struct stat st {};
  if (fstat(fd.get(), &st) == 0 && st.st_size > 0) {
    // Starting from a line feed means that a failed pread adds nothing to the line.
    char last = '\n';
    if (pread(fd.get(), &last, 1, st.st_size - 1) == 1 && last != '\n')
      line.insert(line.begin(), '\n');
  }
  ssize_t n;
  do {
    n = write(fd.get(), line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return kelbar::Fail(fs::SysError("write", file_, errno));
  // The rest is not sent in a second write, which could land behind another run's line. The next
  // Append finds the fragment and starts on a fresh line.
  if (static_cast<size_t>(n) != line.size()) {
    return kelbar::Fail("write " + file_ + ": short write");
  }
  // Where the file system reports a lost write only at close.
  if (int err = fd.Close(); err != 0) return kelbar::Fail(fs::SysError("close", file_, err));
  return {};
}

const LedgerEntry* Ledger::Get(std::string_view recordKey) const {
  // Slot cannot work on an empty table: its mask would wrap around. The pointer returned below
  // holds only until entries_ changes, as Append may move the vector.
  if (index_.empty()) return nullptr;
  const uint64_t* slot = Slot(recordKey, std::hash<std::string_view>{}(recordKey));
  return *slot == 0 ? nullptr : &entries_[(*slot & 0xFFFFFFFFu) - 1];
}

LedgerStats Ledger::Stats() const {
  LedgerStats s;
  for (const auto& e : entries_) {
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
  // Append does not set loadState_, so a ledger that has only been appended to is still read from
  // its file first.
  if (loadState_ == LoadState::NotLoaded) {
    auto st = Load();
    (void)st;  // recorded in loadState_
  }
  if (loadState_ == LoadState::Failed) {
    return kelbar::Fail("台账文件无法读取，未做压缩（原文件保持不变）: " + loadError_);
  }
  // Sorting pointers leaves entries_ in first-seen order, on which the index positions depend.
  std::vector<const LedgerEntry*> kept;
  kept.reserve(entries_.size());
  for (const auto& e : entries_) {
    if (e.state != kStateBegin) kept.push_back(&e);
  }
  std::sort(kept.begin(), kept.end(),
            [](const LedgerEntry* a, const LedgerEntry* b) { return a->key < b->key; });
  std::string content;
  try {
    for (const LedgerEntry* e : kept) {
      // Everything is encoded before the file is touched, so a record that cannot be encoded
      // leaves the old file as it was.
      if (!EncodeLedgerLine(*e, content)) {
        return kelbar::Fail("encode ledger record " + std::string(e->key) + ": invalid data");
      }
    }
  } catch (const std::exception& ex) {
    return kelbar::Fail(std::string("encode ledger record: ") + ex.what());
  }
  auto st = fs::WriteFileAtomic(file_, content, 0644);
  if (!st) return std::unexpected(st.error());
  // Both numbers count keys, not lines: five keys, two of them at "begin", give 5 and 3.
  return CompactResult{entries_.size(), kept.size()};
}

}  // namespace kelbar::importer
