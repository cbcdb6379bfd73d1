// The DICOM file of one generated instance, as every route that serves one
// writes it.
#pragma once

#include <string>

#include "state/store.h"

namespace kelbar::sandbox {

std::string DicomFileOf(const SopRef& ref, const std::string& sopUid);

}  // namespace kelbar::sandbox
