#include "cmd/imaging/dataset_walk.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "client/dataset.h"
#include "json/json_text.h"
#include "transfer/names.h"
#include "transfer/paged_walk.h"
#include "transfer/pool.h"
#include "util/quote.h"

namespace kelbar::cmd::imaging {
namespace {

using Json = jsonfmt::Json;

std::string Member(const Json& v, const char* key) {
  auto it = v.is_object() ? v.find(key) : v.end();
  if (!v.is_object() || it == v.end() || it->is_null()) return {};
  return jsonfmt::ValueText(*it);
}

// A code exactly as the server holds it (12345678 stays 12345678).
std::string Code(const Json& v, const char* key) {
  return transfer::MemberCode(v, key).value_or("");
}

struct SeriesRef {
  std::string caseCode, studyCode, seriesCode;
};

// One record of an instance listing, kept only as what the walk reads of
// it: its codes, or that it is of another format.
struct Listed {
  bool otherFormat = false;
  std::string instanceCode;
  std::string sopInstanceUid;
};

// One series' instance listing, read on a worker.
struct SeriesListing {
  std::vector<Listed> records;
  std::optional<std::string> failure;
};

// Thrown by a report whose visit wants no more: ends the listings' pool.
struct VisitEnded {};

// The walk: the cases, studies and series one listing after another, and
// the instances of the series several listings at once (--concurrency),
// each series read whole by one worker and taken in the order of the
// series, so instances and problems come in the order of a walk that
// reads one listing after another. On a producer's thread the series are
// listed on a thread of their own and each series' instances are listed
// as soon as it is found: the first files are fetched while the other
// studies' series are still being listed.
class Walker {
 public:
  Walker(BulkRun& run, std::string datasetId, const std::optional<transfer::Shard>& shard,
         transfer::StopSignal* stop, const std::function<bool(const DatasetInstance&)>& visit)
      : run_(run), id_(std::move(datasetId)), shard_(shard), stop_(stop), visit_(visit) {}

  Result<DatasetWalk> Run() {
    if (stop_ != nullptr) return RunOverlapped();
    auto found = FindSeries();
    walk_.cancelled = Cancelled();
    if (Cancelled()) return std::move(walk_);
    if (!found) return std::unexpected(found.error());
    ListInstances(nullptr);
    walk_.cancelled = Cancelled();
    return std::move(walk_);
  }

 private:
  // The series most found and not yet listed: far beyond what a dataset
  // has per listing round, so finding them never waits in practice.
  static constexpr size_t kSeriesBacklog = size_t{1} << 16;

  // Lists the cases, their studies and the studies' series; each series
  // found is handed to feed_ when set. The error: the cases listing's.
  Status FindSeries() {
    std::vector<std::string> cases;
    auto listed = List("cases", "病例列表", {}, [&](const Json& c) {
      std::string code = Code(c, "caseCode");
      if (Usable(code, "病例")) cases.push_back(std::move(code));
    });
    if (Cancelled()) return {};
    if (!listed) return std::unexpected(listed.error());
    for (const auto& code : cases) {
      if (Cancelled() || feedRefused_) return {};
      Studies(code);
    }
    return {};
  }

  // The walk of a producer's thread: the series found on a thread of their
  // own while their instances are listed here.
  Result<DatasetWalk> RunOverlapped() {
    transfer::PoolFeed feed(kSeriesBacklog);
    feed_ = &feed;
    std::optional<Error> failed;
    transfer::FeedProducer finder(feed, [&] {
      if (auto found = FindSeries(); !found) failed = found.error();
    });
    ListInstances(&feed);
    finder.Finish();
    feed_ = nullptr;
    finder.Rethrow();
    walk_.cancelled = Cancelled();
    if (Cancelled()) return std::move(walk_);
    if (failed) return std::unexpected(*failed);
    return std::move(walk_);
  }

  using PageFn =
      std::function<Result<std::string>(const std::string& path, const client::Query& query)>;

  Result<transfer::WalkEnd> ListWith(const PageFn& get, const char* level, const std::string& what,
                                     const client::Query& filters,
                                     const transfer::RecordVisit& visit) {
    auto path = client::DatasetLevelPath(id_, level);
    if (!path) return std::unexpected(path.error());
    transfer::PageLimits limits;
    auto fetch = [&](int page) -> Result<Json> {
      client::Query q = filters;
      q["current"] = std::to_string(page);
      q["size"] = std::to_string(limits.pageSize);
      auto data = get(*path, q);
      if (!data) return std::unexpected(data.error());
      auto parsed = transfer::ParseExact(*data);
      if (!parsed) return Fail("解析" + std::string(level) + "列表失败: " + parsed.error().message);
      return parsed;
    };
    return transfer::WalkPages(what, fetch, visit, limits);
  }

  Result<transfer::WalkEnd> List(const char* level, const std::string& what,
                                 const client::Query& filters, const transfer::RecordVisit& visit) {
    if (stop_ == nullptr) {
      return ListWith([&](const std::string& path,
                          const client::Query& q) { return run_.List("GET", path, q); },
                      level, what, filters, visit);
    }
    return ListWith(
        [&](const std::string& path, const client::Query& q) -> Result<std::string> {
          auto got = run_.ListOnWorker("GET", path, q, *stop_);
          if (got.cancelled) cancelled_ = true;
          return std::move(got.data);
        },
        level, what, filters, visit);
  }

  bool Cancelled() const { return cancelled_.load(); }

  bool Usable(const std::string& code, const char* what) {
    if (transfer::PlainName(code)) return true;
    Problem(std::string(what) + "编号不能用作文件名: " + Quote(code));
    return false;
  }

  // A problem of the walk so far: it comes before the instances of the
  // series not yet found.
  void Problem(std::string text) {
    std::lock_guard lock(found_);
    early_.emplace_back(series_.size(), std::move(text));
  }

  void Studies(const std::string& caseCode) {
    std::vector<std::string> studies;
    auto listed = List("studies", "病例 " + caseCode + " 的检查列表", {{"caseCode", caseCode}},
                       [&](const Json& st) {
                         std::string code = Code(st, "studyCode");
                         if (Usable(code, "检查")) studies.push_back(std::move(code));
                       });
    if (Cancelled()) return;
    if (!listed) Problem("获取病例 " + caseCode + " 的检查失败: " + listed.error().message);
    for (const auto& code : studies) {
      if (Cancelled() || feedRefused_) return;
      Series(caseCode, code);
    }
  }

  void Series(const std::string& caseCode, const std::string& studyCode) {
    std::vector<std::string> series;
    auto listed = List("series", "检查 " + studyCode + " 的序列列表",
                       {{"caseCode", caseCode}, {"studyCode", studyCode}}, [&](const Json& se) {
                         std::string code = Code(se, "seriesCode");
                         if (!Usable(code, "序列")) return;
                         // Another shard's series: its instances are not even listed.
                         if (shard_ && transfer::ShardOfSeries(caseCode, studyCode, code,
                                                               shard_->count) != shard_->index) {
                           return;
                         }
                         series.push_back(std::move(code));
                       });
    if (Cancelled()) return;
    if (!listed) Problem("获取检查 " + studyCode + " 的序列失败: " + listed.error().message);
    for (auto& code : series) {
      {
        std::lock_guard lock(found_);
        series_.push_back({caseCode, studyCode, std::move(code)});
      }
      if (feed_ != nullptr && !feed_->Add()) {
        feedRefused_ = true;  // the listings have ended: nothing more is wanted
        return;
      }
    }
  }

  // The series found so far.
  size_t Found() {
    std::lock_guard lock(found_);
    return series_.size();
  }
  SeriesRef FoundSeries(size_t j) {
    std::lock_guard lock(found_);
    return series_[j];
  }

  // The instances of the series found (every one, or those of feed as
  // they are found).
  void ListInstances(transfer::PoolFeed* feed) {
    // Each series' records not yet visited; the instances of the next
    // series to visit are visited by its worker as its pages arrive, those
    // of later series when their turn comes. Everything here is under mu.
    std::deque<SeriesListing> slots;
    std::mutex mu;
    auto slot = [&](size_t j) -> SeriesListing& {
      if (j >= slots.size()) slots.resize(j + 1);
      return slots[j];
    };
    std::condition_variable turn;
    size_t visited = 0;    // series whose instances have all been visited
    bool refused = false;  // a visit wanted no more
    size_t early = 0;
    auto flushEarly = [&](size_t upTo) {
      std::lock_guard lock(found_);
      for (; early < early_.size() && early_[early].first <= upTo; ++early) {
        walk_.problems.push_back(std::move(early_[early].second));
      }
    };
    // Visits what series j has so far; j is the next series to visit.
    auto visitSome = [&](size_t j) {
      flushEarly(j);
      const SeriesRef ref = FoundSeries(j);
      DatasetInstance at{ref.caseCode, ref.studyCode, ref.seriesCode, {}, {}};
      for (auto& in : slot(j).records) {
        if (refused) break;
        if (!Instance(at, in)) refused = true;
      }
      slot(j).records.clear();
    };
    // On a producer's thread the listings run at most a few series ahead
    // of the one being visited, whose visits may wait for the downloads.
    const int workers = run_.ListingWorkers();
    const size_t ahead = stop_ ? 2 * static_cast<size_t>(workers) : SIZE_MAX;
    auto work = [&](size_t j, transfer::StopSignal& stop) {
      {
        std::unique_lock lock(mu);
        while (j - visited >= ahead) {
          if (stop.Stopped()) return transfer::ItemEnd::kCutShort;
          turn.wait_for(lock, std::chrono::milliseconds(50));
        }
      }
      const SeriesRef ref = FoundSeries(j);
      bool cancelled = false;
      auto listed = ListWith(
          [&](const std::string& path, const client::Query& q) -> Result<std::string> {
            auto got = run_.ListOnWorker("GET", path, q, stop);
            cancelled = cancelled || got.cancelled;
            return std::move(got.data);
          },
          "instances", "序列 " + ref.seriesCode + " 的实例列表", {{"seriesCode", ref.seriesCode}},
          [&](const Json& in) {
            std::string format = Member(in, "format");
            Listed one{true, {}, {}};
            if (format.empty() || format == "dicom") {
              one = {false, Code(in, "instanceCode"), Code(in, "sopInstanceUid")};
            }
            std::lock_guard lock(mu);
            slot(j).records.push_back(std::move(one));
            if (stop_ != nullptr && j == visited && !refused) visitSome(j);
          });
      if (cancelled) return transfer::ItemEnd::kCutShort;
      std::lock_guard lock(mu);
      if (!listed) slot(j).failure = listed.error().message;
      return transfer::ItemEnd::kDone;
    };
    auto report = [&](size_t j, const std::optional<std::string>& crash) {
      {
        std::lock_guard lock(mu);
        std::optional<std::string> failure = slot(j).failure;
        if (crash) {
          failure = transfer::CrashText(crash);
          slot(j).records.clear();
        }
        visitSome(j);
        if (refused) throw VisitEnded{};
        if (failure) {
          walk_.problems.push_back("获取序列 " + FoundSeries(j).seriesCode +
                                   " 的实例失败: " + *failure);
        }
        slot(j) = {};
        ++visited;
      }
      turn.notify_all();
    };
    transfer::PoolOptions pool;
    pool.workers = workers;
    if (stop_ != nullptr) {
      pool.interrupted = [this] { return stop_->Stopped(); };
    } else if (run_.WatchesSignals()) {
      pool.interrupted = [&] { return run_.Interrupted(); };
    }
    transfer::PoolEnd end;
    try {
      end = feed ? transfer::RunOrderedFed(*feed, pool, work, report)
                 : transfer::RunOrdered(Found(), pool, work, report);
    } catch (const VisitEnded&) {
      cancelled_ = true;
      return;
    }
    if (end.interrupted || end.reported < Found()) {
      if (stop_ == nullptr) run_.ExitInterrupted();
      cancelled_ = true;
      return;
    }
    flushEarly(Found());
  }

  // False when the visit wants no more.
  bool Instance(DatasetInstance& at, Listed& in) {
    if (in.otherFormat) {
      ++walk_.otherFormats;
      return true;
    }
    at.instanceCode = std::move(in.instanceCode);
    if (!transfer::PlainName(at.instanceCode)) {
      walk_.problems.push_back("实例编号不能用作文件名: " + Quote(at.instanceCode));
      return true;
    }
    at.sopInstanceUid = std::move(in.sopInstanceUid);
    ++walk_.instances;
    return visit_(at);
  }

  BulkRun& run_;
  std::string id_;
  const std::optional<transfer::Shard>& shard_;
  transfer::StopSignal* stop_;  // set: the walk runs on a producer's thread
  const std::function<bool(const DatasetInstance&)>& visit_;
  // What the finding of the series and the listing of their instances
  // share (when the two run at once): the series found and the problems
  // found before the instances: (series found before it, text).
  std::mutex found_;
  std::deque<SeriesRef> series_;
  std::vector<std::pair<size_t, std::string>> early_;
  transfer::PoolFeed* feed_ = nullptr;    // set: each series found goes to it
  std::atomic<bool> feedRefused_{false};  // the feed took no more
  std::atomic<bool> cancelled_{false};
  DatasetWalk walk_;
};

}  // namespace

std::string DatasetInstance::RelativePath() const {
  return caseCode + "/" + studyCode + "/" + seriesCode + "/" + instanceCode + ".dcm";
}

Result<DatasetWalk> WalkDataset(BulkRun& run, const std::string& datasetId,
                                const std::optional<transfer::Shard>& shard,
                                const std::function<void(const DatasetInstance&)>& visit) {
  std::function<bool(const DatasetInstance&)> each = [&](const DatasetInstance& in) {
    visit(in);
    return true;
  };
  return Walker(run, datasetId, shard, nullptr, each).Run();
}

Result<DatasetWalk> WalkDatasetFed(BulkRun& run, const std::string& datasetId,
                                   const std::optional<transfer::Shard>& shard,
                                   transfer::StopSignal& stop,
                                   const std::function<bool(const DatasetInstance&)>& visit) {
  return Walker(run, datasetId, shard, &stop, visit).Run();
}

}  // namespace kelbar::cmd::imaging
