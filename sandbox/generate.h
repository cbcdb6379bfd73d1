// Internal steps of Generate, split by domain.
#pragma once

#include <string>

#include "model.h"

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

}  // namespace kelbar::sandbox::gen
