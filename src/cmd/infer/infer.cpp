// The infer group of the AI laboratory: released models, batch inference,
// its history, statistics and tasks, host allocations, the watch of a
// running inference, and the prediction commands. Replies are printed as
// indented JSON.
#include <string>
#include <utility>
#include <vector>

#include "cmd/engine/registry.h"
#include "cmd/infer/cmds.h"

namespace kelbar::cmd::infer {
namespace {

using row::Arg;
using row::FlagValue;
using row::JsonFlag;
using row::ModuleValue;
using row::Required;
using row::Row;
using row::Send;

constexpr const char* kBase = "/api/v1/webconsole/aimodel/infer/";

// Plain concatenation: kBase already ends in a slash, so rest must not begin with one. Any %s in
// rest stays in place, to be filled from the list of sources given to Get or Post.
std::string ApiPath(const std::string& rest) { return kBase + rest; }

row::FlagSpec TextFlag(std::string name, std::string usage) {
  return row::Str(std::move(name), "", std::move(usage));
}

// Marked required here, so each row that lists Instance() demands --instance without saying so
// itself.
row::FlagSpec Instance() { return Required(TextFlag("instance", "运行主机实例ID")); }
row::FlagSpec Version() { return TextFlag("version", "版本号"); }

// Adds the rows for models, batch runs, history, statistics and tasks. A row only describes its
// request: flags, path, query and, where the default handling is not enough, an action.
void AddCatalogueRows(std::vector<Row>& rows) {
  rows.push_back(Row("models", "本团队已发布模型（深度学习与影像合并）")
                     .Flags({JsonFlag()})
                     .Get(ApiPath("models")));
  // RunBatch builds the body, while this row supplies the method, path and query. The asset type
  // becomes a path segment, which is why it is checked against the four known values: --asset-type
  // dicom posts to image/batch/dicom. --version and --model are absent from the query because
  // RunBatch puts them in the body, as versionNo and modelCode. With --file the form is the whole
  // body, so --model, --mode, --items and --version no longer affect it.
  rows.push_back(
      Row("batch", "批量下发推理（items 为空=本库全库分析）")
          .Flags({Required(TextFlag("asset-type", "资产类型: dicom|pathology|image|video")),
                  Required(TextFlag("model", "模型编码")),
                  Required(row::Str("module", "m", "模块ID")), Instance(), Version(),
                  TextFlag("schema", "标注体系ID"),
                  row::Str("mode", "", "incremental|full", "incremental"),
                  row::Str("file", "f", "完整批量表单 JSON 文件"),
                  TextFlag("items", "items JSON 数组文件"),
                  row::Bool("dry-run", "", "只打印将要提交的请求"), JsonFlag()})
          .Check(row::OneOf(FlagValue("asset-type"), {"dicom", "pathology", "image", "video"},
                            "--asset-type 必须是 dicom|pathology|image|video"))
          .Post(ApiPath("image/batch/%s"), {FlagValue("asset-type")})
          .Query("moduleId", FlagValue("module"), Send::Always)
          .Query("dhInstanceId", FlagValue("instance"), Send::Always)
          .Query("schemaId", FlagValue("schema"))
          .Action(RunBatch));
  // The watch command polls this same path, passing its run id as keyword, so a change to the path
  // or to that parameter has to be made there too.
  rows.push_back(Row("history", "推理历史（分页）")
                     .Flags({TextFlag("task-id", "任务ID"), TextFlag("asset-type", "资产类型"),
                             TextFlag("model", "模型编码"),
                             TextFlag("status", "流水状态: running|succeeded|failed"),
                             TextFlag("keyword", "资产ID/模型名模糊，run_id 精确"), JsonFlag()})
                     .Get(ApiPath("history"))
                     .Paged(row::PagePageSize(20))
                     .Query("taskId", FlagValue("task-id"))
                     .Query("assetType", FlagValue("asset-type"))
                     .Query("modelCode", FlagValue("model"))
                     .Query("status", FlagValue("status"))
                     .Query("keyword", FlagValue("keyword")));
  rows.push_back(Row("statistics <moduleId>", "影像推理统计（四类资产 + 合计）")
                     .Args(cli::ExactArgs(1))
                     .Flags({JsonFlag()})
                     .Get(ApiPath("statistics/%s"), {Arg(1)}));
  // Without --run-id, watch reads this endpoint with page 1 and pageSize 1 and takes the first
  // record as the newest task. It spells out the path itself, so the two must stay in step.
  rows.push_back(
      Row("tasks", "推理任务列表（需 CAP_AI_IMAGING）")
          .Module(row::ModuleFlag(true))
          .Flags({TextFlag("asset-type", "资产类型"), TextFlag("status", "任务状态"), JsonFlag()})
          .Get(ApiPath("image/tasks/%s"), {ModuleValue()})
          .Paged(row::PagePageSize(20))
          .Query("assetType", FlagValue("asset-type"))
          .Query("status", FlagValue("status")));
}

// Adds the rows that list, save and delete host allocations. All three take the module from the
// module flag rather than from a positional argument, and it fills the first %s of their paths.
void AddAllocationRows(std::vector<Row>& rows) {
  rows.push_back(Row("allocations", "主机资源分配列表")
                     .Module(row::ModuleFlag(true))
                     .Flags({JsonFlag()})
                     .Get(ApiPath("allocations/%s"), {ModuleValue()}));
  // Used for the module flag and for the file check alike, so the user is told of both flags
  // whichever one is missing.
  const char* saveMissing = "必须提供 -m, --module 和 -f, --file";
  rows.push_back(
      Row("allocation-save", "保存主机资源分配（-f 传 HostAllocationForm；id 空=新建）")
          .Module(row::ModuleFlag(true, saveMissing))
          .Flags({Required(row::Str("file", "f", "HostAllocationForm JSON 文件")), JsonFlag()})
          .Check({"file"}, saveMissing)
          .Post(ApiPath("allocations/%s"), {ModuleValue()})
          .Body(row::FileBody(row::FileShape::Any, true)));
  // The module is checked before the --yes guard.
  rows.push_back(Row("allocation-delete <allocationId>", "删除主机资源分配")
                     .Args(cli::ExactArgs(1))
                     .Module(row::ModuleFlag(true))
                     .Post(ApiPath("allocations/%s/%s/delete"), {ModuleValue(), Arg(1)})
                     .Guard("删除主机分配", "确认删除"));
}

// Adds two kinds of prediction. The feature rows POST a JSON file's content as a query value
// through RunFeaturePrediction; the record rows GET a prediction for data the server already
// holds, named by an id or index.
void AddPredictionRows(std::vector<Row>& rows) {
  // Shared by predict and predict-survival-features. RunFeaturePrediction looks these two flags up
  // by the names "file" and "dry-run", so renaming either one means changing that function as
  // well.
  row::FlagSpec featureFile = Required(row::Str("file", "f", "特征 JSON 文件"));
  row::FlagSpec dryRun = row::Bool("dry-run", "", "只打印将要提交的参数");
  // The query built here is the base to which RunFeaturePrediction adds features, so --dry-run
  // prints instance, version and time along with them.
  rows.push_back(
      Row("predict <modelCode>", "基于特征数据的预测（-f features.json；features 走查询串）")
          .Args(cli::ExactArgs(1))
          .Flags(
              {Instance(), featureFile, Version(), TextFlag("time", "时间点"), dryRun, JsonFlag()})
          .Post(ApiPath("predict/%s"), {Arg(1)})
          .Query("dhInstanceId", FlagValue("instance"), Send::Always)
          .Query("version", FlagValue("version"))
          .Query("time", FlagValue("time"))
          .Action(RunFeaturePrediction));
  // What differs between the record predictions; the loop below supplies the parts they share.
  struct Record {
    // Must name exactly two arguments, module first and model second, since the loop requires two
    // and puts them into the path in that order.
    const char* use;
    const char* shortDesc;
    const char* segment;  // predict/<segment>/<moduleId>/<modelCode>
    const char* key;      // the record's query parameter
    const char* flag;
    const char* usage;
    const char* timeFlag;  // "time" or "times"
  };
  // For example, predict-patient m1 c1 --patient 3 becomes GET predict/patient/m1/c1 with
  // patientIndex=3. predict-survival identifies its record by the same flag and parameter but
  // takes "times" instead of "time".
  for (const Record& r :
       {Record{"predict-patient <moduleId> <modelCode>", "患者预测（按患者索引取本库数据）",
               "patient", "patientIndex", "patient", "患者索引", "time"},
        Record{"predict-operation <moduleId> <modelCode>", "手术预测", "operation", "operationId",
               "operation-id", "手术ID", "time"},
        Record{"predict-solution <moduleId> <modelCode>", "治疗方案预测", "solution", "solutionId",
               "solution-id", "方案ID", "time"},
        Record{"predict-survival <moduleId> <modelCode>",
               "生存分析(Cox)患者预测（--times 逗号分隔）", "survival", "patientIndex", "patient",
               "患者索引", "times"}}) {
    // Serves as both the flag name and the query parameter. Being a std::string, it makes the ==
    // below compare text; two const char* would compare addresses.
    std::string timeKey = r.timeFlag;
    rows.push_back(
        Row(r.use, r.shortDesc)
            .Args(cli::ExactArgs(2))
            .Flags({Required(TextFlag(r.flag, r.usage)), Instance(), Version(),
                    TextFlag(timeKey, timeKey == "times" ? "时间点，逗号分隔" : "时间点"),
                    JsonFlag()})
            .Get(ApiPath("predict/") + r.segment + "/%s/%s", {Arg(1), Arg(2)})
            .Query(r.key, FlagValue(r.flag))
            .Query("dhInstanceId", FlagValue("instance"))
            .Query("version", FlagValue("version"))
            .Query(timeKey, FlagValue(timeKey)));
  }
  // Shares the predict/survival/ prefix with predict-survival, but is a POST with the model code
  // alone after it, where the other is a GET with module and model.
  rows.push_back(Row("predict-survival-features <modelCode>", "生存分析(Cox)特征预测")
                     .Args(cli::ExactArgs(1))
                     .Flags({Instance(), featureFile, Version(),
                             TextFlag("times", "时间点，逗号分隔"), dryRun, JsonFlag()})
                     .Post(ApiPath("predict/survival/%s"), {Arg(1)})
                     .Query("dhInstanceId", FlagValue("instance"), Send::Always)
                     .Query("version", FlagValue("version"))
                     .Query("times", FlagValue("times"))
                     .Action(RunFeaturePrediction));
}

// Passed to the table as a function; the order of these calls is the order of the rows it returns.
std::vector<Row> BuildInferRows() {
  std::vector<Row> rows;
  AddCatalogueRows(rows);
  AddAllocationRows(rows);
  AddPredictionRows(rows);
  return rows;
}

}  // namespace
}  // namespace kelbar::cmd::infer

namespace kelbar::cmd::row {
// The local static is built on the first call and lives until the program ends, so the returned
// reference stays valid. The rows field holds the function itself, so no row is built here. The
// extra hook adds watch, whose polling loop does not fit a row.
const Table& InferTable() {
  static const Table table{
      .use = "infer",
      .shortDesc = "影像 AI 推理：模型目录 / 下发 / 历史 / 主机分配 / 预测",
      .rows = infer::BuildInferRows,
      .extra = [](cli::Command& group, Context& ctx) { infer::AddWatch(group, ctx); }};
  return table;
}
}  // namespace kelbar::cmd::row
