// Single-image commands of the patient group: one DICOM instance, the list of
// whole-slide pathology images, and one whole-slide image.
#include <memory>
#include <string>
#include <vector>

#include "client/download.h"
#include "client/patient.h"
#include "client/patient_images.h"
#include "cmd/engine/default_name.h"
#include "cmd/engine/jq_output.h"
#include "cmd/engine/output.h"
#include "cmd/engine/stdout_download.h"
#include "cmd/patient/cmds.h"
#include "cmd/patient/names.h"
#include "json/json_text.h"
#include "ui/ui.h"
#include "util/fs.h"

namespace kelbar::cmd::patient {
namespace {

void GrayLine(Context& ctx, const std::string& text) {
  ctx.io.out << ctx.style.colors.Gray << text << ctx.style.colors.Reset << "\n";
}

// Patient and module serve only the fall-back lookup in ResolveDicomAddress, which needs both of
// them.
struct DicomOptions {
  std::string output, patient, module;
};

// The download address of one instance: from the download centre, else (with
// -p and -m) from the storage address in the Markdown series listing.
std::string ResolveDicomAddress(Context& ctx, const DicomOptions& o, const std::string& study,
                                const std::string& series, const std::string& sop) {
  auto url = WithProgress(ctx, "正在获取DICOM下载地址...", [&] {
    return client::GetDicomDownloadUrl(ctx.client(), study, series, sop);
  });
  // Holds the reason the first request failed. It survives a fall-back that finds nothing, so the
  // user sees the original cause.
  std::optional<std::string> error;
  std::string address;
  if (url) {
    address = *url;
  } else {
    error = url.error().message;
  }
  // Tests the address rather than the error, so a request that succeeded with an empty address
  // also gets the fall-back.
  if (address.empty() && !o.patient.empty() && !o.module.empty()) {
    auto listing = WithProgress(ctx, "正在解析 MinIO 影像地址...", [&] {
      return client::GetPatientPacsSeries(ctx.client(), o.patient, o.module, study, "markdown",
                                          true);
    });
    // A listing that can't be read, or that has no line for this instance, changes nothing: the
    // address stays empty and the earlier error is the one reported.
    if (listing) {
      if (auto found = AddressFromListing(*listing, sop)) {
        address = *found;
        // The first request's error must be cleared once an address is found, or the check below
        // would still end the run.
        error.reset();
      }
    }
  }
  // An empty address would fetch the bare download-centre path and could
  // save whatever it answers as an image; it is a failure like any other.
  if (address.empty() && !error) error = "服务器未返回下载地址";
  if (error) {
    FailLine(ctx, "获取下载地址失败:",
             *error + " (可尝试传入 -p <patientIndex> -m <moduleId> 自动解析)");
  }
  return address;
}

// The arguments are the study, series and SOP UIDs in that order; AddDownloadDicom demands exactly
// three, which the fixed indexes rely on.
void RunDownloadDicom(Context& ctx, const DicomOptions& o, const std::vector<std::string>& a) {
  ctx.RequireAuth();
  // The default name is checked before any request.
  std::string dest = o.output.empty() ? CheckedDefaultName(ctx, a[2] + ".dcm") : o.output;
  // The address is settled before DownloadTo is given the destination, so a failed lookup ends the
  // run before any transfer begins.
  std::string address = ResolveDicomAddress(ctx, o, a[0], a[1], a[2]);
  auto bytes = WithProgress(ctx, "正在下载DICOM影像...", [&] {
    return DownloadTo(ctx, address, dest, client::NamedBy::kServer);
  });
  // The byte count is dereferenced below, so this line has to end the run on failure.
  if (!bytes) FailLine(ctx, "下载失败:", bytes.error().message);
  SuccessLine(ctx, "DICOM影像下载成功");
  GrayLine(ctx, "  文件: " + ShownPath(dest));
  // With unit 1024 the size is in KB: 1536 bytes are shown as "1.50 KB".
  GrayLine(ctx, "  大小: " + SizeText(static_cast<double>(*bytes), 1024) + " KB");
}

struct PathologyOptions {
  std::string body, examine, start, end, format, output;
};

void RunPathology(Context& ctx, const PathologyOptions& o, const std::vector<std::string>& a) {
  ctx.RequireAuth();
  // Options the user left out go in as empty strings; all four filters are handed to the client in
  // every case.
  client::Query filters{
      {"body", o.body}, {"examineName", o.examine}, {"startTime", o.start}, {"endTime", o.end}};
  auto list = WithProgress(ctx, "正在查询病理影像列表...", [&] {
    return client::GetPatientPathologies(ctx.client(), a[0], filters);
  });
  if (!list) FailLine(ctx, "查询失败:", list.error().message);
  WriteJsonOutput(ctx, jsonfmt::Indent(*list), o.output);
}

struct WsiOptions {
  std::string output;
};

// Works in two requests: the detail record supplies the storage address, then the image is fetched
// from it. The same record later supplies the specimen site and examination name for the summary.
void RunDownloadWsi(Context& ctx, const WsiOptions& o, const std::vector<std::string>& a) {
  ctx.RequireAuth();
  const std::string& id = a[0];
  auto detail = WithProgress(ctx, "正在查询病理影像信息...",
                             [&] { return client::GetPathologyDetail(ctx.client(), id); });
  if (!detail) FailLine(ctx, "获取病理影像信息失败:", detail.error().message);
  // This refers into detail and is read again after the download, so detail must stay alive and
  // unchanged until the end of the function.
  const Json& d = *detail;
  // The order of the tests matters: indexing a const JSON object by a missing key is undefined,
  // and get<std::string>() throws on a value that is no string. A missing, null or empty address
  // therefore ends in the plain message below.
  if (!d.is_object() || !d.contains("svsUrl") || !d["svsUrl"].is_string() ||
      d["svsUrl"].get<std::string>().empty()) {
    ErrorLine(ctx, "该病理影像没有可用的WSI文件");
  }
  std::string address = d["svsUrl"].get<std::string>();
  std::string dest = o.output;
  // Only a name derived from the address or the id goes through WsiDefaultName; a path given with
  // -o is used as typed. An address ending in "/b.svs" is saved as "b.svs" when that is a plain
  // name.
  if (dest.empty()) {
    auto name = WsiDefaultName(address, id);
    // With no usable name the run ends here, before the transfer, and asks for -o.
    if (!name) ErrorLine(ctx, "无法从下载地址确定文件名，请通过 -o/--output 指定输出文件");
    dest = *name;
  }
  auto bytes = WithProgress(ctx, "正在下载WSI病理影像...", [&] {
    return DownloadTo(ctx, address, dest, client::NamedBy::kServer);
  });
  if (!bytes) FailLine(ctx, "下载失败:", bytes.error().message);
  SuccessLine(ctx, "WSI病理影像下载成功");
  GrayLine(ctx, "  文件: " + ShownPath(dest));
  // The unit is 1024 * 1024, so 1572864 bytes are shown as "1.50 MB".
  GrayLine(ctx, "  大小: " + SizeText(static_cast<double>(*bytes), 1024.0 * 1024.0) + " MB");
  // The site and the examination are optional: an absent or null member just drops its line, and
  // the download still counts as successful.
  if (d.contains("body") && !d["body"].is_null()) {
    GrayLine(ctx, "  部位: " + jsonfmt::ValueText(d["body"]));
  }
  if (d.contains("examineName") && !d["examineName"].is_null()) {
    GrayLine(ctx, "  检查: " + jsonfmt::ValueText(d["examineName"]));
  }
}

}  // namespace

void AddDownloadDicom(cli::Command& g, Context& ctx) {
  // The flags are parsed into this object after the function has returned, so the run callback
  // shares its ownership.
  auto o = std::make_shared<DicomOptions>();
  auto& c = g.Add("download-dicom <studyUID> <seriesUID> <sopUID>", "下载DICOM影像文件");
  c.aliases = {"dcm"};
  c.args = cli::ExactArgs(3);
  c.Flags().String(&o->output, "output", "o", "", "输出文件路径 (默认为 {sopUID}.dcm)");
  c.Flags().String(&o->patient, "patient", "p", "", "患者索引号 (用于 MinIO 地址自动解析)");
  c.Flags().String(&o->module, "module", "m", "", "专病库ID (用于 MinIO 地址自动解析)");
  // ctx is held by reference and must outlive the command, while the options are shared.
  c.run = [&ctx, o](cli::Command&, const std::vector<std::string>& args) {
    RunDownloadDicom(ctx, *o, args);
  };
}

void AddPathology(cli::Command& g, Context& ctx) {
  auto o = std::make_shared<PathologyOptions>();
  auto& c = g.Add("pathology <patientIndex>", "获取WSI病理影像列表");
  c.aliases = {"path"};
  c.args = cli::ExactArgs(1);
  c.printsJson = true;
  c.Flags().String(&o->body, "body", "b", "", "标本部位");
  c.Flags().String(&o->examine, "examine", "e", "", "检查名称");
  c.Flags().String(&o->start, "start", "", "", "开始日期 (YYYY-MM-DD)");
  c.Flags().String(&o->end, "end", "", "", "结束日期 (YYYY-MM-DD)");
  // Accepted for symmetry with the views; the list is always JSON.
  c.Flags().String(&o->format, "format", "f", "json", "输出格式 (json|markdown)").choices = {
      "json", "markdown"};
  c.Flags().String(&o->output, "output", "o", "", "输出到文件");
  c.run = [&ctx, o](cli::Command&, const std::vector<std::string>& args) {
    RunPathology(ctx, *o, args);
  };
}

void AddDownloadWsi(cli::Command& g, Context& ctx) {
  auto o = std::make_shared<WsiOptions>();
  auto& c = g.Add("download-wsi <pathologyId>", "下载WSI病理影像文件");
  c.aliases = {"wsi"};
  c.args = cli::ExactArgs(1);
  c.Flags().String(&o->output, "output", "o", "", "输出文件路径");
  c.run = [&ctx, o](cli::Command&, const std::vector<std::string>& args) {
    RunDownloadWsi(ctx, *o, args);
  };
}

}  // namespace kelbar::cmd::patient
