// download-all: every PACS instance and every whole-slide image of a patient
// into one directory tree. Per-file failures only change the counters; the
// run ends with status 0 once the output directory exists. Without the bulk
// flags the files go strictly one after another, each series as soon as it
// is listed; with them, the whole tree is listed first and fetched by the
// bulk transfer, with per-file failure lines in list order.
#include <memory>
#include <string>
#include <vector>

#include "client/download.h"
#include "client/patient_images.h"
#include "cmd/bulk.h"
#include "cmd/bulk_flags.h"
#include "cmd/output.h"
#include "cmd/patient_cmds.h"
#include "cmd/patient_names.h"
#include "cmd/stdout_download.h"
#include "json/json_text.h"
#include "ui/ui.h"
#include "util/fs.h"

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
};

std::string StringMember(const Json& v, const char* key) {
  if (!v.is_object() || !v.contains(key) || !v[key].is_string()) return {};
  return v[key].get<std::string>();
}

std::string Join(const std::string& dir, const std::string& name) { return dir + "/" + name; }

// The files of one section (PACS or WSI) and the run that fetches them.
class DownloadSection {
 public:
  DownloadSection(const AllOptions& o, const BulkRun& run, std::string outDir)
      : o_(o), run_(run), outDir_(std::move(outDir)) {}

  void Add(bulk::Item item) { items_.push_back(std::move(item)); }
  // One file that could not even be named: a failure without a line.
  void Unusable() {
    ++n.total;
    ++n.failed;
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
  const BulkRun& run_;
  std::string outDir_;
  std::vector<bulk::Item> items_;
};

// A red failure line that does not end the run.
void SoftFail(Context& ctx, std::string_view prefix, std::string_view text) {
  ctx.io.err << ctx.style.colors.Red << prefix << ctx.style.colors.Reset << " " << text << "\n";
}

void AddSeries(Context& ctx, DownloadSection& out, const std::string& study,
               const std::string& seriesDir, const std::string& series, const Json& s) {
  std::vector<std::string> sops;
  if (s.contains("sopInstanceUids") && s["sopInstanceUids"].is_array()) {
    for (const auto& e : s["sopInstanceUids"]) sops.push_back(jsonfmt::ValueText(e));
  }
  for (const auto& sop : sops) {
    if (!UsableName(sop)) {
      out.Unusable();
      continue;
    }
    client::Client* c = &ctx.client();
    out.Add({Join(seriesDir, sop + ".dcm"), true, sop,
             [c, study, series, sop]() -> Result<std::string> {
               return client::GetDicomDownloadUrl(*c, study, series, sop);
             }});
  }
  out.Flush(false);
}

void AddStudy(Context& ctx, DownloadSection& out, const std::string& patientIndex,
              const std::string& pacsDir, const std::string& study) {
  auto series = client::GetPatientPacsSeriesByIndex(ctx.client(), patientIndex, study);
  if (!series) return;
  for (const auto& s : *series) {
    std::string uid = StringMember(s, "seriesInstanceUid");
    if (uid.empty()) continue;
    if (!UsableName(uid)) {
      // A name that would leave the output directory: skipped, one failure.
      out.Unusable();
      continue;
    }
    std::string dir = Join(Join(pacsDir, study), uid);
    (void)fs::MkdirAll(dir);
    AddSeries(ctx, out, study, dir, uid, s);
  }
}

Counts DownloadPacs(Context& ctx, const AllOptions& o, const BulkRun& run,
                    const std::string& patientIndex, const std::string& outDir) {
  DownloadSection out(o, run, outDir);
  std::string pacsDir = Join(outDir, "pacs");
  (void)fs::MkdirAll(pacsDir);
  SectionTitle(ctx, "正在查询PACS影像列表...", false);
  auto studies = client::GetPatientPacsStudiesByIndex(ctx.client(), patientIndex, {});
  if (!studies) {
    SoftFail(ctx, "获取PACS列表失败:", studies.error().message);
    return out.n;
  }
  ctx.io.out << ctx.style.colors.Cyan << "PACS:" << ctx.style.colors.Reset << " 发现 "
             << studies->size() << " 个PACS Study\n";
  for (const auto& st : *studies) {
    std::string uid = StringMember(st, "studyInstanceUid");
    if (uid.empty()) continue;
    if (!UsableName(uid)) {
      out.Unusable();
      continue;
    }
    AddStudy(ctx, out, patientIndex, pacsDir, uid);
  }
  out.Flush(true);
  return out.n;
}

Counts DownloadWsi(Context& ctx, const AllOptions& o, const BulkRun& run,
                   const std::string& patientIndex, const std::string& outDir) {
  DownloadSection out(o, run, outDir);
  std::string wsiDir = Join(outDir, "wsi");
  (void)fs::MkdirAll(wsiDir);
  SectionTitle(ctx, "正在查询WSI病理影像列表...", false);
  auto list = client::GetPatientPathologies(ctx.client(), patientIndex, {});
  if (!list) {
    SoftFail(ctx, "获取WSI列表失败:", list.error().message);
    return out.n;
  }
  int found = list->is_array() ? static_cast<int>(list->size()) : 0;
  ctx.io.out << ctx.style.colors.Cyan << "WSI:" << ctx.style.colors.Reset << " 发现 " << found
             << " 个WSI病理影像\n";
  if (!list->is_array()) return out.n;
  for (const auto& p : *list) {
    std::string address = StringMember(p, "svsUrl");
    if (address.empty()) {
      out.Unusable();
      continue;
    }
    out.Add({Join(wsiDir, WsiFileName(p)), false, "",
             [address]() -> Result<std::string> { return address; }});
  }
  out.Flush(true);
  return out.n;
}

void RunDownloadAll(Context& ctx, const AllOptions& o, const std::vector<std::string>& a) {
  ctx.RequireAuth();
  RefuseStdoutTree(ctx, o.output);
  std::string outDir = fs::AbsPath(o.output).value_or(o.output);
  if (auto made = fs::MkdirAll(outDir); !made)
    ErrorLine(ctx, "创建目录失败: " + made.error().message);

  BulkRun run(ctx, o.bulk);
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
}

}  // namespace

void AddDownloadAll(cli::Command& g, Context& ctx) {
  auto o = std::make_shared<AllOptions>();
  auto& c = g.Add("download-all <patientIndex> <moduleId>", "批量下载患者所有PACS和/或WSI影像");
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
