// The experiment group of the AI laboratory: projects, experiments, training
// with its status watch, versions, models, releases and papers, declared as
// rows. Replies are printed as indented JSON; Markdown summaries as
// text; reproduction packages as XML documents.
#include <string>
#include <utility>
#include <vector>

#include "cmd/engine/output.h"
#include "cmd/engine/registry.h"
#include "json/json_text.h"

namespace kelbar::cmd::experiment {
namespace {

using row::Arg;
using row::FlagValue;
using row::JsonFlag;
using row::JsonMode;
using row::Literal;
using row::Required;
using row::Row;
using row::Send;
using row::Type;

// Describes the laboratory's commands as rows: path template, sources for its %s, query or form,
// confirmation and way of printing. Five Add functions append to one vector in the order
// BuildExperimentRows calls them, and ExperimentTable publishes that builder. Almost everything is
// data; code of this group runs during a command only for train-status, where TrainingStep judges
// each polled reply and TrainingDone reports the last. Flags are tied to queries, forms and
// polling by name alone, so a renamed flag must be renamed in each place that reads it.
constexpr const char* kBase = "/api/v1/webconsole/";

// The base ends in a slash, so rest must begin without one: "project/options" becomes
// /api/v1/webconsole/project/options. Taking a std::string is what lets + join it to the plain
// character pointer kBase.
std::string ApiPath(const std::string& rest) { return kBase + rest; }

// The empty second argument means no short letter; flags that have one, such as -f and -o, call
// row::Str directly.
row::FlagSpec TextFlag(std::string name, std::string usage) {
  return row::Str(std::move(name), "", std::move(usage));
}

// A form read whole from -f (required, and refused when empty) and sent as
// read; --dry-run prints it.
Row FormFileRow(Row row, const std::string& fileUsage, const std::string& path) {
  // The row arrives with just its name and description and gets its flags, check, request and body
  // here, so both save commands behave alike. FileShape::Any sets no demand on the shape of the
  // JSON, so the form's fields are left to the server to judge.
  return row.Flags({Required(row::Str("file", "f", fileUsage)), JsonFlag()})
      .Check({"file"}, "必须提供 -f, --file")
      .Post(path)
      .Body(row::FileBody(row::FileShape::Any, true));
}

// In this function reads go out as GET and changes as POST, deletion included.
void AddProjectRows(std::vector<Row>& rows) {
  rows.push_back(Row("project-get <projectId>", "课题详情")
                     .Args(cli::ExactArgs(1))
                     .Flags({JsonFlag()})
                     .Get(ApiPath("project/detail/%s"), {Arg(1)}));
  // Creating and updating share one command without arguments: the projectId inside the file
  // decides between them, so a file kept from an earlier project updates that project.
  rows.push_back(
      FormFileRow(Row("project-save", "新建/更新课题（-f 传 ProjectForm；projectId 空=新建）"),
                  "ProjectForm JSON 文件", ApiPath("project/save")));
  // The project is named in the path and no body is sent. The Guard texts name the action and its
  // confirmation.
  rows.push_back(Row("project-delete <projectId>", "删除课题（名下仍有试验或数据授权会被拒绝）")
                     .Args(cli::ExactArgs(1))
                     .Post(ApiPath("project/delete/%s"), {Arg(1)})
                     .Guard("删除课题", "确认删除", true)
                     .JsonOutput(JsonMode::Off));
  // The new status travels as a query parameter of the POST, not as a body. The row checks no list
  // of values, so the text goes on as typed.
  rows.push_back(Row("project-status <projectId>", "课题状态流转")
                     .Args(cli::ExactArgs(1))
                     .Flags({Required(TextFlag("status", "目标状态值")), JsonFlag()})
                     .Post(ApiPath("project/status/%s"), {Arg(1)})
                     .Query("status", FlagValue("status")));
  // Flag names use hyphens and the server's parameters camel case, so each pair is spelled out:
  // --project-type is sent as projectType. FlagValue must repeat the flag's name exactly; a typing
  // error there is no compile error.
  rows.push_back(
      Row("project-options", "课题下拉选项（按登录用户归属收窄）")
          .Flags({TextFlag("status", "按状态过滤"), TextFlag("project-type", "按课题类型过滤"),
                  TextFlag("project-level", "按课题级别过滤"), JsonFlag()})
          .Get(ApiPath("project/options"))
          .Query("status", FlagValue("status"))
          .Query("projectType", FlagValue("project-type"))
          .Query("projectLevel", FlagValue("project-level")));
  // JsonMode::On fixes the output as JSON, which is why no JsonFlag is offered.
  rows.push_back(Row("project-summary <projectId>", "课题总览聚合统计")
                     .Args(cli::ExactArgs(1))
                     .Get(ApiPath("project/summary/%s"), {Arg(1)})
                     .JsonOutput(JsonMode::On));
  rows.push_back(Row("project-resource-summary", "团队资源概览")
                     .Get(ApiPath("project/resource-summary"))
                     .JsonOutput(JsonMode::On));
  // The reply is Markdown meant to be read or saved as it is, hence TextOutput and no JsonFlag.
  rows.push_back(Row("project-summary-md <projectId>", "课题总结 Markdown")
                     .Args(cli::ExactArgs(1))
                     .Get(ApiPath("project/summary-md/%s"), {Arg(1)})
                     .ErrorPrefix("获取总结失败")
                     .TextOutput());
  // The one row of this group that is read in pages; the other lists are requested without paging.
  rows.push_back(Row("project-feed", "实验动态（按训练时间倒序）")
                     .Flags({JsonFlag()})
                     .Get(ApiPath("project/experiment-feed"))
                     .Paged(row::CurrentSize(10)));
}

// Most rows here address an experiment by its id; list needs a module and by-project a project
// instead.
void AddExperimentRows(std::vector<Row>& rows) {
  // The module is not a positional argument: ModuleFlag declares it and ModuleValue fills the %s,
  // so the two belong together. --project is sent as projectId.
  rows.push_back(Row("list", "专病库下的实验列表")
                     .Module(row::ModuleFlag(true))
                     .Flags({TextFlag("title", "实验标题过滤"), TextFlag("project", "课题ID过滤"),
                             TextFlag("status", "实验状态过滤"), JsonFlag()})
                     .Get(ApiPath("experiment/list/%s"), {row::ModuleValue()})
                     .Query("title", FlagValue("title"))
                     .Query("projectId", FlagValue("project"))
                     .Query("status", FlagValue("status")));
  // Needs no module, unlike list with --project, which looks for a project's experiments within
  // one module.
  rows.push_back(Row("by-project <projectId>", "课题下的实验（只看本人创建）")
                     .Args(cli::ExactArgs(1))
                     .Flags({TextFlag("model-type", "模型类型过滤"), JsonFlag()})
                     .Get(ApiPath("experiment/byProject/%s"), {Arg(1)})
                     .Query("modelType", FlagValue("model-type")));
  rows.push_back(Row("get <experimentId>", "实验配置详情")
                     .Args(cli::ExactArgs(1))
                     .Get(ApiPath("experiment/detail/%s"), {Arg(1)})
                     .JsonOutput(JsonMode::On));
  rows.push_back(FormFileRow(Row("save", "保存实验配置（-f 传 ExperimentForm）"),
                             "ExperimentForm JSON 文件", ApiPath("experiment/save")));
  rows.push_back(Row("delete <experimentId>", "删除实验配置（仅创建人）")
                     .Args(cli::ExactArgs(1))
                     .Post(ApiPath("experiment/delete/%s"), {Arg(1)})
                     .Guard("删除实验", "确认删除", true)
                     .JsonOutput(JsonMode::Off));
}

// "[15:04:05] 训练状态: TRAINING": one line per poll; "TRAINING" and 1 go on.
bool TrainingStep(Context& ctx, const row::Json& data, const row::Inputs&) {
  // Taken as text so that a status word and a numeric code can be compared in the same way below.
  std::string status = jsonfmt::MemberText(data, "status");
  // The time comes from the run's clock, not straight from the system, so it follows whichever
  // clock the run was given. The pointer is used unchecked and must be set.
  Clock& clock = *ctx.io.clock;
  // Ends with a line feed, so each poll leaves a line of its own and the history stays readable.
  ctx.io.out << "[" << clock.LocalTimeOfDay(clock.Now()) << "] 训练状态: " << status << "\n";
  // True means poll again. The test names the states that go on, not those that end: "TRAINING"
  // and "1" continue, while "ERROR", "2" or a word unknown here stops the watch.
  return status == "TRAINING" || status == "1";
}

// Runs after TrainingStep has ended the polling. data gives the status for the closing line, and
// last is the whole reply, printed after it so the version's details need no second command.
void TrainingDone(Context& ctx, const client::ApiResponse& last, const row::Json& data,
                  const row::Inputs&) {
  SuccessMark(ctx, "训练已结束 (状态: " + jsonfmt::MemberText(data, "status") + ")");
  PrintApiResponse(ctx, last, ctx.output.Json(), nullptr);
}

// Each row puts the experiment's id in the path and its optional choices in the query. Starting,
// retraining and stopping are POSTs; the rest are GETs.
void AddTrainingRows(std::vector<Row>& rows) {
  // Both choices are optional and neither is checked here. --instance is sent as dhInstanceId, the
  // same name retrain uses.
  rows.push_back(
      Row("train-start <experimentId>", "开始训练（仅 TO_TRAIN/ERROR 可启动；已发布版本禁止）")
          .Args(cli::ExactArgs(1))
          .Flags({TextFlag("new-version", "指定新版本号"), TextFlag("instance", "算力主机实例ID"),
                  JsonFlag()})
          .Post(ApiPath("experiment/train/start/%s"), {Arg(1)})
          .Query("newVersion", FlagValue("new-version"))
          .Query("dhInstanceId", FlagValue("instance")));
  rows.push_back(Row("train-specs <experimentId>", "可购买的主机规格")
                     .Args(cli::ExactArgs(1))
                     .Get(ApiPath("experiment/train/specs/%s"), {Arg(1)})
                     .JsonOutput(JsonMode::On));
  rows.push_back(Row("train-instances <experimentId>", "可用的主机实例（限当前团队）")
                     .Args(cli::ExactArgs(1))
                     .Flags({JsonFlag()})
                     .Get(ApiPath("experiment/train/instances/%s"), {Arg(1)}));
  // Accepts a host but no version number, unlike train-start.
  rows.push_back(Row("retrain <experimentId>", "重新训练")
                     .Args(cli::ExactArgs(1))
                     .Flags({TextFlag("instance", "算力主机实例ID"), JsonFlag()})
                     .Post(ApiPath("experiment/retrain/%s"), {Arg(1)})
                     .Query("dhInstanceId", FlagValue("instance")));
  // Carries a confirmation, which train-start and retrain do not.
  rows.push_back(Row("train-stop <experimentId>", "停止训练")
                     .Args(cli::ExactArgs(1))
                     .Flags({JsonFlag()})
                     .Post(ApiPath("experiment/train/stop/%s"), {Arg(1)})
                     .Guard("终止训练", "确认停止", true));
  // PollSpec finds its flags by the names "watch", "interval" and "timeout", so these must match
  // the declarations above it. With the defaults of 10 and 7200 seconds a watch lasts up to two
  // hours, room for about 720 polls. The query names the version only through --version; the help
  // text gives empty as the current one.
  rows.push_back(
      Row("train-status <experimentId>", "版本训练状态；--watch 轮询到离开 TRAINING")
          .Args(cli::ExactArgs(1))
          .Flags({TextFlag("version", "版本号，空=当前版本"),
                  row::Bool("watch", "", "轮询直到训练结束"),
                  row::Int("interval", "", "轮询间隔秒", 10),
                  row::Int("timeout", "", "轮询超时秒", 7200), JsonFlag()})
          .Get(ApiPath("experiment/version/%s"), {Arg(1)})
          .Query("version", FlagValue("version"))
          .Poll(row::PollSpec{"watch", "interval", "timeout", 5, "查询状态出错", TrainingStep,
                              [](const row::Inputs& in) {
                                // Made from the flag's value when the message is needed: --timeout
                                // 60 gives "轮询超时 (60 秒)".
                                return "轮询超时 (" + std::to_string(in.Int("timeout")) + " 秒)";
                              },
                              TrainingDone}));
}

// Where a version is asked for, it goes in the query or the form, never in the path. metrics and
// model-list take it as a second argument, release as a required flag, and version and best-model
// as an optional flag.
void AddVersionRows(std::vector<Row>& rows) {
  rows.push_back(Row("version-list <experimentId>", "实验的全部版本")
                     .Args(cli::ExactArgs(1))
                     .Flags({JsonFlag()})
                     .Get(ApiPath("experiment/version/list/%s"), {Arg(1)}));
  rows.push_back(Row("version <experimentId>", "版本详情")
                     .Args(cli::ExactArgs(1))
                     .Flags({TextFlag("version", "指定版本号")})
                     .Get(ApiPath("experiment/version/%s"), {Arg(1)})
                     .Query("version", FlagValue("version"))
                     .JsonOutput(JsonMode::On));
  // The path has one %s although two arguments are required: "metrics 7 3" asks for
  // experiment/version/metrics/7 with version=3.
  rows.push_back(Row("metrics <experimentId> <version>", "版本指标")
                     .Args(cli::ExactArgs(2))
                     .Get(ApiPath("experiment/version/metrics/%s"), {Arg(1)})
                     .Query("version", Arg(2))
                     .JsonOutput(JsonMode::On));
  rows.push_back(Row("best-model <experimentId>", "版本的最佳模型")
                     .Args(cli::ExactArgs(1))
                     .Flags({TextFlag("version", "指定版本号")})
                     .Get(ApiPath("experiment/version/bestmodel/%s"), {Arg(1)})
                     .Query("version", FlagValue("version"))
                     .JsonOutput(JsonMode::On));
  // Splits its arguments as metrics does: the first goes in the path, the second in the query.
  rows.push_back(
      Row("model-list <experimentId> <version>", "版本下的模型（影像版本返回 imageVersions）")
          .Args(cli::ExactArgs(2))
          .Flags({JsonFlag()})
          .Get(ApiPath("experiment/model/%s"), {Arg(1)})
          .Query("version", Arg(2)));
  // 42 goes as the number 42, m-42 as the text "m-42".
  rows.push_back(
      Row("mark-best", "设定最佳模型（仅创建人）")
          .Flags({Required(TextFlag("model-id", "模型ID")), JsonFlag()})
          .Post(ApiPath("experiment/model/markbest"))
          .Body(row::Form({{"modelId", FlagValue("model-id"), Send::Always, Type::IntOrText}}))
          .Guard("修改最佳模型标记", "确认执行", true));
  rows.push_back(Row("summary-md <experimentId>", "实验总结 Markdown（仅创建者）")
                     .Args(cli::ExactArgs(1))
                     .Get(ApiPath("experiment/summary-md/%s"), {Arg(1)})
                     .ErrorPrefix("获取总结失败")
                     .TextOutput());
  // Neither module nor experiment is given, so the path has no %s and the two filters are all that
  // narrows the list.
  rows.push_back(Row("release-list", "本团队已发布模型")
                     .Flags({TextFlag("title", "模型标题过滤"),
                             TextFlag("model-type", "模型类型过滤"), JsonFlag()})
                     .Get(ApiPath("experiment/release/list"))
                     .Query("title", FlagValue("title"))
                     .Query("modelType", FlagValue("model-type")));
  // The experiment's id goes in the form, not in the path, and both fields are marked
  // Send::Always. The version is required, so a release names its version explicitly.
  rows.push_back(Row("release <experimentId>", "发布模型版本（仅创建人；训练需已结束）")
                     .Args(cli::ExactArgs(1))
                     .Flags({Required(TextFlag("version", "指定发布的版本号")), JsonFlag()})
                     .Post(ApiPath("experiment/release"))
                     .Body(row::Form({{"experimentId", Arg(1), Send::Always},
                                      {"version", FlagValue("version"), Send::Always}}))
                     .Guard("发布该模型版本", "确认发布", true));
  rows.push_back(Row("team-usage", "团队成员本月算力与花费")
                     .Flags({JsonFlag()})
                     .Get(ApiPath("experiment/teamUsage/list")));
  // "out" must match the flag declared above, as it decides between saving and printing. The reply
  // is an XML document, so there is no JsonFlag.
  rows.push_back(Row("reproduce-xml <experimentId>", "实验复现包 XML（最近一次已完成版本）")
                     .Args(cli::ExactArgs(1))
                     .Flags({row::Str("out", "o", "输出文件；不给时打印 XML")})
                     .Post(ApiPath("experiment/reproduce-package-xml/%s"), {Arg(1)})
                     .RawDownload("out", "导出复现包失败", "已保存到: %s"));
}

// The list is addressed by project id, the two exports by paper id, which stands in the middle of
// their paths.
void AddPaperRows(std::vector<Row>& rows) {
  rows.push_back(Row("paper-list <projectId>", "课题下的论文成果")
                     .Args(cli::ExactArgs(1))
                     .Flags({JsonFlag()})
                     .Get(ApiPath("experiment/paper/list/%s"), {Arg(1)}));
  // Without -o: paper_<id>.<format> in the current directory.
  rows.push_back(
      Row("paper-export <paperId>", "导出论文文件（文件名取 Content-Disposition）")
          .Args(cli::ExactArgs(1))
          .Flags({row::Str("format", "", "导出格式", "docx"), row::Str("out", "o", "输出文件路径")})
          .Get(ApiPath("experiment/paper/%s/export"), {Arg(1)})
          .Query("format", FlagValue("format"))
          .ErrorPrefix("导出论文失败")
          .Download("out", {Literal("paper_"), Arg(1), Literal("."), FlagValue("format")},
                    "已保存到: %s", row::LineStyle::Mark));
  // Handled like reproduce-xml, with the same messages; only the address differs.
  rows.push_back(Row("paper-reproduce-xml <paperId>", "论文复现包 XML")
                     .Args(cli::ExactArgs(1))
                     .Flags({row::Str("out", "o", "输出文件；不给时打印 XML")})
                     .Post(ApiPath("experiment/paper/%s/reproduce-package-xml"), {Arg(1)})
                     .RawDownload("out", "导出复现包失败", "已保存到: %s"));
}

std::vector<Row> BuildExperimentRows() {
  std::vector<Row> rows;
  // Each call only appends, so the order of these calls is the order of the rows in the table.
  AddProjectRows(rows);
  AddExperimentRows(rows);
  AddTrainingRows(rows);
  AddVersionRows(rows);
  AddPaperRows(rows);
  return rows;
}

}  // namespace
}  // namespace kelbar::cmd::experiment

namespace kelbar::cmd::row {
const Table& ExperimentTable() {
  // Created on the first call and kept for the rest of the run, so callers may hold the reference.
  // The rows member receives the builder function, so no row is built here.
  static const Table table{.use = "experiment",
                           .shortDesc = "AI 实验室：课题 / 实验 / 训练 / 模型 / 发布 / 论文",
                           .rows = experiment::BuildExperimentRows};
  return table;
}
}  // namespace kelbar::cmd::row
