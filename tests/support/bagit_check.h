// A small BagIt validator for the tests, written from RFC 8493 alone and
// sharing nothing with the program: the bag declaration, the payload
// directory, every payload and tag manifest (each line a digest and a
// percent-encoded path, each file present with that digest), completeness
// (every payload file in every payload manifest), and the Payload-Oxum of
// bag-info.txt. An empty list means the bag is valid.
#pragma once

#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace kelbar::testing {

namespace bagit_check_detail {

inline std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string Digest(const std::string& bytes, const EVP_MD* md) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &len, md, nullptr);
  std::ostringstream hex;
  for (unsigned i = 0; i < len; ++i) {
    static const char* d = "0123456789abcdef";
    hex << d[out[i] >> 4] << d[out[i] & 15];
  }
  return hex.str();
}

// Section 2.1.3: LF, CR and "%" in a file path are percent-encoded.
inline std::string Decode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      std::string h = s.substr(i + 1, 2);
      if (h == "0A" || h == "0a") {
        out += '\n';
        i += 2;
        continue;
      }
      if (h == "0D" || h == "0d") {
        out += '\r';
        i += 2;
        continue;
      }
      if (h == "25") {
        out += '%';
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out.push_back(cur);
      cur.clear();
    } else {
      cur += text[i];
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

inline const EVP_MD* Algorithm(const std::string& name) {
  if (name == "sha256") return EVP_sha256();
  if (name == "sha512") return EVP_sha512();
  if (name == "sha1") return EVP_sha1();
  if (name == "md5") return EVP_md5();
  return nullptr;
}

// Checks one manifest; the paths it lists.
inline std::set<std::string> CheckManifest(const std::filesystem::path& bag,
                                           const std::string& name, bool payload,
                                           std::vector<std::string>& errors) {
  std::set<std::string> listed;
  const std::string alg = name.substr(name.find('-') + 1, name.size() - name.find('-') - 1 - 4);
  const EVP_MD* md = Algorithm(alg);
  if (md == nullptr) {
    errors.push_back(name + ": unknown algorithm " + alg);
    return listed;
  }
  for (const auto& line : Lines(ReadAll(bag / name))) {
    auto sp = line.find_first_of(" \t");
    if (sp == std::string::npos) {
      errors.push_back(name + ": bad line " + line);
      continue;
    }
    std::string digest = line.substr(0, sp);
    std::string path = Decode(line.substr(line.find_first_not_of(" \t", sp)));
    if (path.find("..") != std::string::npos || path.starts_with("/")) {
      errors.push_back(name + ": path outside the bag " + path);
      continue;
    }
    if (payload != path.starts_with("data/")) {
      errors.push_back(name + ": path in the wrong place " + path);
    }
    if (!std::filesystem::is_regular_file(bag / path)) {
      errors.push_back(name + ": missing " + path);
      continue;
    }
    if (Digest(ReadAll(bag / path), md) != digest) {
      errors.push_back(name + ": digest differs for " + path);
    }
    listed.insert(path);
  }
  return listed;
}

}  // namespace bagit_check_detail

inline std::vector<std::string> ValidateBag(const std::string& dir) {
  namespace fsys = std::filesystem;
  using namespace bagit_check_detail;
  std::vector<std::string> errors;
  const fsys::path bag(dir);
  // 2.1.1: the bag declaration, exactly these two lines.
  auto decl = Lines(ReadAll(bag / "bagit.txt"));
  if (decl.size() != 2 || !decl[0].starts_with("BagIt-Version: ") ||
      decl[1] != "Tag-File-Character-Encoding: UTF-8") {
    errors.push_back("bagit.txt is not a bag declaration");
  }
  // 2.1.2: the payload directory.
  if (!fsys::is_directory(bag / "data")) errors.push_back("no data/ directory");
  // 2.1.3, 2.2.1: payload and tag manifests.
  std::vector<std::set<std::string>> payloadManifests;
  for (const auto& e : fsys::directory_iterator(bag)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("manifest-") && name.ends_with(".txt")) {
      payloadManifests.push_back(CheckManifest(bag, name, true, errors));
    } else if (name.starts_with("tagmanifest-") && name.ends_with(".txt")) {
      CheckManifest(bag, name, false, errors);
    }
  }
  if (payloadManifests.empty()) errors.push_back("no payload manifest");
  // 3: complete: every payload file is in every payload manifest.
  std::set<std::string> payload;
  std::uintmax_t octets = 0;
  if (fsys::is_directory(bag / "data")) {
    for (const auto& e : fsys::recursive_directory_iterator(bag / "data")) {
      if (!e.is_regular_file()) continue;
      payload.insert(fsys::relative(e.path(), bag).generic_string());
      octets += e.file_size();
    }
  }
  for (const auto& listed : payloadManifests) {
    for (const auto& p : payload) {
      if (!listed.contains(p)) errors.push_back("payload file not in a manifest: " + p);
    }
  }
  // 2.2.2: Payload-Oxum, when given.
  for (const auto& line : Lines(ReadAll(bag / "bag-info.txt"))) {
    if (!line.starts_with("Payload-Oxum: ")) continue;
    std::string want = std::to_string(octets) + "." + std::to_string(payload.size());
    if (line.substr(14) != want)
      errors.push_back("Payload-Oxum " + line.substr(14) + " != " + want);
  }
  return errors;
}

}  // namespace kelbar::testing
