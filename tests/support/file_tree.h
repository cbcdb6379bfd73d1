// The regular files below a directory, relative to it, with their contents;
// the files a process is writing there.
#pragma once

#include <sys/types.h>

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

// The files process pid (0: this one) holds open below dir that are still
// being written: temporary files under a partial name, and files without a
// name yet (O_TMPFILE, which /proc shows as "<dir>/#<inode> (deleted)").
inline int FilesBeingWritten(const std::string& dir, pid_t pid = 0) {
  namespace fsys = std::filesystem;
  std::error_code ec;
  const std::string root = fsys::weakly_canonical(dir, ec).string() + "/";
  const fsys::path fds =
      "/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) + "/fd";
  int n = 0;
  for (const auto& e : fsys::directory_iterator(fds, ec)) {
    const std::string target = fsys::read_symlink(e.path(), ec).string();
    if (ec || !target.starts_with(root)) continue;
    const std::string name = target.substr(target.rfind('/') + 1);
    n += name.ends_with(".part") || (name.starts_with("#") && name.ends_with(" (deleted)"));
  }
  return n;
}

}  // namespace kelbar::testing
