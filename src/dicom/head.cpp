/*
 * Walks the elements of the meta group in a byte buffer, checking each header and length against
 * the end of the buffer before using it. CheckFile reads a bounded prefix of the file and passes
 * it to CheckHead, which compares the UID found by MediaStorageSopInstanceUid. The walk goes on
 * after the UID is found, so a group cut off later still fails.
 */
#include "dicom/head.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "util/unique_fd.h"

namespace kelbar::dicom {
namespace {

constexpr size_t kPreamble = 128;

// Low byte first: 02 00 reads as 0x0002. The casts keep bytes from 0x80 up from being
// sign-extended. The caller ensures that at + 1 lies inside b.
std::uint16_t U16(std::string_view b, size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}

std::uint32_t U32(std::string_view b, size_t at) {
  return static_cast<std::uint32_t>(U16(b, at)) | static_cast<std::uint32_t>(U16(b, at + 2)) << 16;
}

// Value representations whose length takes four bytes after two reserved
// ones in explicit little endian, which the meta group always uses.
bool LongLength(std::string_view vr) {
  for (const char* v :
       {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"}) {
    if (vr == v) return true;
  }
  return false;
}

}  // namespace

Result<std::string> MediaStorageSopInstanceUid(std::string_view head) {
  if (head.size() < kPreamble + 4 || head.substr(kPreamble, 4) != "DICM") {
    return Fail("不是 DICOM 文件 (缺少 DICM 标记)");
  }
  const std::string truncated = "DICOM 文件元信息 (0002 组) 不完整";
  std::optional<std::string> uid;
  size_t at = kPreamble + 4;
  // The group ends at the first element with another group number or where the data runs out; the
  // checks after the loop tell a clean end from a cut one.
  while (at + 2 <= head.size() && U16(head, at) == 0x0002) {
    // Eight bytes are the shortest header: tag 4, value representation 2, length 2. A 26-byte UI
    // value at 132 thus starts at 140, and the next element at 166.
    if (at + 8 > head.size()) return Fail(truncated);
    std::uint16_t element = U16(head, at + 2);
    std::string_view vr = head.substr(at + 4, 2);
    if (!std::isupper(static_cast<unsigned char>(vr[0])) ||
        !std::isupper(static_cast<unsigned char>(vr[1]))) {
      return Fail(truncated);
    }
    std::uint64_t length = 0;
    size_t value = 0;
    if (LongLength(vr)) {
      if (at + 12 > head.size()) return Fail(truncated);
      length = U32(head, at + 8);
      value = at + 12;
    } else {
      length = U16(head, at + 6);
      value = at + 8;
    }
    // The header checks guarantee value <= head.size(), so the subtraction cannot wrap, and no sum
    // with an untested length is formed.
    if (length > head.size() - value) return Fail(truncated);
    if (element == 0x0003) {
      std::string_view v = head.substr(value, static_cast<size_t>(length));
      while (!v.empty() && (v.back() == '\0' || v.back() == ' ')) v.remove_suffix(1);
      uid = std::string(v);
    }
    at = value + static_cast<size_t>(length);
  }
  // Fails when exactly one byte is left, too few for a group number. Ending right at the end of
  // the buffer is accepted.
  if (at + 2 > head.size() && at != head.size()) return Fail(truncated);
  if (!uid || uid->empty()) return Fail("DICOM 文件缺少 MediaStorageSOPInstanceUID (0002,0003)");
  return *uid;
}

Status CheckHead(std::string_view head, std::string_view expectedSopInstanceUid) {
  auto uid = MediaStorageSopInstanceUid(head);
  if (!uid) return std::unexpected(uid.error());
  if (!expectedSopInstanceUid.empty() && *uid != expectedSopInstanceUid) {
    return Fail("SOP Instance UID 不符: 期望 " + std::string(expectedSopInstanceUid) + ", 实际 " +
                *uid);
  }
  return {};
}

Status CheckFile(const std::string& path, std::string_view expectedSopInstanceUid) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Fail("读取 " + path + " 失败: " + std::strerror(errno));
  std::string head(kHeadBytes, '\0');
  size_t got = 0;
  // pread may return less than asked, so reading repeats until the buffer is full or the file
  // ends.
  while (got < head.size()) {
    ssize_t n = ::pread(fd.get(), head.data() + got, head.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail("读取 " + path + " 失败: " + std::strerror(errno));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  // Without the cut, the zero fill of a short file would read as group 0x0000 and make a truncated
  // meta group look complete.
  head.resize(got);
  return CheckHead(head, expectedSopInstanceUid);
}

}  // namespace kelbar::dicom
