// The import ledger: a local, append-only record of what a batch import has
// done on the server, one file per import source (server, module, root).
//
// Records are appended one write per record to a file opened in append mode,
// so concurrent runs never interleave inside a line and a killed run leaves
// at most a torn last line, which loading skips. Compaction goes through a
// temporary file and a rename, so the ledger is always either the old file
// or the new one.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>

#include "importer/big_alloc.h"
#include "importer/ledger_line.h"
#include "importer/string_arena.h"
#include "util/env.h"
#include "util/result.h"
#include "util/unique_fd.h"

namespace kelbar::importer {

inline constexpr const char* kStateBegin = "begin";
inline constexpr const char* kStateOk = "ok";
inline constexpr const char* kStateFail = "fail";

// ~/.kelbar/ledger (never the configuration-directory override), created with
// missing parents on every call. Without a home directory: ".kelbar/ledger".
// A named profile's ledgers are in ledger/PROFILE (profile empty: the
// default profile's, ledger itself), so two platforms never share records.
std::string GetLedgerDir(const Env& env = SystemEnv(), std::string_view profile = {});

// First 16 hex digits of SHA-1("host|moduleId|absolute clean root").
std::string ComputeLedgerKey(std::string_view host, std::string_view moduleId,
                             std::string_view root);

// The key becomes a file name in the ledger directory; a key that could name
// anything else ("." or "..", or one holding "/", "\" or NUL) is refused.
Status CheckLedgerKey(std::string_view key);

struct LedgerStats {
  size_t ok = 0;
  size_t fail = 0;
  size_t unknown = 0;  // any other state, begin included
};

struct CompactResult {
  size_t before = 0;
  size_t after = 0;
};

// The entries live in one vector in the order their keys were first seen,
// their texts in an arena, and a flat open-addressing index maps each record
// key to its entry, so loading a large ledger costs little more than reading
// it.
class Ledger {
 public:
  const std::string& key() const { return key_; }
  const std::string& file() const { return file_; }
  // The latest record of each key, one per key.
  using EntryList = std::vector<LedgerEntry, BigAllocator<LedgerEntry>>;
  const EntryList& entries() const { return entries_; }

  // Reads the file into the entries: the last line for a key wins; blank,
  // undecodable and empty-key lines are skipped. A missing file is an empty
  // ledger; any other read error is returned and nothing is loaded. Only a
  // regular file is read (a FIFO or a device is refused without waiting on
  // it), and no further than the size it had when opened, so a ledger that
  // grows while it is read cannot hold the reader.
  Status Load();

  // Takes the ledger's lock (on its file, created empty when missing) for as
  // long as this ledger lives. One run at a time holds it; the kernel
  // releases it when the process ends, however it ends. Fails at once,
  // without waiting, when another holder has it (Busy() then tells so).
  Status Lock();
  bool Busy() const { return busy_; }

  // Stamps, stores (before writing) and appends one record.
  Status Append(std::string_view recordKey, std::string_view state, const nlohmann::json& data,
                std::string_view error);
  Status Begin(std::string_view recordKey, const nlohmann::json& data) {
    return Append(recordKey, kStateBegin, data, {});
  }
  Status Ok(std::string_view recordKey, const nlohmann::json& data) {
    return Append(recordKey, kStateOk, data, {});
  }
  Status Fail(std::string_view recordKey, const nlohmann::json& data, std::string_view error) {
    return Append(recordKey, kStateFail, data, error);
  }

  const LedgerEntry* Get(std::string_view recordKey) const;
  LedgerStats Stats() const;

  // Rewrites the file with every entry whose state is not "begin". Refuses
  // when the file exists but could not be read, since the entries would then
  // not stand for its records. The entries in memory are not changed.
  Result<CompactResult> Compact();

 private:
  friend Ledger NewLedger(const std::string& key, const Env& env, std::string_view profile);
  enum class LoadState { NotLoaded, Missing, Loaded, Failed };

  void Clear();
  // Stores e (whose texts may be anybody's) as the entry of its key.
  void Put(const LedgerEntry& e);
  uint64_t* Slot(std::string_view recordKey, uint64_t hash);
  const uint64_t* Slot(std::string_view recordKey, uint64_t hash) const;
  void GrowIndex();

  std::string key_;
  std::string file_;
  EntryList entries_;
  // Slots hold (hash high bits << 32 | entry index + 1); 0 is empty.
  std::vector<uint64_t, BigAllocator<uint64_t>> index_;
  StringArena texts_;
  LoadState loadState_ = LoadState::NotLoaded;
  std::string loadError_;
  Status keyStatus_;
  UniqueFd lock_;
  bool busy_ = false;
};

// Key as given; file = ledger directory + "/" + key + ".jsonl". Does not read
// the file. A key refused by CheckLedgerKey gives a ledger whose every
// operation fails with that refusal.
Ledger NewLedger(const std::string& key, const Env& env = SystemEnv(),
                 std::string_view profile = {});

}  // namespace kelbar::importer
