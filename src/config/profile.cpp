/*
 * Maps profile names to configuration files, records which profile is the chosen default, and
 * decides which one a run uses. The default profile is config.json in the directory itself; named
 * ones are files in a subdirectory, and a one-line text file holds the chosen name. ChooseProfile
 * asks the option, then the environment, then that file. ProfileStore and WriteChosenProfile use
 * the same lock path, so one lock covers the whole directory.
 */
#include "config/profile.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "util/atomic_file.h"
#include "util/fs.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace kelbar::config {

namespace {

constexpr const char* kChosenFile = "default-profile";
constexpr const char* kProfilesDir = "profiles";
constexpr const char* kSuffix = ".json";
// A name and its line feed; a longer file is no choice of ours.
constexpr std::size_t kChosenLimit = 256;

bool IsDefault(std::string_view name) { return name.empty() || name == kDefaultProfile; }

}  // namespace

bool ValidProfileName(std::string_view name) {
  // "." and ".." consist of allowed characters and need their own test. A slash is not allowed, so
  // a valid name is a single path component.
  if (name.empty() || name.size() > 64 || name == "." || name == "..") return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
  });
}

std::string InvalidProfileText(std::string_view name) {
  return "无效的 profile 名称: \"" + utf8::TerminalSafe(name) +
         "\"（应为 1–64 个字符: a-z 0-9 . _ -）";
}

// Expects a name ValidProfileName accepts, or the default; it is joined into the path as it
// stands.
std::string ProfilePath(const std::string& dir, std::string_view name) {
  if (IsDefault(name)) return dir + "/config.json";
  return dir + "/" + kProfilesDir + "/" + std::string(name) + kSuffix;
}

Store ProfileStore(const std::string& dir, std::string_view name) {
  return Store(ProfilePath(dir, name), dir + "/config.lock");
}

Result<std::string> ReadChosenProfile(const std::string& dir) {
  const std::string path = dir + "/" + kChosenFile;
  struct stat st;
  // lstat does not follow links, so a symbolic link is refused below as not a regular file.
  if (lstat(path.c_str(), &st) != 0) {
    // No file means no choice, reported as an empty name.
    if (errno == ENOENT) return std::string();
    return Fail(fs::SysError("stat", path, errno, fs::Wording::kAsIs));
  }
  if (!S_ISREG(st.st_mode)) return Fail(path + " 不是普通文件");
  auto text = fs::ReadFileUpTo(path, kChosenLimit);
  if (!text) return std::unexpected(text.error());
  std::string name = *text;
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
  if (IsDefault(name)) return std::string();
  if (!ValidProfileName(name)) return Fail(path + ": " + InvalidProfileText(name));
  return name;
}

Status WriteChosenProfile(const std::string& dir, std::string_view name) {
  const std::string path = dir + "/" + kChosenFile;
  return WithLock(dir + "/config.lock", std::chrono::milliseconds(10000), [&]() -> Status {
    // The default is stored as the absence of the file, matching ReadChosenProfile; a file already
    // gone counts as success.
    if (IsDefault(name)) {
      if (unlink(path.c_str()) != 0 && errno != ENOENT)
        return Fail(fs::SysError("remove", path, errno, fs::Wording::kAsIs));
      return {};
    }
    fs::AtomicFileOptions options;
    options.mode = 0600;
    options.exactMode = true;
    options.wording = fs::Wording::kAsIs;
    return fs::WriteFileAtomic(path, std::string(name) + "\n", options);
  });
}

Result<ProfileChoice> ChooseProfile(bool optionGiven, const std::string& option, const Env& env,
                                    const std::string& dir) {
  ProfileChoice choice;
  std::string name;
  // Tested by flag, not by content: an option given as "" still outranks KEL_PROFILE, whereas an
  // empty KEL_PROFILE counts as unset.
  if (optionGiven) {
    name = option;
    choice.from = ProfileFrom::kOption;
  } else if (std::string fromEnv = env.Get("KEL_PROFILE"); !fromEnv.empty()) {
    name = fromEnv;
    choice.from = ProfileFrom::kEnvironment;
  } else {
    // The chosen default is read only when neither names a profile.
    if (dir.empty()) return choice;
    auto chosen = ReadChosenProfile(dir);
    if (!chosen) return std::unexpected(chosen.error());
    if (chosen->empty()) return choice;
    choice.name = *chosen;
    choice.from = ProfileFrom::kChosen;
    return choice;
  }
  // choice.from still tells who asked for the default; just the name is left untouched.
  if (name == kDefaultProfile) return choice;
  if (!ValidProfileName(name)) return Fail(InvalidProfileText(name));
  choice.name = name;
  return choice;
}

bool ProfileExists(const std::string& dir, std::string_view name) {
  if (IsDefault(name)) return true;
  struct stat st;
  // stat follows links, so a link to a regular file counts as a profile.
  return stat(ProfilePath(dir, name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<std::string> NamedProfiles(const std::string& dir) {
  std::vector<std::string> names;
  const std::string profiles = dir + "/" + kProfilesDir;
  DIR* d = opendir(profiles.c_str());
  // A directory that cannot be opened, such as one not yet created, gives an empty list, not an
  // error.
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) {
    std::string_view file = e->d_name;
    if (!file.ends_with(kSuffix)) continue;
    std::string_view name = file.substr(0, file.size() - std::string_view(kSuffix).size());
    // "work.json" gives "work", and ".json" gives an empty name, which is invalid. A file named
    // after the default is skipped because ProfilePath maps that name to config.json.
    if (!ValidProfileName(name) || name == kDefaultProfile) continue;
    if (ProfileExists(dir, name)) names.emplace_back(name);
  }
  closedir(d);
  // readdir promises no order, so sorting makes the list stable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace kelbar::config
