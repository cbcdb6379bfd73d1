// The eform group: the stage catalogue of a module and the forms of a stage
// as rows; the field definitions (layout fields dropped), a patient's
// saved form data and saving a form by hand.
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "client/catalogue.h"
#include "cmd/engine/output.h"
#include "cmd/engine/registry.h"
#include "cmd/engine/table_writer.h"
#include "cmd/module_render.h"
#include "json/json_text.h"
#include "ui/ui.h"
#include "util/fs.h"

namespace kelbar::cmd::eform {
namespace {

using catalogue::FirstText;
using catalogue::Green;
using jsonfmt::MemberText;
using row::Arg;
using row::JsonFlag;
using row::Row;

void RenderStages(Context& ctx, const Json& data, const row::Inputs&) {
  SectionTitle(ctx, "电子表单阶段类型:");
  if (!data.is_object()) return;
  for (const auto& [group, stages] : data.items()) {
    ctx.io.out << ctx.style.colors.Yellow << group << ":" << ctx.style.colors.Reset << "\n";
    TableCells rows;
    if (stages.is_object()) {
      for (const auto& [code, name] : stages.items())
        rows.push_back({code, jsonfmt::ValueText(name)});
    }
    PrintTable(ctx, "", {"阶段编码", "阶段名称"}, rows, TableEnd::BlankLine);
  }
}

void RenderForms(Context& ctx, const Json& data, const row::Inputs& in) {
  const std::vector<std::string> headers = {"formId",  "formCode", "formName",
                                            "opStage", "必填",     "类型"};
  if (!data.is_array() || data.empty())
    return PrintEmptyTable(ctx, "该阶段下暂无电子表单", headers);
  std::vector<std::vector<std::string>> rows;
  for (const auto& f : data) {
    const Json& required = f.is_object() ? f.value("isRequired", Json()) : Json();
    const Json& type = f.is_object() ? f.value("formType", Json()) : Json();
    std::string kind = "-";
    if (type.is_number() && type.get<double>() == 1) kind = "单条";
    if (type.is_number() && type.get<double>() == 2) kind = "多条";
    rows.push_back({MemberText(f, "formId"), MemberText(f, "formCode"), MemberText(f, "formName"),
                    MemberText(f, "opStage"), required == Json(true) ? Green(ctx, "是") : "-",
                    kind});
  }
  PrintTable(ctx, "阶段 [" + in.Arg(2) + "] 的电子表单 (" + std::to_string(rows.size()) + " 个):",
             headers, rows);
}

// Fields that only lay a form out and hold no data.
bool IsLayoutField(const Json& field) {
  static const std::set<std::string> kLayout = {"block",       "div",     "labelpage", "pagetitle",
                                                "bannertitle", "newline", "button",    "text"};
  // Whatever cannot be recognised as layout is kept: an element that is not an object, one without
  // a type, or one whose type is not a string. The comparison with the set is case-sensitive.
  if (!field.is_object()) return false;
  auto it = field.find("type");
  return it != field.end() && it->is_string() && kLayout.contains(it->get<std::string>());
}

// "min~max" when either side is present and not null, else "-".
std::string Range(const Json& f) {
  // A side counts as present unless it is missing or null, so a limit of 0 is still shown.
  auto side = [&](const char* key) -> std::optional<std::string> {
    if (!f.is_object()) return std::nullopt;
    auto it = f.find(key);
    if (it == f.end() || it->is_null()) return std::nullopt;
    return jsonfmt::ValueText(*it);
  };
  auto lo = side("minimum");
  auto hi = side("maximum");
  if (!lo && !hi) return "-";
  // A missing side stays blank: a minimum of 0 alone gives "0~", a maximum of 10 alone gives
  // "~10".
  return lo.value_or("") + "~" + hi.value_or("");
}

struct FieldsOptions {
  bool json = false;
};

void RunFields(Context& ctx, const std::string& formId) {
  ctx.RequireAuth();
  auto fields = WithProgress(ctx, "正在查询字段定义...",
                             [&] { return client::GetEformFields(ctx.client(), formId); });
  if (!fields) FailLine(ctx, "查询失败:", fields.error().message);
  Json kept = Json::array();
  if (fields->is_array()) {
    for (const auto& f : *fields) {
      if (!IsLayoutField(f)) kept.push_back(f);
    }
  }
  if (ctx.output.Json()) {
    // No field kept is a list that never got an element: null.
    return PrintValue(ctx, kept.empty() ? Json() : kept);
  }
  const std::vector<std::string> headers = {"ID",       "编码", "名称", "控件类型",
                                            "数据类型", "单位", "必填", "范围"};
  if (kept.empty()) return PrintEmptyTable(ctx, "无有效字段", headers);
  std::vector<std::vector<std::string>> rows;
  for (const auto& f : kept) {
    const Json& nullable = f.is_object() ? f.value("nullable", Json()) : Json();
    rows.push_back({MemberText(f, "id"), MemberText(f, "code"), MemberText(f, "title"),
                    MemberText(f, "type"), MemberText(f, "dataType"),
                    catalogue::OrDash(f, "dataUnit"),
                    nullable == Json("false") ? Green(ctx, "是") : "-", Range(f)});
  }
  PrintTable(ctx, "表单 [" + formId + "] 的字段定义 (" + std::to_string(rows.size()) + " 个字段):",
             headers, rows);
}

// When both out and json are set, out wins, because RunGet tests it first.
struct GetOptions {
  std::string formId, formCode, out;
  bool json = false;
};

void RunGet(Context& ctx, const GetOptions& o, const std::vector<std::string>& a) {
  // --out saves the JSON list; a table format is for standard output.
  if (ctx.output.Delimited() && !o.out.empty()) ErrorLine(ctx, "--csv/--tsv 不能与 --out 同时使用");
  ctx.RequireAuth();
  auto list = WithProgress(ctx, "正在查询表单数据...", [&] {
    return client::GetPatientFormData(ctx.client(), a[0], a[1], a[2], o.formId, o.formCode);
  });
  if (!list) FailLine(ctx, "查询失败:", list.error().message);
  size_t n = list->is_array() ? list->size() : 0;
  if (!o.out.empty()) {
    if (auto w = fs::WriteFileAtomic(o.out, jsonfmt::Indent(*list), 0644); !w) {
      ErrorLine(ctx, "写入文件失败: " + w.error().message);
    }
    return SuccessLine(ctx, "表单数据已保存到: " + o.out + " (" + std::to_string(n) + " 份)");
  }
  if (ctx.output.Json()) return PrintValue(ctx, *list);
  const std::vector<std::string> headers = {"formDataId", "formId", "阶段", "创建时间"};
  if (n == 0) return PrintEmptyTable(ctx, "该患者此阶段下没有已保存的表单数据", headers);
  std::vector<std::vector<std::string>> rows;
  for (const auto& d : *list) {
    rows.push_back({FirstText(d, {"id", "uuid"}), MemberText(d, "formId"), MemberText(d, "opsTage"),
                    FirstText(d, {"createTime", "createDate"})});
  }
  PrintTable(ctx, "表单数据 (" + std::to_string(n) + " 份):", headers, rows);
}

struct SaveOptions {
  std::string file, formId;
  bool dryRun = false;
  bool json = false;
};

void RunSave(Context& ctx, const SaveOptions& o, const std::vector<std::string>& a) {
  ctx.RequireAuth();
  if (o.file.empty()) ErrorLine(ctx, "请通过 -f/--file 指定包含 UiForm 的 JSON 文件");
  auto text = fs::ReadFileUpTo(o.file);
  if (!text) ErrorLine(ctx, "读取文件失败: " + text.error().message);
  auto form = jsonfmt::Parse(*text);
  if (!form) ErrorLine(ctx, "解析 JSON 失败: " + form.error().message);
  if (!form->is_object()) ErrorLine(ctx, "解析 JSON 失败: 顶层不是 JSON 对象");
  if (!o.formId.empty()) (*form)["formId"] = o.formId;
  (*form)["opsTage"] = a[2];
  const Json& id = (*form)["formId"];
  if (id.is_null() || id == Json("")) ErrorLine(ctx, "缺少 formId");
  if (o.dryRun) {
    EmptyNote(ctx, "[dry-run] 校验通过，待提交表单结构:");
    return PrintValue(ctx, *form);
  }
  auto saved = WithProgress(ctx, "正在保存表单数据...", [&] {
    return client::SavePatientForm(ctx.client(), a[0], a[1], a[2], *form);
  });
  if (!saved) FailLine(ctx, "保存失败:", saved.error().message);
  if (ctx.output.Json()) return PrintValue(ctx, *saved);
  SuccessLine(ctx, "表单数据保存成功");
}

void AddCommands(cli::Command& g, Context& ctx) {
  auto fo = std::make_shared<FieldsOptions>();
  auto& fields = g.Add("fields <formId>", "查询电子表单的字段定义");
  fields.oneTable = true;
  fields.args = cli::ExactArgs(1);
  fields.Flags().Bool(&fo->json, "json", "", false, "以JSON格式输出");
  fields.run = [&ctx, fo](cli::Command&, const std::vector<std::string>& a) {
    RunFields(ctx, a[0]);
  };

  auto go = std::make_shared<GetOptions>();
  auto& get = g.Add("get <moduleId> <patientIndex> <opsTage>", "查询患者已保存的表单数据");
  get.oneTable = true;
  get.args = cli::ExactArgs(3);
  get.Flags().String(&go->formId, "form-id", "", "", "表单ID");
  get.Flags().String(&go->formCode, "form-code", "", "", "表单代码");
  get.Flags().Bool(&go->json, "json", "", false, "以JSON格式输出");
  get.Flags().String(&go->out, "out", "", "", "输出到文件");
  get.run = [&ctx, go](cli::Command&, const std::vector<std::string>& a) { RunGet(ctx, *go, a); };

  auto so = std::make_shared<SaveOptions>();
  auto& save = g.Add("save <moduleId> <patientIndex> <opsTage>",
                     "保存患者表单数据 (-f 传 UiForm JSON 文件)");
  save.args = cli::ExactArgs(3);
  save.Flags().String(&so->file, "file", "f", "", "UiForm JSON 文件路径");
  save.Flags().String(&so->formId, "form-id", "", "", "覆盖 JSON 中的 formId");
  save.Flags().Bool(&so->dryRun, "dry-run", "", false, "仅校验并打印提交结构，不发起保存");
  save.Flags().Bool(&so->json, "json", "", false, "以JSON格式输出");
  save.run = [&ctx, so](cli::Command&, const std::vector<std::string>& a) { RunSave(ctx, *so, a); };
}

std::vector<Row> Rows() {
  std::vector<Row> rows;
  rows.push_back(Row("stages <moduleId>", "查询模块的电子表单阶段类型")
                     .Args(cli::ExactArgs(1))
                     .Flags({JsonFlag()})
                     .Get("/api/v1/webconsole/eform/stage/%s", {Arg(1)})
                     .Progress("正在查询阶段类型...")
                     .FailPrefix("查询失败:")
                     .Decodes(DataShape::Object)
                     .Render(RenderStages));
  rows.push_back(Row("list <moduleId> <stage>", "查询阶段下的电子表单列表")
                     .Args(cli::ExactArgs(2))
                     .Flags({JsonFlag()})
                     .Get("/api/v1/webconsole/eform/stage/form/%s/%s", {Arg(1), Arg(2)})
                     .Progress("正在查询表单列表...")
                     .FailPrefix("查询失败:")
                     .Decodes(DataShape::ObjectList)
                     .OneTable()
                     .Render(RenderForms));
  return rows;
}

}  // namespace
}  // namespace kelbar::cmd::eform

namespace kelbar::cmd::row {
const Table& EformTable() {
  // The rows hold the declarative commands, while extra adds those that need handlers of their own
  // for filtering, files or a dry run.
  static const Table table{.use = "eform",
                           .shortDesc = "电子表单相关命令",
                           .rows = eform::Rows,
                           .extra = eform::AddCommands};
  return table;
}
}  // namespace kelbar::cmd::row
