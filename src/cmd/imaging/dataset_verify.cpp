// imaging dataset-verify: the tree of a dataset pull checked against the
// dataset as the server lists it now: every DICOM instance present once
// under its name, nothing else in the tree, each file the DICOM instance
// asked for and, in a bag, the bytes whose SHA-256 was recorded when they
// were fetched. In a bag that checks, the shards' records become the bag's
// own manifests.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/client.h"
#include "cmd/engine/bulk_flags.h"
#include "cmd/engine/output.h"
#include "cmd/engine/stdout_download.h"
#include "cmd/imaging/dataset_walk.h"
#include "dicom/head.h"
#include "transfer/bag.h"
#include "transfer/names.h"
#include "ui/ui.h"
#include "util/fs.h"
#include "util/unique_fd.h"

namespace kelbar::cmd::imaging {

// Declared here and not through a header, so if the definition's parameter list changes, only the
// linker notices. Run calls it last, once no problem is left.
transfer::BagInfo DatasetBagInfo(Context& ctx, const std::string& datasetId);

namespace dataset_verify {
namespace {

// Problems listed one a line before the summary; the rest are counted.
constexpr size_t kProblemsShown = 20;

// Filled in place by the flag parser through the pointers that AddDatasetVerify hands out.
struct Options {
  std::string output;
  bool bag = false;
  BulkFlags bulk;
};

// Only a file read to its end gets a sha256; a failed open or read sets problem and leaves the
// hash empty.
struct FileCheck {
  std::string sha256;
  std::int64_t bytes = 0;
  std::string problem;  // empty: the file is the instance asked for
};

// One read of the file: its SHA-256, and the DICOM check of its head.
FileCheck CheckFile(const std::string& path, const std::string& sopInstanceUid) {
  FileCheck out;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    out.problem = fs::SysError("open", path, errno);
    return out;
  }
  transfer::Sha256 sha;
  // Only the first kHeadBytes are kept for the DICOM check, so memory use does not grow with the
  // size of the file.
  std::string head;
  std::string buf(1 << 16, '\0');
  for (;;) {
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    // A signal came before any byte was read: nothing is lost and the read is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.problem = fs::SysError("read", path, errno);
      return out;
    }
    if (n == 0) break;
    sha.Update(buf.data(), static_cast<size_t>(n));
    // A short read may fill the head only in part, so later rounds top it up: with a limit of 100
    // and 60 bytes held, a read of 64 adds 40.
    if (head.size() < dicom::kHeadBytes) {
      head.append(buf.data(), std::min(static_cast<size_t>(n), dicom::kHeadBytes - head.size()));
    }
    out.bytes += n;
  }
  out.sha256 = sha.Hex();
  if (auto ok = dicom::CheckHead(head, sopInstanceUid); !ok) out.problem = ok.error().message;
  return out;
}

// The steps rely on ErrorLine not returning: the declaration and each manifest are dereferenced
// right after the check that reports their failure.
void Run(Context& ctx, const Options& o, const std::string& datasetId) {
  ctx.RequireAuth();
  RefuseStdoutTree(ctx, o.output);
  if (auto seg = client::PathSegment(datasetId); !seg) ErrorLine(ctx, seg.error().message);
  std::string chosen = o.output;
  // Without -o the id itself names the directory, so it must also be a plain file name; an id that
  // is not can still be checked with -o.
  if (chosen.empty()) {
    if (!transfer::PlainName(datasetId)) ErrorLine(ctx, "请用 -o 指定输出目录");
    chosen = datasetId;
  }
  const std::string root = fs::AbsPath(chosen).value_or(chosen);
  struct stat rootStat {};
  // stat follows links, so the root may be a link to a directory; the instances below are held to
  // lstat.
  if (::stat(root.c_str(), &rootStat) != 0 || !S_ISDIR(rootStat.st_mode)) {
    ErrorLine(ctx, "目录不存在: " + root);
  }
  // In a bag only the payload directory is compared with the listing, which keeps the tag files
  // beside it from counting as extras.
  const std::string payloadDir = o.bag ? root + "/" + transfer::kPayloadDir : root;
  // What the shards recorded: path under the root -> the SHA-256s recorded.
  std::map<std::string, std::set<std::string>> recorded;
  if (o.bag) {
    auto declaration = fs::ReadFile(root + "/" + transfer::kBagitFile);
    // The text must match exactly: a bagit.txt worded otherwise is refused.
    if (!declaration || *declaration != transfer::kBagitText) {
      ErrorLine(ctx, root + " 不是 kelbar 写的 BagIt 包 (缺少 bagit.txt)");
    }
    for (const auto& name : transfer::ShardTagFiles(root)) {
      auto read = transfer::ReadManifest(root + "/" + name);
      if (!read) ErrorLine(ctx, "读取 " + name + " 失败: " + read.error().message);
      // Several shards may record the same path. All their hashes are kept, and a file matching
      // any one of them passes.
      for (auto& [path, sha] : *read) recorded[path].insert(sha);
    }
  }

  BulkRun run(ctx, o.bulk);
  SectionTitle(ctx, "正在读取数据集 " + datasetId + " 的实例列表...", false);
  std::map<std::string, std::string> expected;  // path under the payload -> SOP instance UID
  std::vector<std::string> problems;
  size_t listingProblems = 0;
  int missing = 0;
  // No shard is given: the whole dataset must be listed, or the files of other shards would look
  // like extras.
  auto walked = WalkDataset(run, datasetId, std::nullopt, [&](const DatasetInstance& in) {
    // emplace keeps the first entry, so the file is checked against the first UID and the later
    // one becomes a problem.
    if (!expected.emplace(in.RelativePath(), in.sopInstanceUid).second) {
      problems.push_back(in.RelativePath() + ": 与列表中前面的一项同名");
      ++listingProblems;
    }
  });
  if (!walked) ErrorLine(ctx, "获取病例列表失败: " + walked.error().message);
  // A level that could not be read leaves its instances out of expected, so their files also turn
  // up below as extras.
  for (const auto& p : walked->problems) problems.push_back(p);
  listingProblems += walked->problems.size();

  int present = 0;
  int corrupt = 0;
  int extra = 0;
  transfer::Payload payload;
  for (const auto& [rel, uid] : expected) {
    const std::string path = payloadDir + "/" + rel;
    struct stat st {};
    // lstat does not follow links: a symlink is reported as no regular file, even when its target
    // is the right instance.
    if (::lstat(path.c_str(), &st) != 0) {
      ++missing;
      problems.push_back(rel + ": 缺失");
      continue;
    }
    if (!S_ISREG(st.st_mode)) {
      ++corrupt;
      problems.push_back(rel + ": 不是普通文件");
      continue;
    }
    FileCheck check = CheckFile(path, uid);
    const std::string bagPath = std::string(transfer::kPayloadDir) + "/" + rel;
    // The hash is compared only when the DICOM check passed, so each file yields one problem at
    // most.
    if (check.problem.empty() && o.bag) {
      auto it = recorded.find(bagPath);
      if (it == recorded.end()) {
        check.problem = "没有记录它的 SHA-256";
      } else if (!it->second.contains(check.sha256)) {
        check.problem = "SHA-256 与记录的不同";
      }
    }
    if (!check.problem.empty()) {
      ++corrupt;
      problems.push_back(rel + ": " + check.problem);
      continue;
    }
    ++present;
    if (o.bag) {
      payload.files[bagPath] = check.sha256;
      payload.bytes += check.bytes;
    }
  }
  // Whatever else lies in the tree.
  std::error_code ec;
  namespace stdfs = std::filesystem;
  stdfs::recursive_directory_iterator it(payloadDir, stdfs::directory_options::none, ec), end;
  std::vector<std::string> extras;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code typeEc;
    // is_directory follows links, hence the second test: a link to a directory is listed as an
    // extra, while real directories, empty ones included, are passed over.
    if (it->is_directory(typeEc) && !it->is_symlink(typeEc)) continue;
    std::string rel = stdfs::relative(it->path(), payloadDir, typeEc).generic_string();
    if (!expected.contains(rel)) extras.push_back(rel);
  }
  // A payload directory that does not exist adds no problem of its own; the instances expected in
  // it are already counted as missing.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    problems.push_back("读取目录失败: " + payloadDir + ": " + ec.message());
    ++listingProblems;
  }
  // Directory iteration has no defined order; sorting makes the report repeatable.
  std::sort(extras.begin(), extras.end());
  for (const auto& rel : extras) {
    ++extra;
    problems.push_back(rel + ": 不属于数据集");
  }

  const ui::Palette& c = ctx.style.colors;
  for (size_t i = 0; i < problems.size() && i < kProblemsShown; ++i) {
    ctx.io.err << c.Red << "✗" << c.Reset << " " << problems[i] << "\n";
  }
  // With 23 problems, 20 are printed and this line counts the other 3.
  if (problems.size() > kProblemsShown) {
    ctx.io.err << c.Red << "✗" << c.Reset << " 另有 " << problems.size() - kProblemsShown
               << " 个问题未列出\n";
  }
  ctx.io.out << "校验结果: 存在 " << present << " / 缺失 " << missing << " / 多余 " << extra
             << " / 损坏 " << corrupt << "\n";
  if (!problems.empty()) {
    // Flushed first so that the summary comes out before the verdict on stderr.
    ctx.io.out.flush();
    ctx.io.err << c.Red << "✗ 数据集不完整" << c.Reset << ": " << root << "\n";
    ExitRun(1);
  }
  if (o.bag) {
    // Reached only without problems, so payload holds every expected file and the manifests never
    // describe a partial tree.
    if (auto finished = transfer::FinishBag(root, payload, DatasetBagInfo(ctx, datasetId));
        !finished) {
      ErrorLine(ctx, "写入 BagIt 包清单失败: " + finished.error().message);
    }
  }
  ctx.io.out << c.Green << "✓ 数据集完整: " << present << " 个 DICOM 实例" << c.Reset << "\n";
  if (o.bag) {
    ctx.io.out << c.Gray << "  BagIt 包: " << root
               << " (已写入 manifest-sha256.txt、bag-info.txt、tagmanifest-sha256.txt)" << c.Reset
               << "\n";
  }
}

}  // namespace
}  // namespace dataset_verify

void AddDatasetVerify(cli::Command& group, Context& ctx) {
  using dataset_verify::Options;
  // The run closure shares ownership, which keeps the flags' pointers valid after this function
  // returns.
  auto o = std::make_shared<Options>();
  auto& c = group.Add("dataset-verify <datasetId>", "校验下载的影像数据集是否完整");
  c.longDesc =
      "重新读取数据集的实例列表，检查输出目录: 每个 DICOM 实例都在且只在它的位置\n"
      "  <输出目录>/<病例编号>/<检查编号>/<序列编号>/<实例编号>.dcm\n"
      "没有多余的文件，每个文件都是所要的 SOP 实例 (与 --verify 相同的检查)。\n\n"
      "  --bag  输出目录是 dataset-download --bag 写的 BagIt 包：另外核对每个文件的 SHA-256\n"
      "         与下载时记录的相同；全部通过时把各分片的 kelbar-shard-I-of-N.sha256 合并为\n"
      "         manifest-sha256.txt，并写入 bag-info.txt 与 tagmanifest-sha256.txt\n\n"
      "打印一行结果 (存在 / 缺失 / 多余 / 损坏) 和前 20 个问题；有任何问题时退出状态为 1。";
  c.args = cli::ExactArgs(1);
  c.Flags().String(&o->output, "output", "o", "",
                   "输出目录 (默认: 当前目录下以数据集编号命名的目录)");
  c.Flags().Bool(&o->bag, "bag", "", false, "输出目录是 BagIt 包: 核对 SHA-256 并写入包清单");
  c.Flags().Int(&o->bulk.options.retries, "retries", "", 0,
                "读取列表遇到连接错误、超时或 HTTP 429/502/503/504 时的重试次数");
  c.run = [&ctx, o](cli::Command& cmd, const std::vector<std::string>& args) {
    // Must be set before Run, which builds its BulkRun from these options.
    o->bulk.command = &cmd;
    dataset_verify::Run(ctx, *o, args[0]);
  };
}

}  // namespace kelbar::cmd::imaging
