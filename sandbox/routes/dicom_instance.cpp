/*
 * Flattens the patient, study and series that a SopRef points to into one DicomInstance and
 * returns what WriteDicom makes of it.
 */
#include "routes/dicom_instance.h"

#include "formats/dicom.h"

namespace kelbar::sandbox {

std::string DicomFileOf(const SopRef& ref, const std::string& sopUid) {
  const Patient& p = *ref.patient;
  // The values are positional and must follow the member order of DicomInstance. A patient without
  // a record number is written under the index instead.
  DicomInstance inst{p.name,
                     p.recordNo.empty() ? p.index : p.recordNo,
                     p.birthDate,
                     p.sex,
                     ref.study->uid,
                     ref.series->uid,
                     sopUid,
                     ref.study->date,
                     ref.study->description,
                     ref.series->description,
                     ref.study->accession,
                     ref.study->modality,
                     ref.series->number,
                     ref.instanceNumber};
  return WriteDicom(inst);
}

}  // namespace kelbar::sandbox
