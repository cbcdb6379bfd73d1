// DICOM Part-10 files written from scratch: 128-byte preamble, "DICM", the
// file meta group in explicit VR little endian, then a Secondary Capture
// dataset in the same transfer syntax with a small 16-bit greyscale image.
#pragma once

#include <string>

namespace kelbar::sandbox {

struct DicomInstance {
  std::string patientName, patientId, birthDate, sex;  // birthDate YYYY-MM-DD
  std::string studyUid, seriesUid, sopUid;
  std::string studyDate, studyDescription, seriesDescription, accession, modality;
  int seriesNumber = 1, instanceNumber = 1;
};

inline constexpr const char* kSecondaryCaptureClass = "1.2.840.10008.5.1.4.1.1.7";
inline constexpr const char* kExplicitVrLittleEndian = "1.2.840.10008.1.2.1";
inline constexpr int kDicomRows = 64;
inline constexpr int kDicomColumns = 64;

std::string WriteDicom(const DicomInstance& inst);

}  // namespace kelbar::sandbox
