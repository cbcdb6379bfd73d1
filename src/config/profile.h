// Named profiles: several servers and their credentials side by side in one
// configuration directory. The default profile is config.json; a named one
// is profiles/NAME.json, of the same form and kept by a Store of its own
// under the same lock (config.lock). Which profile a run uses is chosen
// once, before the run reads or sends anything: --profile, else
// KEL_PROFILE, else the default chosen with `config use` (the file
// default-profile), else the default profile.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/store.h"
#include "util/env.h"
#include "util/result.h"

namespace kelbar::config {

// The name that stands for config.json wherever a profile is named.
inline constexpr std::string_view kDefaultProfile = "default";

// 1 to 64 characters of a-z, 0-9, ".", "_" and "-", and neither "." nor
// "..": a name that is a file name in profiles/ and ledger/ and nothing else.
bool ValidProfileName(std::string_view name);
// "无效的 profile 名称: X（应为 1–64 个字符: a-z 0-9 . _ -）", X made safe to print.
std::string InvalidProfileText(std::string_view name);

// The file of the named profile in the configuration directory dir; the
// default (empty name or "default") is config.json.
std::string ProfilePath(const std::string& dir, std::string_view name);
// Its store, locked by dir/config.lock like the default's.
Store ProfileStore(const std::string& dir, std::string_view name);

// The profile `config use` made the default (empty: the default profile).
// A file that cannot be read or that holds no valid name is the error.
Result<std::string> ReadChosenProfile(const std::string& dir);
// Makes name the default for later runs (empty or "default": config.json
// again), replacing the small file atomically under the store's lock.
Status WriteChosenProfile(const std::string& dir, std::string_view name);

// Where this run's profile came from.
enum class ProfileFrom { kDefault, kOption, kEnvironment, kChosen };

struct ProfileChoice {
  std::string name;  // empty: the default profile
  ProfileFrom from = ProfileFrom::kDefault;
};

// --profile (given: optionGiven, even when empty), else KEL_PROFILE, else
// the chosen default. "default" anywhere means the default profile. An
// invalid name is the error InvalidProfileText, before anything is read.
Result<ProfileChoice> ChooseProfile(bool optionGiven, const std::string& option, const Env& env,
                                    const std::string& dir);

// Whether the named profile's file exists (the default always does).
bool ProfileExists(const std::string& dir, std::string_view name);
// The named profiles in dir/profiles, by name; files whose names are no
// valid profile names are left out.
std::vector<std::string> NamedProfiles(const std::string& dir);

}  // namespace kelbar::config
