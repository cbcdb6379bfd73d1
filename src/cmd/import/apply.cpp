#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "client/patient.h"
#include "cmd/engine/output.h"
#include "cmd/import/cmds.h"
#include "importer/apply.h"
#include "ui/ui.h"

namespace kelbar::cmd {

namespace {

// The most patients created at once, whatever --concurrency asks for.
constexpr int kMaxWorkers = 32;

struct ApplyOptions {
  std::string classify;
  std::string runMode;
  int limit = 0;
  int concurrency = 4;
  // How many patients are created at once: 1 unless --concurrency was given.
  int workers = 1;
  bool dryRun = false;
  bool noVerify = false;
  bool json = false;
};

void ReportPatient(Context& ctx, const importer::ApplyEvent& ev) {
  using Kind = importer::ApplyEvent::Kind;
  const std::string& name = ev.patient->patientsName;
  std::ostream& out = ctx.io.out;
  switch (ev.kind) {
    case Kind::NotSent:
      return;  // counted, and said once at the end
    case Kind::Exists:
      out << "  患者 " << name << " 已存在 (patientIndex: " << ev.patientIndex << ")\n";
      break;
    case Kind::Failed:
      out << ctx.style.colors.Red << "✗" << ctx.style.colors.Reset << " 患者 " << name
          << " 建档失败: " << ev.error << "\n";
      break;
    case Kind::Created:
      out << ctx.style.colors.Green << "✓" << ctx.style.colors.Reset << " 患者 " << name
          << " 建档成功 (patientIndex: " << ev.patientIndex << ")\n";
      break;
  }
  // A long batch shows its progress as it goes, also through a pipe.
  out.flush();
}

void RunApply(const ApplyOptions& opts, const std::string& path, Context& ctx) {
  ctx.RequireAuth();
  importer::ImportManifest m = ReadManifestOrExit(ctx, path);
  if (m.moduleId.empty()) ErrorLine(ctx, "manifest 中缺少 moduleId");
  if (opts.dryRun) {
    SuccessMark(ctx, "dry-run 校验通过: 患者数=" + std::to_string(m.patients.size()) +
                         ", 模块=" + m.moduleId + ", 运行模式=" + opts.runMode);
    return;
  }
  // Without what the ledger records, every patient would be created again;
  // and a second run at once would create them all a second time.
  importer::Ledger ledger =
      OpenManifestLedgerToWrite(ctx, m, "未发送任何请求", "台账文件无法读取，未发送任何请求");
  ctx.io.out << "开始执行导入 (" << importer::PatientsToTake(m, opts.limit) << " 位患者)...\n";
  ctx.io.out.flush();
  // Workers must not race to build the client: with several, it is built
  // here, before any of them starts (building it sends nothing).
  if (opts.workers > 1) (void)ctx.client();
  auto create = [&](const importer::PatientManifest& p) {
    return client::AddDiseaseRecord(ctx.client(), m.moduleId, p.patientsName, p.patientsID,
                                    p.patientsCertificate);
  };
  size_t notSent = 0;
  auto applied = importer::ApplyPatients(
      m, ledger, opts.limit, create,
      [&](const importer::ApplyEvent& ev) {
        if (ev.kind == importer::ApplyEvent::Kind::NotSent) ++notSent;
        ReportPatient(ctx, ev);
      },
      opts.workers);
  if (!applied) {
    std::string what = "写入台账失败: " + applied.error().message;
    if (notSent > 0) what += "；余下 " + std::to_string(notSent) + " 位患者未发送";
    ErrorLine(ctx, what);
  }
  SuccessMark(ctx, "批次导入处理完成");
}

}  // namespace

void AddImportApplyCmd(cli::Command& group, Context& ctx) {
  auto opts = std::make_shared<ApplyOptions>();
  auto& c = group.Add("apply <manifest>", "按 manifest 执行导入：建档 → 上传 → 建任务 → 启动");
  c.args = cli::ExactArgs(1);
  c.printsJson = false;  // its --json is accepted and changes nothing
  auto& f = c.Flags();
  f.String(&opts->classify, "classify", "c", "hybrid", "分类模式 (server|local|hybrid)").choices = {
      "server", "local", "hybrid"};
  f.String(&opts->runMode, "run-mode", "r", "manual", "任务运行模式 (manual|parsing|auto)")
      .choices = {"manual", "parsing", "auto"};
  f.Int(&opts->limit, "limit", "l", 0, "最多处理多少个患者");
  f.Int(&opts->concurrency, "concurrency", "", 4, "上传并发数");
  f.Bool(&opts->dryRun, "dry-run", "", false, "只校验与预估，不发起任何写请求");
  f.Bool(&opts->noVerify, "no-verify", "", false, "跳过字典快照过期检查");
  f.Bool(&opts->json, "json", "", false, "以JSON格式输出摘要");
  c.run = [&ctx, opts](cli::Command& cmd, const std::vector<std::string>& args) {
    // Several at once only on request: without the flag, one after another.
    opts->workers = cmd.Changed("concurrency") ? std::clamp(opts->concurrency, 1, kMaxWorkers) : 1;
    RunApply(*opts, args[0], ctx);
  };
}

}  // namespace kelbar::cmd
