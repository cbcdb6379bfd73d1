// BagIt bags (version 1.0): the tag files around a payload under data/,
// the SHA-256 digests of its files, and the shard tag files
// ("kelbar-shard-I-of-N.sha256") in which each part of a split pull records
// its files until the whole is checked and the bag's own manifests are
// written.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"
#include "util/unique_fd.h"

namespace kelbar::transfer {

inline constexpr const char* kBagitFile = "bagit.txt";
inline constexpr const char* kBagitText =
    "BagIt-Version: 1.0\nTag-File-Character-Encoding: UTF-8\n";
inline constexpr const char* kPayloadManifest = "manifest-sha256.txt";
inline constexpr const char* kTagManifest = "tagmanifest-sha256.txt";
inline constexpr const char* kBagInfo = "bag-info.txt";
inline constexpr const char* kPayloadDir = "data";

// SHA-256 over bytes given piece by piece.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void Reset();
  void Update(const char* data, size_t size);
  // Lowercase hexadecimal; the digest is then reset.
  std::string Hex();

 private:
  EVP_MD_CTX* ctx_;
};

// The SHA-256 of a file's content, read in fixed blocks.
Result<std::string> FileSha256(const std::string& path);

// A payload path as a manifest line names it: "%" as "%25", CR as "%0D",
// LF as "%0A".
std::string EncodeManifestPath(std::string_view path);
std::string DecodeManifestPath(std::string_view path);

// path -> lowercase SHA-256 of a manifest file ("<digest> <path>" lines);
// a later line of the same path wins. Lines that are not a 64-digit
// digest, white space and a path are skipped; a missing file is empty.
// Bounded: lines past 64 KiB and files past maxLines lines fail.
Result<std::map<std::string, std::string>> ReadManifest(const std::string& file,
                                                        size_t maxLines = 20'000'000);

// Lines appended one write each, so a run that is killed leaves whole lines.
class ManifestAppender {
 public:
  // truncate: start the file afresh rather than add to it.
  Status Open(const std::string& file, bool truncate);
  Status Add(std::string_view sha256, std::string_view path);

 private:
  std::string file_;
  UniqueFd fd_;
};

struct BagInfo {
  std::string externalDescription;  // the platform's address
  std::string externalIdentifier;   // the dataset
  std::string baggingDate;          // YYYY-MM-DD
  std::string agent;                // "kelbar <version>"
};

// "YYYY-MM-DD" of a time in UTC.
std::string BagDate(std::int64_t unixSeconds);

// Writes bagit.txt into root (through a temporary file, so that shards
// writing it at once leave it whole).
Status WriteBagDeclaration(const std::string& root);

// Removes manifest-sha256.txt, bag-info.txt and tagmanifest-sha256.txt: a
// bag being changed is not finished until it is checked again.
void MarkBagUnfinished(const std::string& root);

// The entries of a finished payload: path (under root, "data/...") ->
// SHA-256, and the payload's size.
struct Payload {
  std::map<std::string, std::string> files;
  std::int64_t bytes = 0;
};

// Writes manifest-sha256.txt, bag-info.txt (with Payload-Oxum) and
// tagmanifest-sha256.txt (every tag file of root but itself).
Status FinishBag(const std::string& root, const Payload& payload, const BagInfo& info);

// The shard tag files in root ("kelbar-shard-*-of-*.sha256"), by name.
std::vector<std::string> ShardTagFiles(const std::string& root);

}  // namespace kelbar::transfer
