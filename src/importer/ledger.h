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

#include "importer/ledger_line.h"
#include "util/env.h"
#include "util/result.h"

namespace kelbar::importer {

inline constexpr const char* kStateBegin = "begin";
inline constexpr const char* kStateOk = "ok";
inline constexpr const char* kStateFail = "fail";

// ~/.kelbar/ledger (never the configuration-directory override), created with
// missing parents on every call. Without a home directory: ".kelbar/ledger".
std::string GetLedgerDir(const Env& env = SystemEnv());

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

class Ledger {
 public:
  using EntryMap = std::unordered_map<std::string, LedgerEntry>;

  const std::string& key() const { return key_; }
  const std::string& file() const { return file_; }
  const EntryMap& entries() const { return entries_; }

  // Reads the file into the entries: the last line for a key wins; blank,
  // undecodable and empty-key lines are skipped. A missing file is an empty
  // ledger; any other read error is returned and nothing is loaded.
  Status Load();

  // Stamps, stores (before writing) and appends one record.
  Status Append(const std::string& recordKey, std::string_view state, const nlohmann::json& data,
                std::string_view error);
  Status Begin(const std::string& recordKey, const nlohmann::json& data) {
    return Append(recordKey, kStateBegin, data, {});
  }
  Status Ok(const std::string& recordKey, const nlohmann::json& data) {
    return Append(recordKey, kStateOk, data, {});
  }
  Status Fail(const std::string& recordKey, const nlohmann::json& data, std::string_view error) {
    return Append(recordKey, kStateFail, data, error);
  }

  const LedgerEntry* Get(const std::string& recordKey) const;
  LedgerStats Stats() const;

  // Rewrites the file with every entry whose state is not "begin". Refuses
  // when the file exists but could not be read, since the entries would then
  // not stand for its records. The entries in memory are not changed.
  Result<CompactResult> Compact();

 private:
  friend Ledger NewLedger(const std::string& key, const Env& env);
  enum class LoadState { NotLoaded, Missing, Loaded, Failed };

  std::string key_;
  std::string file_;
  EntryMap entries_;
  LoadState loadState_ = LoadState::NotLoaded;
  std::string loadError_;
  Status keyStatus_;
};

// Key as given; file = ledger directory + "/" + key + ".jsonl". Does not read
// the file. A key refused by CheckLedgerKey gives a ledger whose every
// operation fails with that refusal.
Ledger NewLedger(const std::string& key, const Env& env = SystemEnv());

}  // namespace kelbar::importer
