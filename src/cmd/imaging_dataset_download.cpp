// imaging dataset-download: every DICOM instance of an imaging dataset into
// DIR/<case>/<study>/<series>/<instance>.dcm, walking the dataset through
// the same listings as the browsing commands and fetching the files through
// the bulk transfer (--concurrency, --resume, --verify, --retries).
#include <memory>
#include <string>
#include <vector>

#include "client/dataset.h"
#include "cmd/engine/bulk_flags.h"
#include "cmd/engine/output.h"
#include "cmd/engine/stdout_download.h"
#include "json/json_text.h"
#include "transfer/names.h"
#include "transfer/paged_walk.h"
#include "ui/ui.h"
#include "util/fs.h"
#include "util/quote.h"

namespace kelbar::cmd::imaging {
namespace dataset_download {
namespace {

struct Options {
  std::string output;
  BulkFlags bulk;
};

// A missing key, a null and a value that is no object all give the same empty string, so a caller
// cannot tell them apart. The second is_object test leads its condition so that nothing is
// dereferenced for a non-object.
std::string Member(const Json& v, const char* key) {
  auto it = v.is_object() ? v.find(key) : v.end();
  if (!v.is_object() || it == v.end() || it->is_null()) return {};
  return jsonfmt::ValueText(*it);
}

// A code exactly as the server holds it (12345678 stays 12345678).
std::string Code(const Json& v, const char* key) {
  return transfer::MemberCode(v, key).value_or("");
}

// What the walk found: the files to fetch, and the instances that could
// not become a file (a code that is no usable file name, a level that
// could not be read completely), each with its line.
struct Walk {
  std::vector<bulk::Item> items;
  // Each line counts as one failure in the final tally, however many instances lay below the level
  // it names.
  std::vector<std::string> problems;
  // Left out on purpose: shown next to the count of files found, but no failure and without effect
  // on the exit status.
  int otherFormats = 0;
};

// Goes depth first: each level is listed to its end into a vector of codes before the first of
// them is descended into, so no listing is open while another one runs. All levels write into the
// one walk_, and no file is fetched here.
class Walker {
 public:
  Walker(BulkRun& run, std::string datasetId, std::string root)
      : run_(run), id_(std::move(datasetId)), root_(std::move(root)) {}

  // The cases; a listing of them that cannot be read completely is the
  // error.
  Result<Walk> Run() {
    std::vector<std::string> cases;
    auto listed = List("cases", "病例列表", {}, [&](const Json& c) {
      std::string code = Code(c, "caseCode");
      if (Usable(code, "病例")) cases.push_back(std::move(code));
    });
    // Unlike the levels below, a failure here discards the cases already collected and nothing is
    // walked.
    if (!listed) return std::unexpected(listed.error());
    for (const auto& code : cases) Studies(code);
    return std::move(walk_);
  }

 private:
  // Shared by all four levels: level picks the endpoint, filters narrow it to the parent, and what
  // names the listing for WalkPages. Records may already have gone to visit when an error comes
  // back, so callers must expect a partial result.
  Result<transfer::WalkEnd> List(const char* level, const std::string& what,
                                 const client::Query& filters, const transfer::RecordVisit& visit) {
    auto path = client::DatasetLevelPath(id_, level);
    if (!path) return std::unexpected(path.error());
    // One limits object feeds both the size parameter and WalkPages, so that the page size asked
    // for and the one the walk reckons with cannot differ.
    transfer::PageLimits limits;
    auto fetch = [&](int page) -> Result<Json> {
      client::Query q = filters;
      q["current"] = std::to_string(page);
      q["size"] = std::to_string(limits.pageSize);
      auto data = run_.List("GET", *path, q);
      if (!data) return std::unexpected(data.error());
      auto parsed = transfer::ParseExact(*data);
      if (!parsed) return Fail("解析" + std::string(level) + "列表失败: " + parsed.error().message);
      return parsed;
    };
    return transfer::WalkPages(what, fetch, visit, limits);
  }

  // Test and record in one: on false the problem is already noted and the caller just drops the
  // code. Dropping a case, study or series leaves out everything below it, yet adds a single
  // problem.
  bool Usable(const std::string& code, const char* what) {
    if (transfer::PlainName(code)) return true;
    walk_.problems.push_back(std::string(what) + "编号不能用作文件名: " + Quote(code));
    return false;
  }

  void Studies(const std::string& caseCode) {
    std::vector<std::string> studies;
    auto listed = List("studies", "病例 " + caseCode + " 的检查列表", {{"caseCode", caseCode}},
                       [&](const Json& st) {
                         std::string code = Code(st, "studyCode");
                         if (Usable(code, "检查")) studies.push_back(std::move(code));
                       });
    // No return here: studies read before the listing broke off are still walked, and the gap is
    // kept as one problem.
    if (!listed) {
      walk_.problems.push_back("获取病例 " + caseCode + " 的检查失败: " + listed.error().message);
    }
    for (const auto& code : studies) Series(caseCode, code);
  }

  void Series(const std::string& caseCode, const std::string& studyCode) {
    std::vector<std::string> series;
    auto listed = List("series", "检查 " + studyCode + " 的序列列表",
                       {{"caseCode", caseCode}, {"studyCode", studyCode}}, [&](const Json& se) {
                         std::string code = Code(se, "seriesCode");
                         if (Usable(code, "序列")) series.push_back(std::move(code));
                       });
    if (!listed) {
      walk_.problems.push_back("获取检查 " + studyCode + " 的序列失败: " + listed.error().message);
    }
    for (const auto& code : series) {
      // With root /data/ds, case C1, study S1 and series A, dir is /data/ds/C1/S1/A, and instance
      // 7 becomes /data/ds/C1/S1/A/7.dcm.
      Instances(root_ + "/" + caseCode + "/" + studyCode + "/" + code, code);
    }
  }

  void Instances(const std::string& dir, const std::string& seriesCode) {
    auto listed = List("instances", "序列 " + seriesCode + " 的实例列表",
                       {{"seriesCode", seriesCode}}, [&](const Json& in) { Instance(dir, in); });
    if (!listed) {
      walk_.problems.push_back("获取序列 " + seriesCode + " 的实例失败: " + listed.error().message);
    }
  }

  void Instance(const std::string& dir, const Json& in) {
    std::string format = Member(in, "format");
    // A missing or null format reads as empty and is taken for DICOM; only a format that says
    // something else is left out.
    if (!format.empty() && format != "dicom") {
      ++walk_.otherFormats;
      return;
    }
    std::string code = Code(in, "instanceCode");
    if (!Usable(code, "实例")) return;
    auto path = client::DatasetDicomPath(id_, code);
    if (!path) {
      walk_.problems.push_back(path.error().message);
      return;
    }
    // The lambda holds its own copy of the path, since the item is fetched after this function has
    // returned. It has nothing to wait for, so the stop signal goes unused. A missing
    // sopInstanceUid is passed on as empty text.
    bulk::Item item{dir + "/" + code + ".dcm", true, Code(in, "sopInstanceUid"),
                    [p = *path](transfer::StopSignal&) -> Result<std::string> { return p; }};
    item.platformPath = true;
    walk_.items.push_back(std::move(item));
  }

  BulkRun& run_;
  std::string id_;
  std::string root_;
  Walk walk_;
};

void Run(Context& ctx, const Options& o, const std::string& datasetId) {
  ctx.RequireAuth();
  RefuseStdoutTree(ctx, o.output);
  if (auto seg = client::PathSegment(datasetId); !seg) ErrorLine(ctx, seg.error().message);
  std::string chosen = o.output;
  // Only without -o does the id name a directory, so only then must it be a plain file name.
  if (chosen.empty()) {
    if (!transfer::PlainName(datasetId)) ErrorLine(ctx, "请用 -o 指定输出目录");
    chosen = datasetId;
  }
  std::string outDir = fs::AbsPath(chosen).value_or(chosen);
  BulkRun run(ctx, o.bulk);
  SectionTitle(ctx, "正在读取数据集 " + datasetId + " 的实例列表...", false);
  auto walked = Walker(run, datasetId, outDir).Run();
  if (!walked) ErrorLine(ctx, "获取病例列表失败: " + walked.error().message);
  Walk& walk = *walked;
  const ui::Palette& c = ctx.style.colors;
  ctx.io.out << c.Cyan << "发现 " << walk.items.size() << " 个 DICOM 实例" << c.Reset;
  if (walk.otherFormats > 0)
    ctx.io.out << " (另有 " << walk.otherFormats << " 个非 DICOM 实例不下载)";
  ctx.io.out << "\n";
  ctx.io.out.flush();
  for (const auto& p : walk.problems) {
    ctx.io.err << c.Red << "✗" << c.Reset << " " << p << "\n";
  }
  // Made after the walk, so a failed case listing leaves no empty directory behind; made even when
  // no instance was found.
  if (auto made = fs::MkdirAll(outDir); !made) {
    ErrorLine(ctx, "创建目录失败: " + made.error().message);
  }
  auto totals = run.Fetch(walk.items, outDir);
  run.Finish();
  // Walk problems and failed transfers are one figure: 10 ok, 5 skipped, 2 failed transfers and 1
  // problem give 成功 10 / 跳过 5 / 失败 3 and exit status 1.
  const int failed = totals.failed + static_cast<int>(walk.problems.size());
  std::string tally = "成功 " + std::to_string(totals.ok) + " / 跳过 " +
                      std::to_string(totals.skipped) + " / 失败 " + std::to_string(failed);
  if (o.bulk.options.retries > 0) tally += " / 重试 " + std::to_string(totals.retries);
  ctx.io.out << c.Green << "\n✓ 数据集下载完成" << c.Reset << "\n";
  ctx.io.out << c.Gray << "  实例: " << tally << c.Reset << "\n";
  ctx.io.out << c.Gray << "  输出目录: " << outDir << c.Reset << "\n";
  if (failed > 0) ExitRun(1);
}

}  // namespace
}  // namespace dataset_download

void AddDatasetDownload(cli::Command& group, Context& ctx) {
  using dataset_download::Options;
  // Shared with the run closure below: the flags write through pointers into these options, which
  // must therefore live as long as the command.
  auto o = std::make_shared<Options>();
  o->bulk.always = true;
  auto& c = group.Add("dataset-download <datasetId>", "下载整个影像数据集的 DICOM 实例");
  c.longDesc =
      "按 病例 → 检查 → 序列 → 实例 逐层分页读取数据集，把每个 DICOM 实例保存为\n"
      "  <输出目录>/<病例编号>/<检查编号>/<序列编号>/<实例编号>.dcm\n"
      "文件先写入临时文件，完整后才改为最终文件名。\n\n"
      "  --concurrency N  同时下载 N 个文件 (默认 1，最多 32)\n"
      "  --resume         跳过已经存在的完整文件，中断后重跑只补下缺少的部分\n"
      "  --verify         保存前校验 DICOM 文件头 (128 字节前导、DICM、0002 组) 和 SOP Instance "
      "UID\n"
      "  --retries N      连接错误、超时或 HTTP 429/502/503/504 时重试 N 次 (指数退避，遵守 "
      "Retry-After)\n\n"
      "同名的实例只下载第一个，其余各计一次失败；不是单纯文件名的编号 (含 /、\\、\".\"、\"..\" "
      "或控制字符)\n"
      "不下载并计为失败。分页列表读到 total/pages 为止，不完整时报告失败。\n"
      "有实例失败时退出状态为 1。";
  c.args = cli::ExactArgs(1);
  c.Flags().String(&o->output, "output", "o", "",
                   "输出目录 (默认: 当前目录下以数据集编号命名的目录)");
  AddBulkFlags(c, o->bulk);
  c.run = [&ctx, o](cli::Command&, const std::vector<std::string>& args) {
    dataset_download::Run(ctx, *o, args[0]);
  };
}

}  // namespace kelbar::cmd::imaging
