// The JSON and Markdown forms of the records, as the platform's views return
// them.
#pragma once

#include <string>
#include <vector>

#include "server/reply.h"
#include "state/model.h"

namespace kelbar::sandbox {

// Filters of the list views; empty members do not filter.
struct ViewFilter {
  // start and end are compared as text, so they need the year-first form of the records' dates, or
  // a leading part of it. Each Select function reads only the members that fit its records:
  // SelectStudies, for one, looks at modality and the dates and ignores the rest.
  std::string category, documentType, examType, modality, start, end;
  bool InRange(const std::string& date) const;
};

std::string DicomUrl(const std::string& base, const Study& st, const Series& se,
                     const std::string& sop);
std::string SlideUrl(const std::string& base, const Slide& s);
std::string ExamDocumentType(const Examination& e);

// The results point into p, in its order, and copy no record, so p must outlive them and its lists
// must not change meanwhile.
std::vector<const Examination*> SelectExams(const Patient& p, const ViewFilter& f);
std::vector<const Study*> SelectStudies(const Patient& p, const ViewFilter& f);
std::vector<const CdaDocument*> SelectDocuments(const Patient& p, const ViewFilter& f);

// JSON forms.
Json PatientRecord(const Patient& p, const std::string& moduleId);
Json View360Json(const Patient& p, const Module& m, bool details);
Json EFormsJson(const Patient& p, const std::string& business);
Json ExamJson(const Examination& e, bool items);
Json StudyJson(const Patient& p, const Study& st);
Json SeriesJson(const Series& se, const Study& st, const std::string& base, bool urls);
Json SlideJson(const Patient& p, const Slide& s, const std::string& base);
// content and ocr each add a key; without them the long texts are left out, key and all.
Json DocumentJson(const Patient& p, const CdaDocument& d, bool content, bool ocr);

// Markdown forms.
std::string View360Markdown(const Patient& p, const Module& m, bool details);
std::string EFormsMarkdown(const Patient& p, const std::string& business);
// Takes exams already selected, so the count in the text is that of the list passed, not of all
// the patient's exams.
std::string ExamsMarkdown(const Patient& p, const std::vector<const Examination*>& exams);
std::string StudiesMarkdown(const Patient& p, const std::vector<const Study*>& studies);
std::string SeriesMarkdown(const Study& st, const std::string& base, bool urls);
std::string DocumentsMarkdown(const Patient& p, const std::vector<const CdaDocument*>& docs,
                              bool ocr);

}  // namespace kelbar::sandbox
