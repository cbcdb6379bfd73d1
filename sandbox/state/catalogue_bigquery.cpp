// The BigQuery engine of the sandbox. An expression is blank-separated
// terms, all of which must hold:
//   字段:值   the field contains the value (Latin letters without case)
//   字段=值   the field equals the value
//   字段>值, >=, <, <=   numeric comparison for numbers, text order otherwise
//   值        the name, record number, index or diagnosis contains the value
#include <algorithm>
#include <charconv>

#include "state/catalogue_data.h"
#include "strfmt.h"

namespace kelbar::sandbox::catalogue {
namespace {

// The cast to unsigned char matters: tolower is undefined for the negative values that bytes of
// Chinese text can have as plain char.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Reads the year from the first four characters: "1958-03-02" gives 2023 - 1958 = 65, while
// "1958-01-01" gives 66.
int AgeOf(const std::string& birth) {
  int year = 0;
  std::from_chars(birth.data(), birth.data() + std::min<size_t>(4, birth.size()), year);
  // Whole years on 2024-01-01: only someone born on 1 January has had a birthday.
  return 2023 - year + (birth.size() >= 10 && birth.substr(5) == "01-01" ? 1 : 0);
}

std::string Text(const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// The whole string must be a number. "65" parses, but "2024-01-01" stops at the first '-' and
// yields nullopt, which sends Holds to text order.
std::optional<double> Number(const std::string& s) {
  double d = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return d;
}

struct Term {
  const FieldDef* field = nullptr;  // none: a bare word
  std::string op, value;
};

// Splits at the earliest operator, and at the longest one when two start at the same place.
// "年龄>=65" matches both ">=" and ">" there, so it becomes the field 年龄, the operator ">=" and the
// value "65".
Result<Term> ParseTerm(const std::string& word) {
  static const std::vector<std::string> kOps = {">=", "<=", ":", "=", ">", "<"};
  size_t best = std::string::npos;
  std::string op;
  for (const auto& o : kOps) {
    size_t at = word.find(o);
    // An operator at position 0 has no field name before it and is not counted, so ">65" on its
    // own is a bare word.
    if (at != std::string::npos && at > 0 && (at < best || (at == best && o.size() > op.size()))) {
      best = at;
      op = o;
    }
  }
  if (best == std::string::npos) return Term{nullptr, "", word};
  std::string name = word.substr(0, best);
  const FieldDef* f = FindField(name);
  if (!f) return Fail("未知的查询字段: " + name);
  return Term{f, op, word.substr(best + op.size())};
}

bool Holds(const Term& t, const Patient& p, const std::string& moduleId) {
  if (!t.field) {
    std::string v = Lower(t.value);
    for (const std::string* s : {&p.name, &p.recordNo, &p.index, &p.diagnosis}) {
      if (Lower(*s).find(v) != std::string::npos) return true;
    }
    return false;
  }
  Json value = FieldValue(p, moduleId, *t.field);
  std::string text = Text(value);
  if (t.op == ":") return Lower(text).find(Lower(t.value)) != std::string::npos;
  if (t.op == "=") return text == t.value;
  int cmp = 0;
  auto a = Number(text);
  auto b = Number(t.value);
  // The field's own type decides, not only its look: a record number made of digits is a string
  // and is compared as text, where "10" comes before "9".
  if (value.is_number() && a && b) {
    cmp = *a < *b ? -1 : (*a > *b ? 1 : 0);
  } else {
    // Text order is also date order for values written as year-month-day with leading zeros.
    cmp = text.compare(t.value);
    cmp = cmp < 0 ? -1 : (cmp > 0 ? 1 : 0);
  }
  if (t.op == ">") return cmp > 0;
  if (t.op == ">=") return cmp >= 0;
  if (t.op == "<") return cmp < 0;
  return cmp <= 0;
}

// Two numbers are ordered by value, so 9 comes before 10; any other pair is ordered by its text.
bool Less(const Json& a, const Json& b) {
  if (a.is_number() && b.is_number()) return a.get<double>() < b.get<double>();
  return Text(a) < Text(b);
}

}  // namespace

// The module id is ignored: each value comes from the patient alone. An id without a branch here
// yields null.
Json FieldValue(const Patient& p, const std::string&, const FieldDef& f) {
  if (f.id == "F_index") return p.index;
  if (f.id == "F_name") return p.name;
  if (f.id == "F_sex") return p.sex;
  if (f.id == "F_age") return AgeOf(p.birthDate);
  if (f.id == "F_birth") return p.birthDate;
  if (f.id == "F_record") return p.recordNo;
  if (f.id == "F_diagnosis") return p.diagnosis.empty() ? Json() : Json(p.diagnosis);
  if (f.id == "F_admission") return p.admissionDate.empty() ? Json() : Json(p.admissionDate);
  if (f.id == "F_modules") return static_cast<int>(p.modules.size());
  return nullptr;
}

// Parses the terms and resolves the shown and sort fields before it looks at a patient, so a bad
// name fails even when the list is empty. It does not filter by module; the caller's patient list
// sets the scope.
Result<QueryOutcome> RunQuery(const std::vector<Patient>& patients, const std::string& moduleId,
                              const QuerySpec& spec) {
  std::vector<Term> terms;
  size_t pos = 0;
  while (pos < spec.expression.size()) {
    size_t b = spec.expression.find_first_not_of(" \t", pos);
    if (b == std::string::npos) break;
    size_t e = spec.expression.find_first_of(" \t", b);
    auto term = ParseTerm(spec.expression.substr(b, e == std::string::npos ? e : e - b));
    if (!term) return std::unexpected(term.error());
    terms.push_back(*term);
    pos = e == std::string::npos ? spec.expression.size() : e;
  }
  QueryOutcome out;
  // The patient index is the first column whatever the caller asks for.
  out.fields.push_back(FindField("患者索引"));
  std::vector<std::string> names = spec.fields;
  if (names.empty()) names = {"姓名", "性别", "年龄", "诊断", "入院日期"};
  for (const auto& n : names) {
    const FieldDef* f = FindField(n);
    if (!f) return Fail("未知的查询字段: " + n);
    // FindField returns pointers into one static list, so comparing pointers finds a repeated
    // field even if it was given once by name and once by id.
    if (std::find(out.fields.begin(), out.fields.end(), f) == out.fields.end()) {
      out.fields.push_back(f);
    }
  }
  std::string order = spec.order;
  bool descending = order.starts_with("-");
  if (descending) order = order.substr(1);
  // An order of "-" alone is empty after the sign is removed and sorts by patient index,
  // descending.
  const FieldDef* sortBy = order.empty() ? FindField("患者索引") : FindField(order);
  if (!sortBy) return Fail("未知的排序字段: " + order);

  std::vector<const Patient*> kept;
  for (const auto& p : patients) {
    bool all = true;
    // With no terms, all stays true and the patient is kept.
    for (const auto& t : terms) all = all && Holds(t, p, moduleId);
    if (all) kept.push_back(&p);
  }
  std::stable_sort(kept.begin(), kept.end(), [&](const Patient* a, const Patient* b) {
    Json va = FieldValue(*a, moduleId, *sortBy);
    Json vb = FieldValue(*b, moduleId, *sortBy);
    // Descending swaps the arguments instead of reversing the result, so patients with equal
    // values keep their input order in both directions.
    return descending ? Less(vb, va) : Less(va, vb);
  });
  for (const Patient* p : kept) {
    Json row = Json::object();
    for (const FieldDef* f : out.fields) row[f->name] = FieldValue(*p, moduleId, *f);
    out.rows.push_back(std::move(row));
  }
  return out;
}

}  // namespace kelbar::sandbox::catalogue
