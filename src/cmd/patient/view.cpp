// The patient 360 text views. Each prints (or saves) the text the server
// returned; a server-side error reply is part of that text, so only
// transport failures end in a failure line.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/patient.h"
#include "cmd/engine/jq_output.h"
#include "cmd/engine/output.h"
#include "cmd/patient/cmds.h"

namespace kelbar::cmd::patient {
namespace {

constexpr const char* kFormatHelp = "输出格式 (json|markdown)";
constexpr const char* kOutputHelp = "输出到文件";
constexpr const char* kStartHelp = "开始日期 (YYYY-MM-DD)";
constexpr const char* kEndHelp = "结束日期 (YYYY-MM-DD)";

struct ViewOptions {
  std::string format;
  std::string output;
  bool details = false;
  std::string business;
  std::string category, docType, exam, start, end, modality, study;
  bool download = false;
  bool ocr = false;
};

using ViewOp = std::function<Result<std::string>(client::Client&)>;

// The format asked of the server: --jq reads JSON, whatever -f says.
std::string FormatOf(const Context& ctx, const ViewOptions& o) {
  return ctx.jq ? "json" : o.format;
}

// The common tail of every view: progress note, the call, then the text
// (or, with --jq, the filter's results) to stdout or to --output.
void ShowView(Context& ctx, std::string_view progress, const ViewOp& op,
              const std::string& output) {
  auto text = WithProgress(ctx, progress, [&] { return op(ctx.client()); });
  if (!text) FailLine(ctx, "查询失败:", text.error().message);
  WriteJsonOutput(ctx, *text, output);
}

// Registers a view command with its options struct; run gets both.
using ViewRun = std::function<void(Context&, const ViewOptions&, const std::vector<std::string>&)>;

cli::Command& AddViewCmd(cli::Command& g, Context& ctx, const std::string& use,
                         const std::string& shortDesc, int nargs,
                         const std::shared_ptr<ViewOptions>& opts, ViewRun run) {
  auto& c = g.Add(use, shortDesc);
  c.args = cli::ExactArgs(nargs);
  c.printsJson = true;  // -f json, and --jq selects it
  c.run = [&ctx, opts, run](cli::Command&, const std::vector<std::string>& args) {
    ctx.RequireAuth();
    run(ctx, *opts, args);
  };
  return c;
}

void FormatFlag(cli::Command& c, ViewOptions& o, const char* def) {
  c.Flags().String(&o.format, "format", "f", def, kFormatHelp).choices = {"json", "markdown"};
}

void OutputFlag(cli::Command& c, ViewOptions& o) {
  c.Flags().String(&o.output, "output", "o", "", kOutputHelp);
}

void DateFlags(cli::Command& c, ViewOptions& o) {
  c.Flags().String(&o.start, "start", "", "", kStartHelp);
  c.Flags().String(&o.end, "end", "", "", kEndHelp);
}

}  // namespace

void AddView360(cli::Command& g, Context& ctx) {
  auto o = std::make_shared<ViewOptions>();
  auto& c = AddViewCmd(g, ctx, "view360 <patientIndex> <moduleId>", "获取患者360视图", 2, o,
                       [](Context& ctx, const ViewOptions& o, const auto& a) {
                         ShowView(
                             ctx, "正在查询患者360视图...",
                             [&](client::Client& cl) {
                               return client::GetPatient360View(cl, a[0], a[1], FormatOf(ctx, o),
                                                                o.details);
                             },
                             o.output);
                       });
  FormatFlag(c, *o, "json");
  c.Flags().Bool(&o->details, "details", "d", false, "包含详细信息");
  OutputFlag(c, *o);
}

void AddEForms(cli::Command& g, Context& ctx) {
  auto o = std::make_shared<ViewOptions>();
  auto& c = AddViewCmd(g, ctx, "eforms <patientIndex> <moduleId>", "获取电子表单数据", 2, o,
                       [](Context& ctx, const ViewOptions& o, const auto& a) {
                         ShowView(
                             ctx, "正在查询电子表单数据...",
                             [&](client::Client& cl) {
                               return client::GetPatientEForms(cl, a[0], a[1], FormatOf(ctx, o),
                                                               o.business);
                             },
                             o.output);
                       });
  c.Flags().String(&o->business, "business", "b", "", "业务代码");
  FormatFlag(c, *o, "json");
  OutputFlag(c, *o);
}

void AddExams(cli::Command& g, Context& ctx) {
  auto o = std::make_shared<ViewOptions>();
  auto& c =
      AddViewCmd(g, ctx, "exams <patientIndex> <moduleId>", "获取检查检验数据", 2, o,
                 [](Context& ctx, const ViewOptions& o, const auto& a) {
                   client::Query f{{"categoryCode", o.category},
                                   {"documentTypeCode", o.docType},
                                   {"examTypeCode", o.exam},
                                   {"startTime", o.start},
                                   {"endTime", o.end}};
                   ShowView(
                       ctx, "正在查询检查检验数据...",
                       [&](client::Client& cl) {
                         return client::GetPatientExaminations(cl, a[0], a[1], FormatOf(ctx, o), f);
                       },
                       o.output);
                 });
  c.aliases = {"examinations"};
  c.Flags().String(&o->category, "category", "c", "", "分类代码");
  c.Flags().String(&o->docType, "type", "", "", "文档类型代码");
  c.Flags().String(&o->exam, "exam", "e", "", "检查类型代码");
  DateFlags(c, *o);
  FormatFlag(c, *o, "markdown");
  OutputFlag(c, *o);
}

void AddPacs(cli::Command& g, Context& ctx) {
  auto o = std::make_shared<ViewOptions>();
  auto& c = AddViewCmd(
      g, ctx, "pacs <patientIndex> <moduleId>", "获取PACS影像数据", 2, o,
      [](Context& ctx, const ViewOptions& o, const auto& a) {
        client::Query f{{"modality", o.modality}, {"startTime", o.start}, {"endTime", o.end}};
        ShowView(
            ctx, "正在查询PACS影像数据...",
            [&](client::Client& cl) {
              return client::GetPatientPacsStudies(cl, a[0], a[1], FormatOf(ctx, o), f);
            },
            o.output);
      });
  c.Flags().String(&o->modality, "modality", "m", "", "影像类型 (CT|MR|DR|US|OT等)");
  DateFlags(c, *o);
  FormatFlag(c, *o, "json");
  OutputFlag(c, *o);
}

void AddSeries(cli::Command& g, Context& ctx) {
  auto o = std::make_shared<ViewOptions>();
  auto& c = AddViewCmd(g, ctx, "series <patientIndex> <moduleId>", "获取PACS影像Series详情", 2, o,
                       [](Context& ctx, const ViewOptions& o, const auto& a) {
                         if (o.study.empty())
                           ErrorLine(ctx, "必须通过 -s/--study 指定 Study Instance UID");
                         ShowView(
                             ctx, "正在查询PACS影像Series详情...",
                             [&](client::Client& cl) {
                               return client::GetPatientPacsSeries(cl, a[0], a[1], o.study,
                                                                   FormatOf(ctx, o), o.download);
                             },
                             o.output);
                       });
  c.Flags().String(&o->study, "study", "s", "", "Study Instance UID (必需)");
  FormatFlag(c, *o, "json");
  c.Flags().Bool(&o->download, "download", "", false, "包含下载链接");
  OutputFlag(c, *o);
}

void AddCda(cli::Command& g, Context& ctx) {
  auto o = std::make_shared<ViewOptions>();
  auto& c = AddViewCmd(g, ctx, "cda <patientIndex> <moduleId>", "获取临床文档列表", 2, o,
                       [](Context& ctx, const ViewOptions& o, const auto& a) {
                         client::Query f{{"categoryCode", o.category},
                                         {"documentTypeCode", o.docType},
                                         {"startTime", o.start},
                                         {"endTime", o.end},
                                         {"includeOcr", o.ocr ? "true" : ""}};
                         ShowView(
                             ctx, "正在查询临床文档列表...",
                             [&](client::Client& cl) {
                               return client::GetCDADocuments(cl, a[0], a[1], FormatOf(ctx, o), f);
                             },
                             o.output);
                       });
  c.Flags().String(&o->category, "category", "c", "", "分类代码");
  c.Flags().String(&o->docType, "type", "", "", "文档类型代码");
  DateFlags(c, *o);
  c.Flags().Bool(&o->ocr, "ocr", "", false, "包含OCR文本");
  FormatFlag(c, *o, "json");
  OutputFlag(c, *o);
}

void AddDocument(cli::Command& g, Context& ctx) {
  auto o = std::make_shared<ViewOptions>();
  auto& c = AddViewCmd(g, ctx, "document <documentId>", "获取单个临床文档详情", 1, o,
                       [](Context& ctx, const ViewOptions& o, const auto& a) {
                         ShowView(
                             ctx, "正在查询文档详情...",
                             [&](client::Client& cl) { return client::GetCDADocument(cl, a[0]); },
                             o.output);
                       });
  // Accepted for symmetry with the other views; the document is always JSON.
  FormatFlag(c, *o, "json");
  OutputFlag(c, *o);
}

}  // namespace kelbar::cmd::patient
