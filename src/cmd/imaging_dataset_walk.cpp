/*
 * Walks a dataset from cases through studies and series to instances, and hands each usable DICOM
 * instance to a callback instead of collecting it. WalkDataset builds a short-lived Walker; the
 * upper levels gather their codes from a paged listing before descending, and the instance level
 * calls visit straight from the listing. A case listing that fails is the returned error, while
 * troubles further down are noted as problems in the result and the walk goes on. An optional
 * shard limits the work to the series that fall to it.
 */
#include "cmd/imaging_dataset_walk.h"

#include "client/dataset.h"
#include "json/json_text.h"
#include "transfer/names.h"
#include "transfer/paged_walk.h"
#include "util/quote.h"

namespace kelbar::cmd::imaging {
namespace {

std::string Member(const Json& v, const char* key) {
  auto it = v.is_object() ? v.find(key) : v.end();
  if (!v.is_object() || it == v.end() || it->is_null()) return {};
  return jsonfmt::ValueText(*it);
}

// A code exactly as the server holds it (12345678 stays 12345678).
std::string Code(const Json& v, const char* key) {
  return transfer::MemberCode(v, key).value_or("");
}

class Walker {
 public:
  Walker(BulkRun& run, std::string datasetId, const std::optional<transfer::Shard>& shard,
         const std::function<void(const DatasetInstance&)>& visit)
      : run_(run), id_(std::move(datasetId)), shard_(shard), visit_(visit) {}

  Result<DatasetWalk> Run() {
    std::vector<std::string> cases;
    auto listed = List("cases", "病例列表", {}, [&](const Json& c) {
      std::string code = Code(c, "caseCode");
      if (Usable(code, "病例")) cases.push_back(std::move(code));
    });
    if (!listed) return std::unexpected(listed.error());
    for (const auto& code : cases) Studies(code);
    return std::move(walk_);
  }

 private:
  Result<transfer::WalkEnd> List(const char* level, const std::string& what,
                                 const client::Query& filters, const transfer::RecordVisit& visit) {
    auto path = client::DatasetLevelPath(id_, level);
    if (!path) return std::unexpected(path.error());
    // The same limits set the size parameter and govern WalkPages, so the two agree on the page
    // length.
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
                         // Tested before the shard, so each shard that reads this listing notes
                         // the same unusable code; adding up the problems of several shards counts
                         // it once per shard.
                         if (!Usable(code, "序列")) return;
                         // Another shard's series: its instances are not even listed.
                         if (shard_ && transfer::ShardOfSeries(caseCode, studyCode, code,
                                                               shard_->count) != shard_->index) {
                           // With count 4 and index 2, a series for which ShardOfSeries gives 2 is
                           // kept and one that gives 3 ends here. A series is never split, but the
                           // cases and studies are still listed in full whatever the shard.
                           return;
                         }
                         series.push_back(std::move(code));
                       });
    if (!listed) {
      walk_.problems.push_back("获取检查 " + studyCode + " 的序列失败: " + listed.error().message);
    }
    for (const auto& code : series) Instances(caseCode, studyCode, code);
  }

  void Instances(const std::string& caseCode, const std::string& studyCode,
                 const std::string& seriesCode) {
    // One record serves the whole series, and each instance overwrites its last two fields. visit
    // gets a reference to it and must copy what it wants to keep.
    DatasetInstance at{caseCode, studyCode, seriesCode, {}, {}};
    auto listed = List("instances", "序列 " + seriesCode + " 的实例列表",
                       {{"seriesCode", seriesCode}}, [&](const Json& in) { Instance(at, in); });
    if (!listed) {
      walk_.problems.push_back("获取序列 " + seriesCode + " 的实例失败: " + listed.error().message);
    }
  }

  void Instance(DatasetInstance& at, const Json& in) {
    std::string format = Member(in, "format");
    if (!format.empty() && format != "dicom") {
      ++walk_.otherFormats;
      return;
    }
    at.instanceCode = Code(in, "instanceCode");
    if (!Usable(at.instanceCode, "实例")) return;
    // Set anew for each instance, to empty when absent, so the previous one's UID does not carry
    // over.
    at.sopInstanceUid = Code(in, "sopInstanceUid");
    ++walk_.instances;
    visit_(at);
  }

  BulkRun& run_;
  std::string id_;
  // This and visit_ refer to the caller's arguments; that holds because the Walker is a temporary
  // inside WalkDataset.
  const std::optional<transfer::Shard>& shard_;
  const std::function<void(const DatasetInstance&)>& visit_;
  DatasetWalk walk_;
};

}  // namespace

std::string DatasetInstance::RelativePath() const {
  // Joined with forward slashes: C1, S1, A and 7 give C1/S1/A/7.dcm.
  return caseCode + "/" + studyCode + "/" + seriesCode + "/" + instanceCode + ".dcm";
}

Result<DatasetWalk> WalkDataset(BulkRun& run, const std::string& datasetId,
                                const std::optional<transfer::Shard>& shard,
                                const std::function<void(const DatasetInstance&)>& visit) {
  // An error means visit was never called, since the case listing ends before any descent. A
  // success may still carry problems, so the caller must look at them before it takes the walk as
  // complete.
  return Walker(run, datasetId, shard, visit).Run();
}

}  // namespace kelbar::cmd::imaging
