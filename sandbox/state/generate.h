// Internal steps of Generate, split by domain.
#pragma once

#include <string>

#include "state/model.h"

namespace kelbar::sandbox::gen {

// "YYYY-MM-DD" for a day counted from 2022-01-01.
std::string Day(int offset);

std::vector<Module> Modules();
std::vector<ExamTypeDef> ExamTypes();
std::vector<CdaCategory> CdaCategories();

// Clinical material of one generated patient, drawn from rng.
void AddExaminations(Rng& rng, const Catalog& cat, const Module& m, int patientNo, Patient& p);
void AddImaging(Rng& rng, std::uint64_t seed, const Module& m, int patientNo, Patient& p);
void AddDocuments(Rng& rng, const Catalog& cat, const Module& m, int patientNo, Patient& p);
void AddForms(Rng& rng, const Module& m, Patient& p);

// A certificate number in the unassigned region 990101 with a valid check
// digit; birth "YYYY-MM-DD".
std::string Certificate(const std::string& birth, int seq, bool male);

// The bulk-transfer patient with its instances, derived from the seed alone.
Patient BulkPatient(std::uint64_t seed, int instances);

}  // namespace kelbar::sandbox::gen
