/*
 * Holds the fixed tables of the catalogue (forms, query fields, field groups, filters) and turns
 * them, together with the store's patients, into the JSON and workbooks that are served. The
 * tables refer to each other by plain strings: a form's code selects its field list, and a query
 * field's group selects its tree node, so a renamed key must change in both places. Lookups return
 * pointers into function-local statics, which are built on first use and stay valid until the
 * program ends.
 */
#include "state/catalogue_data.h"

#include <chrono>
#include <ctime>

#include "formats/xlsx.h"
#include "strfmt.h"

namespace kelbar::sandbox::catalogue {
namespace {

// Kinds: 0 surgical, 1 comprehensive treatment, 2 mixed.
int ModuleKind(const std::string& id) {
  if (id == "t2dm") return 1;
  if (id == "stroke") return 2;
  return 0;
}

// Upper case with '-' turned into '_': "lung-ca" becomes "LUNG_CA".
std::string ModuleCode(const std::string& id) {
  std::string code;
  for (char c : id) code.push_back(c == '-' ? '_' : static_cast<char>(std::toupper(c)));
  return code;
}

struct FieldSpec {
  std::string title, type, dataType, unit;
  bool required = false;
  double min = 0, max = 0;  // a range when max > min
};

// For form "F_basic_info" and n = 1 the id is "F_basic_info_01" and the code "basic_info_F01".
// Dropping two characters relies on the "F_" that starts each form id.
Json FieldSpecJson(const std::string& formId, int n, const FieldSpec& f) {
  Json j = {{"id", Fmt("{}_{:02}", formId, n)},
            {"code", Fmt("{}_F{:02}", formId.substr(2), n)},
            {"title", f.title},
            {"type", f.type},
            {"dataType", f.dataType},
            {"nullable", f.required ? "false" : "true"}};
  if (!f.unit.empty()) j["dataUnit"] = f.unit;
  // The default 0 and 0 means no range, so only fields such as 体重 (30 to 200) carry limits.
  if (f.max > f.min) {
    j["minimum"] = f.min;
    j["maximum"] = f.max;
  }
  return j;
}

// Keyed by form code, not by form id.
const std::map<std::string, std::vector<FieldSpec>>& FormFields() {
  static const std::map<std::string, std::vector<FieldSpec>> fields = {
      {"basic_info",
       {{"姓名", "input", "varchar", "", true},
        {"性别", "radio", "varchar", "", true},
        {"出生日期", "date", "date", "", true},
        {"民族", "select", "varchar", ""},
        {"婚姻状况", "select", "varchar", ""},
        {"职业", "select", "varchar", ""},
        {"联系电话", "input", "varchar", ""},
        {"吸烟史", "input", "varchar", ""},
        {"饮酒史", "input", "varchar", ""}}},
      {"diagnosis",
       {{"主要诊断", "input", "varchar", "", true},
        {"诊断日期", "date", "date", "", true},
        {"确诊方式", "radio", "varchar", ""},
        {"临床分期", "select", "varchar", ""}}},
      {"treatment",
       {{"治疗方案", "input", "varchar", "", true},
        {"开始日期", "date", "date", ""},
        {"疗效评价", "select", "varchar", ""}}},
      {"followup",
       {{"随访日期", "date", "date", "", true},
        {"随访方式", "radio", "varchar", ""},
        {"体重", "number", "decimal", "kg", false, 30, 200},
        {"收缩压", "number", "int", "mmHg", false, 60, 250}}},
  };
  return fields;
}

}  // namespace

Json ModuleJson(const Module& m) {
  return {{"id", m.id},
          {"moduleTitle", m.title},
          {"moduleType", ModuleKind(m.id)},
          {"moduleCode", ModuleCode(m.id)}};
}

// Each code here needs an entry in FormFields, because FieldsJson looks it up with at(), which
// throws when the key is missing.
const std::vector<FormDef>& Forms() {
  static const std::vector<FormDef> forms = {
      {"F_basic_info", "basic_info", "基本信息", "ADMISSION", true, 1},
      {"F_diagnosis", "diagnosis", "诊断信息", "ADMISSION", true, 1},
      {"F_treatment", "treatment", "治疗方案", "SURGERY", false, 2},
      {"F_followup", "followup", "随访记录", "FOLLOWUP", false, 2},
  };
  return forms;
}

const FormDef* FindForm(const std::string& id) {
  for (const auto& f : Forms()) {
    if (f.id == id) return &f;
  }
  return nullptr;
}

Json StagesJson() {
  return {{"住院阶段", {{"ADMISSION", "入院"}, {"SURGERY", "手术与治疗"}}},
          {"随访阶段", {{"FOLLOWUP", "出院随访"}}}};
}

Json FormJson(const FormDef& f) {
  return {{"formId", f.id},     {"formCode", f.code},       {"formName", f.name},
          {"opStage", f.stage}, {"isRequired", f.required}, {"formType", f.type}};
}

// Layout entries surround the inputs: page title, block, the numbered fields, then the save
// button. Only the inputs count in n, so numbering starts at 01 after the first two entries.
Json FieldsJson(const FormDef& f) {
  Json list = Json::array();
  list.push_back({{"id", f.id + "_title"}, {"type", "pagetitle"}, {"title", f.name}});
  list.push_back({{"id", f.id + "_block"}, {"type", "block"}, {"title", "填写内容"}});
  int n = 1;
  for (const auto& spec : FormFields().at(f.code)) list.push_back(FieldSpecJson(f.id, n++, spec));
  list.push_back({{"id", f.id + "_save"}, {"type", "button"}, {"title", "保存"}});
  return list;
}

Json SavedFormJson(const SavedForm& s) {
  const FormDef* def = FindForm(s.formId);
  return {{"id", s.id},
          {"formId", s.formId},
          {"formCode", s.formCode},
          {"formName", def ? def->name : ""},
          {"opsTage", s.stage},
          {"patientIndex", s.patientIndex},
          {"moduleId", s.moduleId},
          {"createTime", s.createTime},
          {"data", s.data}};
}

// Pairs each e-form with the catalogue form of the same code; one without a match is left out. The
// id is built from patient index and form code alone, so repeated calls give the same ids.
std::vector<SavedForm> GeneratedForms(const Patient& p, const std::string& moduleId) {
  std::vector<SavedForm> out;
  for (const EForm& e : p.eforms) {
    for (const auto& def : Forms()) {
      if (def.code != e.businessCode) continue;
      Json data = Json::object();
      // Values are keyed by label, so of two fields with the same label the later one stays.
      for (const auto& f : e.fields) data[f.label] = f.value;
      out.push_back({Fmt("FD-{}-{}", p.index, def.code), moduleId, p.index, def.stage, def.id,
                     def.code, e.filledAt, std::move(data)});
    }
  }
  return out;
}

// The order here is the order of the tree's leaves and of FieldIdsUnder. A new field also needs a
// branch in FieldValue, or its value is null, and a group listed in kGroups, or TreeJson's root
// does not show it.
const std::vector<FieldDef>& QueryFields() {
  static const std::vector<FieldDef> fields = {
      {"F_index", "患者索引", "varchar", "G_basic", "患者在平台中的唯一索引", "patient_index"},
      {"F_name", "姓名", "varchar", "G_basic", "患者姓名", "patient_name"},
      {"F_sex", "性别", "varchar", "G_basic", "男/女", "sex"},
      {"F_age", "年龄", "int", "G_basic", "截至 2024-01-01 的周岁", "age"},
      {"F_birth", "出生日期", "date", "G_basic", "公历出生日期", "birth_date"},
      {"F_record", "病案号", "varchar", "G_basic", "住院病案号", "record_no"},
      {"F_diagnosis", "诊断", "varchar", "G_clinical", "主要诊断", "diagnosis"},
      {"F_admission", "入院日期", "date", "G_clinical", "首次入院日期", "admission_date"},
      {"F_modules", "专病库数", "int", "G_clinical", "患者登记的专病库数量", "module_count"},
  };
  return fields;
}

// Accepts the shown name or the id, so "年龄" and "F_age" find the same field. The match is exact,
// including case.
const FieldDef* FindField(const std::string& name) {
  for (const auto& f : QueryFields()) {
    if (f.name == name || f.id == name) return &f;
  }
  return nullptr;
}

Json FieldJson(const FieldDef& f) {
  return {{"id", f.id},
          {"name", f.name},
          {"fieldType", f.type},
          {"description", f.description},
          {"tableName", f.group == "G_basic" ? "patient_basic" : "patient_clinical"},
          {"columnName", f.column}};
}

namespace {

const std::vector<std::pair<std::string, std::string>> kGroups = {{"G_basic", "基本信息"},
                                                                  {"G_clinical", "诊疗信息"}};

Json LeafJson(const FieldDef& f) {
  return {{"id", f.id}, {"title", f.name}, {"data", {{"fieldType", f.type}}}};
}

Json GroupJson(const std::string& id, const std::string& title) {
  Json children = Json::array();
  for (const auto& f : QueryFields()) {
    if (f.group == id) children.push_back(LeafJson(f));
  }
  return {{"id", id}, {"title", title}, {"children", children}};
}

}  // namespace

// Tries the root, then the groups, then the single fields. Groups are built with their leaves, so
// the root returns the full tree in one call.
Json TreeJson(const std::string& nodeId) {
  if (nodeId == "-1") {
    Json children = Json::array();
    for (const auto& [id, title] : kGroups) children.push_back(GroupJson(id, title));
    return {{"id", "-1"}, {"title", "全部字段"}, {"children", children}};
  }
  for (const auto& [id, title] : kGroups) {
    if (id == nodeId) return GroupJson(id, title);
  }
  for (const auto& f : QueryFields()) {
    if (f.id == nodeId) return LeafJson(f);
  }
  return nullptr;
}

// An empty id counts as the root. A group id yields its members, a field id yields itself, and an
// unknown id yields an empty list, where TreeJson returns null.
std::vector<std::string> FieldIdsUnder(const std::string& nodeId) {
  std::vector<std::string> ids;
  for (const auto& f : QueryFields()) {
    if (nodeId.empty() || nodeId == "-1" || f.group == nodeId || f.id == nodeId) {
      ids.push_back(f.id);
    }
  }
  return ids;
}

// Expressions follow RunQuery's syntax, and the field names must be ones that FindField knows, or
// running the filter fails.
const std::vector<SavedFilter>& Filters() {
  static const std::vector<SavedFilter> filters = {
      {"FLT1", "老年患者", "年龄>=65", true, {"姓名", "年龄", "诊断"}},
      {"FLT2", "女性患者", "性别:女", false, {"姓名", "性别", "诊断", "入院日期"}},
  };
  return filters;
}

// Takes up to four patients per queue in the order Search returns them; a module with fewer
// patients gets a shorter queue, possibly an empty one.
std::vector<Queue> InitialQueues(const Store& store) {
  std::vector<Queue> queues = {
      {"11", "lung-ca", "肺癌靶向治疗队列", "LC-TT", {"试验组", "对照组"}, {}},
      {"12", "t2dm", "糖尿病肾病随访队列", "T2DM-DKD", {"早期", "进展期"}, {}},
  };
  for (auto& q : queues) {
    auto patients = store.Search(q.moduleId, "", "");
    for (size_t i = 0; i < patients.size() && i < 4; ++i) {
      // Tags go round in turn, so the first queue gets 试验组, 对照组, 试验组, 对照组. The modulo needs at
      // least one tag per queue.
      q.members.push_back({patients[i].index, q.tags[i % q.tags.size()],
                           i % 2 == 0 ? "随访中" : "入组",
                           patients[i].admissionDate + " 09:30:00"});
    }
  }
  return queues;
}

std::string Now() { return LocalNow(); }

// Rows are written as given, without a check against the header, so callers must keep their cells
// in the header's order.
std::string RowsToXlsx(const std::string& sheet, const std::vector<std::string>& headers,
                       const std::vector<std::vector<Json>>& rows) {
  std::vector<XlsxRow> cells;
  XlsxRow head;
  for (const auto& h : headers) head.push_back({h, false});
  cells.push_back(std::move(head));
  for (const auto& row : rows) {
    XlsxRow r;
    for (const auto& v : row) {
      if (v.is_number()) {
        r.push_back({v.dump(), true});
      } else {
        // Null, booleans and nested values become empty text cells; a patient without a diagnosis
        // therefore shows a blank.
        r.push_back({v.is_string() ? v.get<std::string>() : std::string(), false});
      }
    }
    cells.push_back(std::move(r));
  }
  return WriteXlsx(sheet, cells);
}

}  // namespace kelbar::sandbox::catalogue
