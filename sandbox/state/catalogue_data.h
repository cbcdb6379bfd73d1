// The specialty-database catalogue as the sandbox serves it: module records,
// the electronic-form catalogue, the BigQuery field set with its query
// engine, and the state that clients change (saved forms, queue members,
// export history). Everything is derived from the Store's modules and
// patients, so the catalogue agrees with what the other routes serve.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "server/reply.h"
#include "state/store.h"
#include "util/result.h"

namespace kelbar::sandbox::catalogue {

// {id, moduleTitle, moduleType, moduleCode}.
Json ModuleJson(const Module& m);

// Electronic forms: the same catalogue for every module.
struct FormDef {
  std::string id, code, name, stage;
  bool required = false;
  int type = 1;  // 1: one record per patient, 2: many
};
const std::vector<FormDef>& Forms();
const FormDef* FindForm(const std::string& id);
// group -> (stage code -> stage name)
Json StagesJson();
Json FormJson(const FormDef& f);
// The field definitions of a form, layout fields included.
Json FieldsJson(const FormDef& f);

// One saved form of a patient.
struct SavedForm {
  std::string id, moduleId, patientIndex, stage, formId, formCode, createTime;
  Json data;
};
Json SavedFormJson(const SavedForm& s);
// The forms generated with the patient (one per generated e-form).
std::vector<SavedForm> GeneratedForms(const Patient& p, const std::string& moduleId);

// BigQuery fields: the columns a query can filter, sort and show.
struct FieldDef {
  std::string id, name, type, group, description, column;
};
const std::vector<FieldDef>& QueryFields();
const FieldDef* FindField(const std::string& name);
Json FieldJson(const FieldDef& f);
// The whole tree (root "-1") or the subtree under nodeId; null when unknown.
Json TreeJson(const std::string& nodeId);
// Field ids under a node (the node itself when it is a field).
std::vector<std::string> FieldIdsUnder(const std::string& nodeId);

struct SavedFilter {
  std::string id, title, expression;
  bool isDefault = false;
  std::vector<std::string> fields;  // names of the fields it shows
};
const std::vector<SavedFilter>& Filters();

// The value of a field for a patient (text or number).
Json FieldValue(const Patient& p, const std::string& moduleId, const FieldDef& f);

// A custom query over the patients: expression terms (AND), the shown
// fields, the sort. Errors name the term or field at fault.
struct QuerySpec {
  std::string expression;
  std::vector<std::string> fields;  // names; empty: the default fields
  std::string order;                // a field name, "-" first for descending
};
struct QueryOutcome {
  std::vector<const FieldDef*> fields;
  std::vector<Json> rows;  // every matching patient, sorted
};
Result<QueryOutcome> RunQuery(const std::vector<Patient>& patients, const std::string& moduleId,
                              const QuerySpec& spec);

// Research queues and their members.
struct QueueMember {
  std::string patientIndex, tag, status, joinTime;
};
struct Queue {
  std::string id, moduleId, name, code;
  std::vector<std::string> tags;
  std::vector<QueueMember> members;
};

// What clients change, behind one lock.
struct State {
  std::mutex mutex;
  std::vector<SavedForm> saved;
  std::vector<Queue> queues;
  std::map<std::string, QuerySpec> lastQuery;  // by module: what export-custom exports
  std::vector<Json> exports;                   // export history, oldest first
  int nextId = 1;
};

// The two research queues with their first members, drawn from the store.
std::vector<Queue> InitialQueues(const Store& store);

// "2024-05-01 10:00:00" of the local clock.
std::string Now();

// A one-sheet workbook: the header row, then the rows (numbers stay numbers).
std::string RowsToXlsx(const std::string& sheet, const std::vector<std::string>& headers,
                       const std::vector<std::vector<Json>>& rows);

inline constexpr const char* kXlsxType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

}  // namespace kelbar::sandbox::catalogue
