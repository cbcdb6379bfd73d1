// A quick check that a file is the DICOM instance it should be, before it
// is kept: the 128-byte preamble and the "DICM" prefix, a file meta
// information group (0002) that reads to its end, and the media storage SOP
// instance UID (0002,0003) of that group.
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace kelbar::dicom {

// How much of a file the check reads: the preamble and a meta group of any
// size a writer would produce.
inline constexpr size_t kHeadBytes = 64 * 1024;

// The media storage SOP instance UID of a file beginning with head (the
// first kHeadBytes or the whole file, if shorter), trailing padding
// removed. Errors name what is wrong.
Result<std::string> MediaStorageSopInstanceUid(std::string_view head);

// Checks the head of a file against the instance asked for (any instance
// when expectedSopInstanceUid is empty); errors as above, or the two UIDs
// when they differ.
Status CheckHead(std::string_view head, std::string_view expectedSopInstanceUid);

// CheckHead on the file at path.
Status CheckFile(const std::string& path, std::string_view expectedSopInstanceUid);

}  // namespace kelbar::dicom
