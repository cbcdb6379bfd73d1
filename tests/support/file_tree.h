// The regular files below a directory, relative to it, with their contents.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace kelbar::testing {

inline std::map<std::string, std::string> FileTree(const std::string& dir) {
  namespace fsys = std::filesystem;
  std::map<std::string, std::string> out;
  if (!fsys::exists(dir)) return out;
  for (const auto& e : fsys::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    out[fsys::relative(e.path(), dir).string()] =
        std::string(std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

}  // namespace kelbar::testing
