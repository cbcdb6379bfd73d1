// JSON forms of the records, and the filters shared with the Markdown views.
#include "formats/views.h"
#include "strfmt.h"

namespace kelbar::sandbox {

// Text comparison, which sorts like the calendar for YYYY-MM-DD. The date is cut to the length of
// end so that a shorter bound covers its whole period: with end "2024-03", "2024-03-31" is cut to
// "2024-03" and passes. start needs no cut, as "2024-03-01" already sorts after "2024-03". Both
// bounds are inclusive. An empty date fails a set start but passes when only end is set.
bool ViewFilter::InRange(const std::string& date) const {
  return (start.empty() || date >= start) && (end.empty() || date.substr(0, end.size()) <= end);
}

std::string DicomUrl(const std::string& base, const Study& st, const Series& se,
                     const std::string& sop) {
  // base has to come without a trailing slash, as the pattern adds one. The JSON and Markdown
  // views share this function, so a link reads the same in both.
  return Fmt("{}/storage/pacs/{}/{}/{}.dcm", base, st.uid, se.uid, sop);
}

std::string SlideUrl(const std::string& base, const Slide& s) {
  return Fmt("{}/storage/wsi/{}/{}", base, s.id, s.fileName);
}

std::string ExamDocumentType(const Examination& e) {
  // LAB is tested first, so a LAB exam gets 0401 whatever its typeCode; among the others US gets
  // 0302 and the rest 0301.
  if (e.categoryCode == "LAB") return "0401";
  return e.typeCode == "US" ? "0302" : "0301";
}

std::vector<const Examination*> SelectExams(const Patient& p, const ViewFilter& f) {
  std::vector<const Examination*> out;
  for (const auto& e : p.exams) {
    // The filters tested here must all match. documentType is held against the code derived from
    // category and type, so "0302" picks the US exams outside LAB. modality is not consulted for
    // exams.
    if ((f.category.empty() || e.categoryCode == f.category) &&
        (f.documentType.empty() || ExamDocumentType(e) == f.documentType) &&
        (f.examType.empty() || e.typeCode == f.examType) && f.InRange(e.date)) {
      out.push_back(&e);
    }
  }
  return out;
}

std::vector<const Study*> SelectStudies(const Patient& p, const ViewFilter& f) {
  std::vector<const Study*> out;
  for (const auto& st : p.studies) {
    if ((f.modality.empty() || st.modality == f.modality) && f.InRange(st.date)) out.push_back(&st);
  }
  return out;
}

std::vector<const CdaDocument*> SelectDocuments(const Patient& p, const ViewFilter& f) {
  std::vector<const CdaDocument*> out;
  for (const auto& d : p.documents) {
    // Here documentType is compared with the code stored in the document, not with a derived one
    // as for exams.
    if ((f.category.empty() || d.categoryCode == f.category) &&
        (f.documentType.empty() || d.typeCode == f.documentType) && f.InRange(d.date)) {
      out.push_back(&d);
    }
  }
  return out;
}

Json PatientRecord(const Patient& p, const std::string& moduleId) {
  return {{"patientIndex", p.index},          {"patientsName", p.name},
          {"patientsID", p.recordNo},         {"patientsSex", p.sex},
          {"patientsBirthDate", p.birthDate}, {"diagnosis", p.diagnosis},
          {"admissionDate", p.admissionDate}, {"moduleId", moduleId}};
}

Json EFormsJson(const Patient& p, const std::string& business) {
  // Starts as an array so that a patient without matching forms still gives a list, if an empty
  // one.
  Json forms = Json::array();
  for (const auto& f : p.eforms) {
    if (!business.empty() && f.businessCode != business) continue;
    Json fields = Json::array();
    for (const auto& fl : f.fields) fields.push_back({{"label", fl.label}, {"value", fl.value}});
    forms.push_back({{"businessCode", f.businessCode},
                     {"formName", f.name},
                     {"filledAt", f.filledAt},
                     {"fields", std::move(fields)}});
  }
  return {{"patientIndex", p.index}, {"patientsName", p.name}, {"forms", std::move(forms)}};
}

Json ExamJson(const Examination& e, bool items) {
  Json j = {{"examineId", e.id},
            {"examineName", e.typeName},
            {"examineTypeCode", e.typeCode},
            {"mainType", e.mainType},
            {"categoryCode", e.categoryCode},
            {"documentTypeCode", ExamDocumentType(e)},
            {"examineDate", e.date},
            {"department", e.department}};
  // Both keys depend on findings alone: when it is empty, conclusion is left out too.
  if (!e.findings.empty()) {
    j["findings"] = e.findings;
    j["conclusion"] = e.conclusion;
  }
  // items is missing, not empty, when the caller did not ask for it or the exam has none, so
  // readers must test for the key.
  if (items && !e.items.empty()) {
    Json list = Json::array();
    for (const auto& v : e.items) {
      list.push_back({{"itemCode", v.code},
                      {"itemTitle", v.title},
                      {"result", v.value},
                      {"unit", v.unit},
                      {"referenceRange", v.referenceRange},
                      {"abnormalFlag", v.flag}});
    }
    j["items"] = std::move(list);
  }
  return j;
}

Json StudyJson(const Patient& p, const Study& st) {
  // Summed over all series: two series of 3 and 5 images give seriesCount 2 and instanceCount 8.
  size_t instances = 0;
  for (const auto& se : st.series) instances += se.sopUids.size();
  return {{"studyInstanceUid", st.uid},      {"studyDate", st.date},
          {"modality", st.modality},         {"studyDescription", st.description},
          {"bodyPart", st.bodyPart},         {"accessionNumber", st.accession},
          {"seriesCount", st.series.size()}, {"instanceCount", instances},
          {"patientIndex", p.index},         {"patientsName", p.name}};
}

Json SeriesJson(const Series& se, const Study& st, const std::string& base, bool urls) {
  Json j = {{"seriesInstanceUid", se.uid},         {"studyInstanceUid", st.uid},
            {"seriesNumber", se.number},           {"modality", se.modality},
            {"seriesDescription", se.description}, {"bodyPart", se.bodyPart},
            {"instanceCount", se.sopUids.size()},  {"sopInstanceUids", se.sopUids}};
  // The UIDs are in j in any case; urls adds a second list, in the same order, that pairs each
  // with its address.
  if (urls) {
    Json list = Json::array();
    for (const auto& sop : se.sopUids) {
      list.push_back({{"sopInstanceUid", sop}, {"downloadUrl", DicomUrl(base, st, se, sop)}});
    }
    j["downloadUrls"] = std::move(list);
  }
  return j;
}

Json SlideJson(const Patient& p, const Slide& s, const std::string& base) {
  return {{"id", s.id},
          {"patientIndex", p.index},
          {"patientsName", p.name},
          {"body", s.body},
          {"examineName", s.examineName},
          {"examineDate", s.date},
          {"diagnosis", s.diagnosis},
          {"stain", s.stain},
          {"fileName", s.fileName},
          {"svsUrl", SlideUrl(base, s)}};
}

Json DocumentJson(const Patient& p, const CdaDocument& d, bool content, bool ocr) {
  Json j = {{"documentId", d.id},
            {"patientIndex", p.index},
            {"categoryCode", d.categoryCode},
            {"categoryName", d.categoryName},
            {"documentTypeCode", d.typeCode},
            {"documentTypeName", d.typeName},
            {"title", d.title},
            {"documentDate", d.date},
            {"author", d.author}};
  if (content) j["content"] = d.content;
  if (ocr) j["ocrText"] = d.ocrText;
  return j;
}

// details widens three parts: exams gain their items, documents their content, and forms keep
// their fields. Studies and slides are the same either way, and the OCR text is left out in both
// cases.
Json View360Json(const Patient& p, const Module& m, bool details) {
  Json exams = Json::array();
  for (const auto& e : p.exams) exams.push_back(ExamJson(e, details));
  Json studies = Json::array();
  for (const auto& st : p.studies) studies.push_back(StudyJson(p, st));
  Json slides = Json::array();
  // Written out here and not through SlideJson, which needs a base address for svsUrl that this
  // view is not given.
  for (const auto& s : p.slides) {
    slides.push_back({{"id", s.id},
                      {"body", s.body},
                      {"examineName", s.examineName},
                      {"examineDate", s.date},
                      {"diagnosis", s.diagnosis}});
  }
  Json docs = Json::array();
  for (const auto& d : p.documents) docs.push_back(DocumentJson(p, d, details, false));
  // The empty string asks for the forms of every business. EFormsJson has no details switch, so
  // the fields are built first and erased again below.
  Json forms = EFormsJson(p, "")["forms"];
  if (!details) {
    for (auto& f : forms) f.erase("fields");
  }
  return {{"patientIndex", p.index},
          {"moduleId", m.id},
          {"moduleName", m.title},
          {"basicInfo", PatientRecord(p, m.id)},
          {"eforms", std::move(forms)},
          {"examinations", std::move(exams)},
          {"pacsStudies", std::move(studies)},
          {"pathologies", std::move(slides)},
          {"documents", std::move(docs)}};
}

}  // namespace kelbar::sandbox
