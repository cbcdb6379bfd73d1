// imaging dataset-download: every DICOM instance of an imaging dataset into
// DIR/<case>/<study>/<series>/<instance>.dcm, walking the dataset through
// the same listings as the browsing commands and fetching the files through
// the bulk transfer (--concurrency, --resume, --verify, --retries). --shard
// takes one part of the dataset's series; --bag makes DIR a BagIt bag.
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "client/dataset.h"
#include "cmd/engine/bulk_flags.h"
#include "cmd/engine/output.h"
#include "cmd/engine/root.h"
#include "cmd/engine/stdout_download.h"
#include "cmd/imaging/dataset_walk.h"
#include "transfer/bag.h"
#include "transfer/names.h"
#include "transfer/shard.h"
#include "ui/ui.h"
#include "util/atomic_file.h"
#include "util/fs.h"

namespace kelbar::cmd::imaging {

// Downloads a dataset's instances while they are still being listed, and can record them as a bag.
// AddDatasetDownload binds the flags to a shared Options, which the command's action passes to
// Run. Run checks its input, prepares the bag, then gives FetchFed three callbacks: one feeds
// items from the walk, one records digests through BagRecord, and one reports what the listing
// found. Failures are added up only after that, because the bag's manifests are written only when
// there are none.
void AddDatasetVerify(cli::Command& group, Context& ctx);
// Declared early because Run, in the nested namespace, calls it before its definition further
// down.
transfer::BagInfo DatasetBagInfo(Context& ctx, const std::string& datasetId);

namespace dataset_download {
namespace {

struct Options {
  std::string output;
  std::string shard;
  bool bag = false;
  BulkFlags bulk;
};

// The bag side of a run: bagit.txt, the payload under data/, and the
// shard's tag file, filled line by line as files are kept.
class BagRecord {
 public:
  // tagFile_ is built from root_, so root_ must stay declared before it: members are initialised
  // in declaration order, whatever the order written here.
  BagRecord(std::string root, const transfer::Shard& shard)
      : root_(std::move(root)), tagFile_(root_ + "/" + shard.TagFileName()) {}

  // On a resume the digests of earlier runs are read before the tag file is opened for adding. A
  // fresh run skips the read, leaves recorded_ empty and opens the file with the opposite setting,
  // so old lines don't count.
  Status Begin(bool resume) {
    if (auto st = transfer::WriteBagDeclaration(root_); !st) return st;
    transfer::MarkBagUnfinished(root_);
    if (resume) {
      auto read = transfer::ReadManifest(tagFile_);
      if (!read) return std::unexpected(read.error());
      recorded_ = std::move(*read);
    }
    return appender_.Open(tagFile_, !resume);
  }

  // "data/<case>/<study>/<series>/<instance>.dcm" of a file under the root.
  std::string Relative(const std::string& dest) const { return dest.substr(root_.size() + 1); }

  // Digest noted for this file by an earlier run, or empty text if there is none. With root
  // /d/bag, the file /d/bag/data/c/s/r/i.dcm is looked up as data/c/s/r/i.dcm, so dest must lie
  // below the root.
  std::string Recorded(const std::string& dest) const {
    auto it = recorded_.find(Relative(dest));
    return it == recorded_.end() ? std::string() : it->second;
  }

  // A failed file, or a result without a digest, adds no line and is no error here. Any other
  // outcome with a digest is recorded, so a resumed run can list a file twice; Compact removes
  // such repeats.
  Status Add(const bulk::Item& item, const bulk::ItemResult& r) {
    if (r.outcome == bulk::Outcome::kFailed || r.sha256.empty()) return {};
    return appender_.Add(r.sha256, Relative(item.dest));
  }

  // The shard's tag file without repeated lines (a resumed run adds to it).
  Status Compact() {
    // Reading into a map keyed by path leaves one entry for each file, and the whole file is then
    // replaced in one step. Call this only when no more results can arrive, as Add writes to the
    // same tag file.
    auto read = transfer::ReadManifest(tagFile_);
    if (!read) return std::unexpected(read.error());
    std::string text;
    for (const auto& [path, sha] : *read) {
      text += sha + "  " + transfer::EncodeManifestPath(path) + "\n";
    }
    return fs::WriteFileAtomic(tagFile_, text, fs::AtomicFileOptions{});
  }

  // The whole dataset in one run: the bag's own manifests.
  Status Finish(const transfer::BagInfo& info) {
    // The list comes from the tag file and not from this run's results, so it also holds files
    // recorded before a resume. Sizes are taken from disk, and a file that can't be examined adds
    // nothing to the byte total.
    auto read = transfer::ReadManifest(tagFile_);
    if (!read) return std::unexpected(read.error());
    transfer::Payload payload;
    payload.files = std::move(*read);
    for (const auto& [path, sha] : payload.files) {
      struct stat st {};
      if (::stat((root_ + "/" + path).c_str(), &st) == 0) payload.bytes += st.st_size;
    }
    return transfer::FinishBag(root_, payload, info);
  }

  const std::string& TagFile() const { return tagFile_; }

 private:
  std::string root_;
  std::string tagFile_;
  std::map<std::string, std::string> recorded_;
  transfer::ManifestAppender appender_;
};

// The checks rely on ErrorLine not returning: the shard, for one, is dereferenced right after its
// check. They come before any directory is made, so bad input leaves nothing on disk.
void Run(Context& ctx, const Options& o, const std::string& datasetId) {
  ctx.RequireAuth();
  RefuseStdoutTree(ctx, o.output);
  if (auto seg = client::PathSegment(datasetId); !seg) ErrorLine(ctx, seg.error().message);
  std::optional<transfer::Shard> shard;
  if (!o.shard.empty()) {
    // The environment is passed along because the auto forms take the shard's numbers from the job
    // scheduler's variables.
    auto parsed = transfer::ParseShard(o.shard, ctx.env);
    if (!parsed) ErrorLine(ctx, parsed.error().message);
    shard = *parsed;
  }
  std::string chosen = o.output;
  if (chosen.empty()) {
    // Without -o the dataset ID becomes the directory name, so it must be a plain file name;
    // otherwise the user has to choose a directory.
    if (!transfer::PlainName(datasetId)) ErrorLine(ctx, "请用 -o 指定输出目录");
    chosen = datasetId;
  }
  std::string outDir = fs::AbsPath(chosen).value_or(chosen);
  // A copy, since the options are const here. Digests are computed only for a bag, which needs
  // them for its manifest, and the shard's text is the parsed one, so auto is replaced by the
  // actual part.
  BulkFlags flags = o.bulk;
  flags.options.sha256 = o.bag;
  if (shard) flags.shardText = shard->Text();
  std::optional<BagRecord> bag;
  std::string payloadDir = outDir;
  // The directory must exist before Begin writes into it. A run without --shard uses a default
  // Shard, which serves just to name the tag file. From here on the instances go below the payload
  // directory, not directly into outDir.
  if (o.bag) {
    if (auto made = fs::MkdirAll(outDir); !made) {
      ErrorLine(ctx, "创建目录失败: " + made.error().message);
    }
    bag.emplace(outDir, shard.value_or(transfer::Shard{}));
    if (auto begun = bag->Begin(flags.options.resume); !begun) {
      ErrorLine(ctx, "准备 BagIt 包失败: " + begun.error().message);
    }
    payloadDir = outDir + "/" + transfer::kPayloadDir;
  }
  BulkRun run(ctx, flags);
  SectionTitle(ctx, "正在读取数据集 " + datasetId + " 的实例列表...", false);
  std::vector<std::string> pathProblems;
  size_t found = 0;  // the items made
  // Three states: unset if the walk never returned, an error if it failed, or the finished walk.
  // The producer thread fills it without a lock, so it may be read only once produce is done.
  std::optional<Result<DatasetWalk>> walked;
  // The files are fetched while the listing goes on: the walk runs on the
  // run's producer thread and hands each instance over as it is listed.
  auto produce = [&](const bulk::AddItem& add, transfer::StopSignal& stop) {
    walked = WalkDatasetFed(run, datasetId, shard, stop, [&](const DatasetInstance& in) {
      // An instance whose path can't be built is noted and the walk goes on; returning true asks
      // for the next one. The note counts as a failure later.
      auto path = client::DatasetDicomPath(datasetId, in.instanceCode);
      if (!path) {
        pathProblems.push_back(path.error().message);
        return true;
      }
      // The path is captured by value because the download may run after this callback has
      // returned and its locals are gone.
      bulk::Item item{payloadDir + "/" + in.RelativePath(), true, in.sopInstanceUid,
                      [p = *path](transfer::StopSignal&) -> Result<std::string> { return p; }};
      item.platformPath = true;
      // Without --resume nothing was read into the record, so this stays empty.
      if (bag) item.sha256 = bag->Recorded(item.dest);
      ++found;
      return add(std::move(item));
    });
  };
  const ui::Palette& c = ctx.style.colors;
  DatasetWalk walk;
  // Once everything is listed: what a run that lists first says before
  // its downloads.
  auto listed = [&] {
    if (!walked) return;
    if (!*walked) ErrorLine(ctx, "获取病例列表失败: " + walked->error().message);
    // Leaves walk empty, so a stopped listing prints no count that would look complete.
    if (walked->value().cancelled) return;  // the run is being stopped
    walk = std::move(walked->value());
    // Both kinds of problem end up in one list, which is printed below and added once to the
    // failures after the downloads.
    walk.problems.insert(walk.problems.end(), pathProblems.begin(), pathProblems.end());
    ctx.io.out << c.Cyan << "发现 " << found << " 个 DICOM 实例" << c.Reset;
    if (walk.otherFormats > 0)
      ctx.io.out << " (另有 " << walk.otherFormats << " 个非 DICOM 实例不下载)";
    if (shard) ctx.io.out << " (分片 " << shard->Text() << ")";
    ctx.io.out << "\n";
    ctx.io.out.flush();
    for (const auto& p : walk.problems) {
      ctx.io.err << c.Red << "✗" << c.Reset << " " << p << "\n";
    }
    // Made even if no instance was found, so the directory named in the summary exists.
    if (auto made = fs::MkdirAll(payloadDir); !made) {
      ErrorLine(ctx, "创建目录失败: " + made.error().message);
    }
  };
  std::optional<std::string> recordError;
  auto totals = run.FetchFed(
      produce, payloadDir,
      [&](const bulk::Item& item, const bulk::ItemResult& r) {
        // After the first write error nothing more is recorded; that one message is reported at
        // the end, and the bag is not finished.
        if (!bag || recordError) return;
        if (auto added = bag->Add(item, r); !added) recordError = added.error().message;
      },
      listed);
  run.Finish();
  // Instances that never became downloads count too: 3 failed files and 2 listing problems give 5.
  int failed = totals.failed + static_cast<int>(walk.problems.size());
  // Done even if some downloads failed, so the next resume starts from a tag file without repeats.
  // A fresh run has no earlier lines to merge.
  if (bag && !recordError && flags.options.resume) {
    if (auto compacted = bag->Compact(); !compacted) recordError = compacted.error().message;
  }
  if (recordError) {
    ctx.io.err << c.Red << "✗" << c.Reset << " 写入 " << bag->TagFile() << " 失败: " << *recordError
               << "\n";
    ++failed;
  }
  std::string bagLine;
  // One shard can't write the manifests of the whole bag, so it only names its tag file and the
  // command to run after the last shard. In the other branch, finished stays in scope for the
  // else, which needs its error.
  if (bag && failed == 0) {
    if (shard) {
      bagLine = "分片 " + shard->Text() + " 的清单: " + bag->TagFile() +
                " (全部分片完成后用 dataset-verify --bag 写入包清单)";
    } else if (auto finished = bag->Finish(DatasetBagInfo(ctx, datasetId)); finished) {
      bagLine = "BagIt 包: " + outDir;
    } else {
      ctx.io.err << c.Red << "✗" << c.Reset
                 << " 写入 BagIt 包清单失败: " << finished.error().message << "\n";
      ++failed;
    }
  }
  std::string tally = "成功 " + std::to_string(totals.ok) + " / 跳过 " +
                      std::to_string(totals.skipped) + " / 失败 " + std::to_string(failed);
  if (o.bulk.options.retries > 0) tally += " / 重试 " + std::to_string(totals.retries);
  ctx.io.out << c.Green << "\n✓ 数据集下载完成" << c.Reset << "\n";
  ctx.io.out << c.Gray << "  实例: " << tally << c.Reset << "\n";
  ctx.io.out << c.Gray << "  输出目录: " << outDir << c.Reset << "\n";
  if (!bagLine.empty()) ctx.io.out << c.Gray << "  " << bagLine << c.Reset << "\n";
  // Comes last, so the summary is printed before the run ends with status 1.
  if (failed > 0) ExitRun(1);
}

}  // namespace
}  // namespace dataset_download

transfer::BagInfo DatasetBagInfo(Context& ctx, const std::string& datasetId) {
  transfer::BagInfo info;
  info.externalDescription = client::RedactUrl(ctx.client().Host);
  info.externalIdentifier = datasetId;
  // A clock set in the context takes precedence over the system clock, which lets a caller fix the
  // bagging date.
  auto now = ctx.io.clock ? ctx.io.clock->Now() : std::chrono::system_clock::now();
  info.baggingDate = transfer::BagDate(
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
  info.agent = std::string("kelbar ") + Version;
  return info;
}

void AddDatasetDownload(cli::Command& group, Context& ctx) {
  using dataset_download::Options;
  // The flags keep raw pointers into this object, and the action's copy of the shared pointer
  // keeps it alive after this function returns. ctx is captured by reference and must outlive the
  // command.
  auto o = std::make_shared<Options>();
  o->bulk.always = true;
  auto& c = group.Add("dataset-download <datasetId>", "下载整个影像数据集的 DICOM 实例");
  c.longDesc =
      "按 病例 → 检查 → 序列 → 实例 逐层分页读取数据集，把每个 DICOM 实例保存为\n"
      "  <输出目录>/<病例编号>/<检查编号>/<序列编号>/<实例编号>.dcm\n"
      "文件先写入临时文件，完整后才改为最终文件名。\n\n"
      "  --concurrency N  同时下载 N 个文件 (默认 1，最多 64)\n"
      "  --resume         跳过已经存在的完整文件，中断后重跑只补下缺少的部分\n"
      "  --verify         保存前校验 DICOM 文件头 (128 字节前导、DICM、0002 组) 和 SOP Instance "
      "UID\n"
      "  --retries N      连接错误、超时或 HTTP 429/502/503/504 时重试 N 次 (指数退避，遵守 "
      "Retry-After)\n"
      "  --shard I/N      只下载第 I 个分片 (0 ≤ I < N ≤ 10000)：序列按编号的 FNV-1a 哈希分到\n"
      "                   各分片，各分片互不重叠、合起来是整个数据集；auto 取 Slurm 作业数组的\n"
      "                   SLURM_ARRAY_TASK_ID/MIN/COUNT，auto/N 也可取 Kubernetes 的\n"
      "                   JOB_COMPLETION_INDEX\n"
      "  --bag            把输出目录写成 BagIt 1.0 包 (RFC 8493)：data/ 下是实例，SHA-256 在下载\n"
      "                   时计算；与 --resume 同用时只保留 SHA-256 与记录相符的文件；与 --shard\n"
      "                   同用时各分片写 kelbar-shard-I-of-N.sha256，最后由 dataset-verify --bag\n"
      "                   写入包清单\n\n"
      "同名的实例只下载第一个，其余各计一次失败；不是单纯文件名的编号 (含 /、\\、\".\"、\"..\" "
      "或控制字符)\n"
      "不下载并计为失败。分页列表读到 total/pages 为止，不完整时报告失败。\n"
      "有实例失败时退出状态为 1。";
  c.args = cli::ExactArgs(1);
  c.Flags().String(&o->output, "output", "o", "",
                   "输出目录 (默认: 当前目录下以数据集编号命名的目录)");
  c.Flags().String(&o->shard, "shard", "", "",
                   "只下载一个分片: I/N、auto (Slurm 作业数组) 或 auto/N (Kubernetes Indexed Job)");
  c.Flags().Bool(&o->bag, "bag", "", false, "把输出目录写成 BagIt 包 (RFC 8493，SHA-256)");
  AddBulkFlags(c, o->bulk);
  c.run = [&ctx, o](cli::Command&, const std::vector<std::string>& args) {
    // args[0] exists because ExactArgs(1) is set above.
    dataset_download::Run(ctx, *o, args[0]);
  };
  // Registers the companion command as well, so a caller adds both with one call.
  AddDatasetVerify(group, ctx);
}

}  // namespace kelbar::cmd::imaging
