// The patient group: 360 views, image downloads, patient search and the
// registration of a patient's first specialty-disease record.
#include "client/patient.h"

#include <memory>
#include <string>
#include <vector>

#include "cmd/engine/output.h"
#include "cmd/engine/paged_list.h"
#include "cmd/engine/registry.h"
#include "cmd/engine/root.h"
#include "cmd/engine/table_writer.h"
#include "cmd/patient/cmds.h"
#include "json/json_text.h"
#include "ui/ui.h"

namespace kelbar::cmd {
namespace patient {
namespace {

struct FindOptions {
  std::string name, number;
  bool json = false;
  bool all = false;
  int limit = 0;
};

// The page size of the search; --limit below it asks for pages of that many.
constexpr int kFindPageSize = 20;

void RunFind(Context& ctx, const FindOptions& o, const std::vector<std::string>& a) {
  ctx.RequireAuth();
  if (o.name.empty() && o.number.empty()) {
    ErrorLine(ctx, "请至少提供 -n/--name 或 -i/--patients-id");
  }
  if (o.limit < 0) ErrorLine(ctx, "--limit 不能为负数");
  std::optional<long long> total;
  auto list = WithProgress(ctx, "正在检索患者...", [&]() -> Result<Json> {
    auto fetch = [&](int page, int size) {
      return client::QueryPatientPage(ctx.client(), a[0], o.name, o.number, page, size);
    };
    if (o.all || o.limit > 0) {
      auto read = ReadPages(fetch, kFindPageSize, 1, o.limit);
      if (!read) return std::unexpected(read.error());
      total = read->total;
      return std::move(read->records);
    }
    auto text = fetch(1, kFindPageSize);
    if (!text) return std::unexpected(text.error());
    total = PageTotal(*text);
    return client::PatientsOf(*text);
  });
  if (!list) FailLine(ctx, "检索失败:", list.error().message);
  const size_t shown = list->is_array() ? list->size() : 0;
  if (ctx.output.Json()) {
    PrintValue(ctx, *list);
    return MoreRecordsHint(ctx, shown, total);
  }
  const std::vector<std::string> headers = {"patientIndex", "姓名", "病案号"};
  if (!list->is_array() || list->empty()) return PrintEmptyTable(ctx, "未找到匹配的患者", headers);
  TableCells rows;
  for (const auto& p : *list) {
    rows.push_back({jsonfmt::MemberText(p, "patientIndex"), jsonfmt::MemberText(p, "patientsName"),
                    jsonfmt::MemberText(p, "patientsID")});
  }
  PrintTable(ctx, "找到 " + std::to_string(rows.size()) + " 个患者:", headers, rows);
  MoreRecordsHint(ctx, shown, total);
}

struct AddOptions {
  std::string name, number, cert;
  bool json = false;
};

void RunAdd(Context& ctx, const AddOptions& o, const std::vector<std::string>& a) {
  ctx.RequireAuth();
  if (o.name.empty()) ErrorLine(ctx, "必须提供患者姓名 (-n/--name)");
  auto rec = WithProgress(ctx, "正在建档...", [&] {
    return client::AddDiseaseRecord(ctx.client(), a[0], o.name, o.number, o.cert);
  });
  if (!rec) FailLine(ctx, "建档失败:", rec.error().message);
  if (ctx.output.Json()) {
    PrintValue(ctx, *rec);
    return;
  }
  SuccessLine(ctx, "建档成功");
  ctx.io.out << "  patientIndex: " << jsonfmt::MemberText(*rec, "patientIndex") << "\n"
             << "  姓名: " << jsonfmt::MemberText(*rec, "patientsName") << "\n"
             << "  病案号: " << jsonfmt::MemberText(*rec, "patientsID") << "\n";
}

}  // namespace

void AddFind(cli::Command& g, Context& ctx) {
  auto o = std::make_shared<FindOptions>();
  auto& c = g.Add("find <moduleId>", "按姓名或病案号检索患者，返回 patientIndex");
  c.oneTable = true;
  c.args = cli::ExactArgs(1);
  c.Flags().String(&o->name, "name", "n", "", "患者姓名");
  c.Flags().String(&o->number, "patients-id", "i", "", "病案号");
  c.Flags().Bool(&o->json, "json", "", false, "以JSON格式输出");
  c.Flags().Bool(&o->all, "all", "", false, "读取全部页，作为一个列表输出");
  c.Flags().Int(&o->limit, "limit", "", 0,
                "最多输出 N 条 (跨页读取；N 小于每页条数时每页只取 N 条)");
  c.run = [&ctx, o](cli::Command&, const std::vector<std::string>& args) {
    RunFind(ctx, *o, args);
  };
}

void AddAdd(cli::Command& g, Context& ctx) {
  auto o = std::make_shared<AddOptions>();
  auto& c = g.Add("add <moduleId>", "新增专病首诊记录（患者已登记则复用）");
  c.args = cli::ExactArgs(1);
  c.Flags().String(&o->name, "name", "n", "", "患者姓名 (必填)");
  c.Flags().String(&o->number, "patients-id", "i", "", "病案号");
  c.Flags().String(&o->cert, "cert", "c", "", "证件号");
  c.Flags().Bool(&o->json, "json", "", false, "以JSON格式输出");
  c.run = [&ctx, o](cli::Command&, const std::vector<std::string>& args) { RunAdd(ctx, *o, args); };
}

}  // namespace patient

namespace {

void AddPatientCommands(cli::Command& g, Context& ctx) {
  patient::AddView360(g, ctx);
  patient::AddEForms(g, ctx);
  patient::AddExams(g, ctx);
  patient::AddPacs(g, ctx);
  patient::AddSeries(g, ctx);
  patient::AddDownloadDicom(g, ctx);
  patient::AddPathology(g, ctx);
  patient::AddDownloadWsi(g, ctx);
  patient::AddDownloadAll(g, ctx);
  patient::AddCda(g, ctx);
  patient::AddDocument(g, ctx);
  patient::AddFind(g, ctx);
  patient::AddAdd(g, ctx);
}

}  // namespace

namespace row {

const Table& PatientTable() {
  static const Table table{.use = "patient",
                           .shortDesc = "患者360查询相关命令",
                           .aliases = {"p"},
                           .extra = AddPatientCommands};
  return table;
}

}  // namespace row

}  // namespace kelbar::cmd
