// The bulk-transfer patient: one lung-cancer patient with many small CT
// instances, for measuring downloads that run many requests at once. Only
// identifiers are kept here; the DICOM files are written on request.
#include <algorithm>

#include "state/generate.h"
#include "strfmt.h"

namespace kelbar::sandbox::gen {

Patient BulkPatient(std::uint64_t seed, int instances) {
  Patient p;
  p.index = kBulkPatientIndex;
  p.name = "林批量";
  p.sex = "男";
  p.birthDate = "1968-05-12";
  p.recordNo = "ZY90000001";
  p.certificate = Certificate(p.birthDate, 900001, true);
  p.phone = "139****0001";
  p.modules.insert(kBulkModuleId);
  p.diagnosis = "右肺上叶腺癌";
  p.admissionDate = Day(1000);
  p.createdAt = p.admissionDate + " 09:00:00";

  const int perStudy = kBulkSeriesSize * kBulkSeriesPerStudy;
  for (int first = 0, s = 1; first < instances; first += perStudy, ++s) {
    std::string key = Fmt("bulk/{}", s);
    Study st{MakeUid(seed, "study/" + key),
             Day(1000 + s),
             "CT",
             Fmt("胸部CT薄层扫描 {}", s),
             "CHEST",
             Fmt("B{:07}", s),
             {}};
    int inStudy = std::min(perStudy, instances - first);
    for (int done = 0, n = 1; done < inStudy; done += kBulkSeriesSize, ++n) {
      Series se{MakeUid(seed, Fmt("series/{}/{}", key, n)),
                "CT",
                Fmt("薄层 0.625mm 第{}段", n),
                "CHEST",
                n,
                {}};
      int count = std::min(kBulkSeriesSize, inStudy - done);
      se.sopUids.reserve(static_cast<size_t>(count));
      for (int i = 1; i <= count; ++i) {
        se.sopUids.push_back(MakeUid(seed, Fmt("sop/{}/{}/{}", key, n, i)));
      }
      st.series.push_back(std::move(se));
    }
    p.studies.push_back(std::move(st));
  }
  return p;
}

}  // namespace kelbar::sandbox::gen
