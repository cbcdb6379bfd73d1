// download-all: every PACS instance and every whole-slide image of a patient
// into one directory tree, strictly one file after another. Per-file
// failures only change the counters; the run ends with status 0 once the
// output directory exists.
#include <memory>
#include <string>
#include <vector>

#include "client/download.h"
#include "client/patient_images.h"
#include "cmd/output.h"
#include "cmd/patient_cmds.h"
#include "cmd/patient_names.h"
#include "json/json_text.h"
#include "ui/ui.h"
#include "util/fs.h"

namespace kelbar::cmd::patient {
namespace {

struct AllOptions {
  bool pacs = true;
  bool wsi = true;
  std::string output;
};

struct Counts {
  int ok = 0;
  int total = 0;
  int failed = 0;
};

// "成功 %d / 总计 %d / 失败 %d"
std::string Tally(const Counts& n) {
  return "成功 " + std::to_string(n.ok) + " / 总计 " + std::to_string(n.total) + " / 失败 " +
         std::to_string(n.failed);
}

// A red failure line that does not end the run.
void SoftFail(Context& ctx, std::string_view prefix, std::string_view text) {
  ctx.io.err << ctx.style.colors.Red << prefix << ctx.style.colors.Reset << " " << text << "\n";
}

std::string StringMember(const Json& v, const char* key) {
  if (!v.is_object() || !v.contains(key) || !v[key].is_string()) return {};
  return v[key].get<std::string>();
}

std::string Join(const std::string& dir, const std::string& name) { return dir + "/" + name; }

void DownloadSeries(Context& ctx, const std::string& study, const std::string& seriesDir,
                    const std::string& series, const Json& s, Counts& n) {
  std::vector<std::string> sops;
  if (s.contains("sopInstanceUids") && s["sopInstanceUids"].is_array()) {
    for (const auto& e : s["sopInstanceUids"]) sops.push_back(jsonfmt::ValueText(e));
  }
  n.total += static_cast<int>(sops.size());
  for (const auto& sop : sops) {
    if (!UsableName(sop)) {
      ++n.failed;
      continue;
    }
    auto url = client::GetDicomDownloadUrl(ctx.client(), study, series, sop);
    if (!url || url->empty()) {
      ++n.failed;
      continue;
    }
    auto bytes = client::DownloadToFile(ctx.client(), *url, Join(seriesDir, sop + ".dcm"));
    ++(bytes ? n.ok : n.failed);
  }
}

void DownloadStudy(Context& ctx, const std::string& patientIndex, const std::string& pacsDir,
                   const std::string& study, Counts& n) {
  auto series = client::GetPatientPacsSeriesByIndex(ctx.client(), patientIndex, study);
  if (!series) return;
  for (const auto& s : *series) {
    std::string uid = StringMember(s, "seriesInstanceUid");
    if (uid.empty()) continue;
    if (!UsableName(uid)) {
      // A name that would leave the output directory: skipped, one failure.
      ++n.total;
      ++n.failed;
      continue;
    }
    std::string dir = Join(Join(pacsDir, study), uid);
    (void)fs::MkdirAll(dir);
    DownloadSeries(ctx, study, dir, uid, s, n);
  }
}

Counts DownloadPacs(Context& ctx, const std::string& patientIndex, const std::string& outDir) {
  Counts n;
  std::string pacsDir = Join(outDir, "pacs");
  (void)fs::MkdirAll(pacsDir);
  SectionTitle(ctx, "正在查询PACS影像列表...", false);
  auto studies = client::GetPatientPacsStudiesByIndex(ctx.client(), patientIndex, {});
  if (!studies) {
    SoftFail(ctx, "获取PACS列表失败:", studies.error().message);
    return n;
  }
  ctx.io.out << ctx.style.colors.Cyan << "PACS:" << ctx.style.colors.Reset << " 发现 "
             << studies->size() << " 个PACS Study\n";
  for (const auto& st : *studies) {
    std::string uid = StringMember(st, "studyInstanceUid");
    if (uid.empty()) continue;
    if (!UsableName(uid)) {
      ++n.total;
      ++n.failed;
      continue;
    }
    DownloadStudy(ctx, patientIndex, pacsDir, uid, n);
  }
  return n;
}

Counts DownloadWsi(Context& ctx, const std::string& patientIndex, const std::string& outDir) {
  Counts n;
  std::string wsiDir = Join(outDir, "wsi");
  (void)fs::MkdirAll(wsiDir);
  SectionTitle(ctx, "正在查询WSI病理影像列表...", false);
  auto list = client::GetPatientPathologies(ctx.client(), patientIndex, {});
  if (!list) {
    SoftFail(ctx, "获取WSI列表失败:", list.error().message);
    return n;
  }
  n.total = list->is_array() ? static_cast<int>(list->size()) : 0;
  ctx.io.out << ctx.style.colors.Cyan << "WSI:" << ctx.style.colors.Reset << " 发现 " << n.total
             << " 个WSI病理影像\n";
  if (!list->is_array()) return n;
  for (const auto& p : *list) {
    std::string address = StringMember(p, "svsUrl");
    if (address.empty()) {
      ++n.failed;
      continue;
    }
    auto bytes = client::DownloadToFile(ctx.client(), address, Join(wsiDir, WsiFileName(p)));
    ++(bytes ? n.ok : n.failed);
  }
  return n;
}

void RunDownloadAll(Context& ctx, const AllOptions& o, const std::vector<std::string>& a) {
  ctx.RequireAuth();
  std::string outDir = fs::AbsPath(o.output).value_or(o.output);
  if (auto made = fs::MkdirAll(outDir); !made)
    ErrorLine(ctx, "创建目录失败: " + made.error().message);

  Counts pacs, wsi;
  if (o.pacs) pacs = DownloadPacs(ctx, a[0], outDir);
  if (o.wsi) wsi = DownloadWsi(ctx, a[0], outDir);

  const ui::Palette& c = ctx.style.colors;
  auto gray = [&](const std::string& text) { ctx.io.out << c.Gray << text << c.Reset << "\n"; };
  ctx.io.out << c.Green << "\n✓ 批量下载完成" << c.Reset << "\n";
  if (o.pacs) {
    gray("  PACS: " + Tally(pacs));
  }
  if (o.wsi) {
    gray("  WSI:  " + Tally(wsi));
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
  c.run = [&ctx, o](cli::Command&, const std::vector<std::string>& args) {
    RunDownloadAll(ctx, *o, args);
  };
}

}  // namespace kelbar::cmd::patient
