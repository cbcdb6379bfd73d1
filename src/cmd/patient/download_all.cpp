// download-all: every PACS instance and every whole-slide image of a patient
// into one directory tree. Without the bulk flags per-file failures only
// change the counters and the run ends with status 0 once the output
// directory exists; with them, each failure has its line and any failure
// ends the run with status 1. Without the bulk
// flags the files go strictly one after another, each series as soon as it
// is listed; with them, the whole tree is listed first and fetched by the
// bulk transfer, with per-file failure lines in list order.
#include <memory>
#include <string>
#include <vector>

#include "client/download.h"
#include "client/patient_images.h"
#include "cmd/engine/bulk_flags.h"
#include "cmd/engine/output.h"
#include "cmd/engine/stdout_download.h"
#include "cmd/patient/cmds.h"
#include "cmd/patient/names.h"
#include "json/json_text.h"
#include "transfer/bulk.h"
#include "transfer/exchange.h"
#include "transfer/names.h"
#include "ui/ui.h"
#include "util/fs.h"
#include "util/quote.h"

namespace kelbar::cmd::patient {
namespace {

struct AllOptions {
  bool pacs = true;
  bool wsi = true;
  std::string output;
  BulkFlags bulk;
};

struct Counts {
  int ok = 0;
  int total = 0;
  int failed = 0;
  int skipped = 0;
  int retries = 0;
  bool listingFailed = false;  // a listing of this section could not be read
};

std::string StringMember(const Json& v, const char* key) {
  if (!v.is_object() || !v.contains(key) || !v[key].is_string()) return {};
  return v[key].get<std::string>();
}

std::string Join(const std::string& dir, const std::string& name) { return dir + "/" + name; }

// The files of one section (PACS or WSI) and the run that fetches them.
class DownloadSection {
 public:
  DownloadSection(const AllOptions& o, BulkRun& run, std::string outDir)
      : o_(o), run_(run), outDir_(std::move(outDir)) {}

  BulkRun& run() { return run_; }

  void Add(bulk::Item item) { items_.push_back(std::move(item)); }
  // A name from the server that cannot become a file or directory name:
  // one failure, with its line when the bulk flags were given.
  bool Usable(const std::string& name, const char* what) {
    auto problem = transfer::NameProblem(name);
    if (!problem) return true;
    ++n.total;
    ++n.failed;
    run_.FailureLine(std::string(what) + " " + Quote(name) + " 不能用作文件名: " + *problem);
    return false;
  }
  // A listing that could not be read: its line when the bulk flags were
  // given (the section's own listing has a line of its own anyway).
  void ListingFailed(const std::string& line) {
    n.listingFailed = true;
    if (!line.empty()) run_.FailureLine(line);
  }

  // Fetches what was added. Without the bulk flags this happens as soon as
  // each series is listed, as it always did; with them, once for the whole
  // section.
  void Flush(bool sectionEnd) {
    if (!sectionEnd && o_.bulk.Given()) return;
    n.total += static_cast<int>(items_.size());
    auto totals = run_.Fetch(items_, outDir_);
    n.ok += totals.ok;
    n.failed += totals.failed;
    n.skipped += totals.skipped;
    n.retries += totals.retries;
    items_.clear();
  }

  Counts n;

 private:
  const AllOptions& o_;
  BulkRun& run_;
  std::string outDir_;
  std::vector<bulk::Item> items_;
};

// A red failure line that does not end the run.
void SoftFail(Context& ctx, std::string_view prefix, std::string_view text) {
  ctx.io.err << ctx.style.colors.Red << prefix << ctx.style.colors.Reset << " " << text << "\n";
}

// The address of one instance: one POST, never repeated, that the run's
// stop ends.
bulk::Item InstanceItem(Context& ctx, const std::string& dest, const std::string& study,
                        const std::string& series, const std::string& sop) {
  client::Client* c = &ctx.client();
  return {dest, true, sop,
          [c, study, series, sop](transfer::StopSignal& stop) -> Result<std::string> {
            auto path = client::DicomDownloadUrlPath(study, series, sop);
            if (!path) return std::unexpected(path.error());
            auto got = transfer::Exchange(*c, "POST", *path, {}, stop);
            if (!got.reply.ok()) return std::unexpected(*got.reply.error);
            return client::DicomUrlOf(got.reply.response ? got.reply.response->data : "");
          }};
}

void AddSeries(Context& ctx, DownloadSection& out, const std::string& study,
               const std::string& seriesDir, const std::string& series, const Json& s) {
  std::vector<std::string> sops;
  if (s.contains("sopInstanceUids") && s["sopInstanceUids"].is_array()) {
    for (const auto& e : s["sopInstanceUids"]) {
      // The UID exactly as the server holds it; a value that is no code
      // (null, a list) cannot name a file.
      sops.push_back(transfer::CodeText(e).value_or(""));
    }
  }
  for (const auto& sop : sops) {
    if (!out.Usable(sop, "SOP Instance UID")) continue;
    out.Add(InstanceItem(ctx, Join(seriesDir, sop + ".dcm"), study, series, sop));
  }
  out.Flush(false);
}

Result<std::vector<Json>> ListOf(DownloadSection& out, const Result<std::string>& path) {
  if (!path) return std::unexpected(path.error());
  auto data = out.run().List("POST", *path);
  if (!data) return std::unexpected(data.error());
  return client::ObjectListOf(*data);
}

void AddStudy(Context& ctx, DownloadSection& out, const std::string& patientIndex,
              const std::string& pacsDir, const std::string& study) {
  auto series = ListOf(out, client::PacsSeriesPath(patientIndex, study));
  if (!series) {
    out.ListingFailed("获取检查 " + Quote(study) + " 的序列失败: " + series.error().message);
    return;
  }
  for (const auto& s : *series) {
    std::string uid = StringMember(s, "seriesInstanceUid");
    if (uid.empty()) continue;
    if (!out.Usable(uid, "Series Instance UID")) continue;
    std::string dir = Join(Join(pacsDir, study), uid);
    (void)fs::MkdirAll(dir);
    AddSeries(ctx, out, study, dir, uid, s);
  }
}

Counts DownloadPacs(Context& ctx, const AllOptions& o, BulkRun& run,
                    const std::string& patientIndex, const std::string& outDir) {
  DownloadSection out(o, run, outDir);
  std::string pacsDir = Join(outDir, "pacs");
  (void)fs::MkdirAll(pacsDir);
  SectionTitle(ctx, "正在查询PACS影像列表...", false);
  auto studies = ListOf(out, client::PacsStudiesPath(patientIndex));
  if (!studies) {
    SoftFail(ctx, "获取PACS列表失败:", studies.error().message);
    out.ListingFailed("");
    return out.n;
  }
  ctx.io.out << ctx.style.colors.Cyan << "PACS:" << ctx.style.colors.Reset << " 发现 "
             << studies->size() << " 个PACS Study\n";
  for (const auto& st : *studies) {
    std::string uid = StringMember(st, "studyInstanceUid");
    if (uid.empty()) continue;
    if (!out.Usable(uid, "Study Instance UID")) continue;
    AddStudy(ctx, out, patientIndex, pacsDir, uid);
  }
  out.Flush(true);
  return out.n;
}

Counts DownloadWsi(Context& ctx, const AllOptions& o, BulkRun& run, const std::string& patientIndex,
                   const std::string& outDir) {
  DownloadSection out(o, run, outDir);
  std::string wsiDir = Join(outDir, "wsi");
  (void)fs::MkdirAll(wsiDir);
  SectionTitle(ctx, "正在查询WSI病理影像列表...", false);
  auto path = client::PathologiesPath(patientIndex);
  auto data = path ? run.List("POST", *path) : Result<std::string>(std::unexpected(path.error()));
  auto list = data ? client::PathologiesOf(*data) : Result<Json>(std::unexpected(data.error()));
  if (!list) {
    SoftFail(ctx, "获取WSI列表失败:", list.error().message);
    out.ListingFailed("");
    return out.n;
  }
  int found = list->is_array() ? static_cast<int>(list->size()) : 0;
  ctx.io.out << ctx.style.colors.Cyan << "WSI:" << ctx.style.colors.Reset << " 发现 " << found
             << " 个WSI病理影像\n";
  if (!list->is_array()) return out.n;
  for (const auto& p : *list) {
    std::string address = StringMember(p, "svsUrl");
    if (address.empty()) {
      ++out.n.total;
      ++out.n.failed;
      run.FailureLine("病理影像 " + Quote(jsonfmt::MemberText(p, "id")) + " 没有可用的WSI文件");
      continue;
    }
    std::string name = WsiFileName(p);
    if (!out.Usable(name, "病理影像文件名")) continue;
    out.Add({Join(wsiDir, name), false, "",
             [address](transfer::StopSignal&) -> Result<std::string> { return address; }});
  }
  out.Flush(true);
  return out.n;
}

void RunDownloadAll(Context& ctx, const AllOptions& o, const std::vector<std::string>& a) {
  ctx.RequireAuth();
  BulkRun run(ctx, o.bulk);  // checks the bulk flags first
  RefuseStdoutTree(ctx, o.output);
  std::string outDir = fs::AbsPath(o.output).value_or(o.output);
  if (auto made = fs::MkdirAll(outDir); !made)
    ErrorLine(ctx, "创建目录失败: " + made.error().message);

  Counts pacs, wsi;
  if (o.pacs) pacs = DownloadPacs(ctx, o, run, a[0], outDir);
  if (o.wsi) wsi = DownloadWsi(ctx, o, run, a[0], outDir);
  run.Finish();

  const ui::Palette& c = ctx.style.colors;
  auto gray = [&](const std::string& text) { ctx.io.out << c.Gray << text << c.Reset << "\n"; };
  ctx.io.out << c.Green << "\n✓ 批量下载完成" << c.Reset << "\n";
  auto tally = [&](const Counts& n) {
    return BulkTally(o.bulk, n.ok, n.total, n.failed, n.skipped, n.retries);
  };
  if (o.pacs) {
    gray("  PACS: " + tally(pacs));
  }
  if (o.wsi) {
    gray("  WSI:  " + tally(wsi));
  }
  gray("  输出目录: " + outDir);
  // With the bulk flags the status says whether everything was fetched.
  const bool incomplete = pacs.failed + wsi.failed > 0 || pacs.listingFailed || wsi.listingFailed;
  if (o.bulk.Given() && incomplete) ExitRun(1);
}

}  // namespace

void AddDownloadAll(cli::Command& g, Context& ctx) {
  auto o = std::make_shared<AllOptions>();
  auto& c = g.Add("download-all <patientIndex> <moduleId>", "批量下载患者所有PACS和/或WSI影像");
  c.longDesc =
      "把患者的 PACS 实例保存为 <输出目录>/pacs/<Study>/<Series>/<SOP>.dcm，\n"
      "WSI 病理影像保存为 <输出目录>/wsi/<id>_<部位>_<检查>.svs。\n"
      "同名的文件只下载第一个，其余各计一次失败；不是单纯文件名的 UID 或名称\n"
      "(含 /、\\、\".\"、\"..\" 或控制字符) 不下载并计为失败。\n\n"
      "给出 --concurrency、--resume、--verify 或 --retries 任一选项时，每个失败另起一行\n"
      "说明原因，有失败时退出状态为 1，Ctrl-C 立即停止 (退出状态 130)。";
  c.args = cli::ExactArgs(2);
  c.Flags().Bool(&o->pacs, "pacs", "", true, "下载PACS影像");
  c.Flags().Bool(&o->wsi, "wsi", "", true, "下载WSI病理影像");
  c.Flags().String(&o->output, "output", "o", "./downloads", "输出目录");
  AddBulkFlags(c, o->bulk);
  c.run = [&ctx, o](cli::Command&, const std::vector<std::string>& args) {
    RunDownloadAll(ctx, *o, args);
  };
}

}  // namespace kelbar::cmd::patient
