#include "transfer/bulk.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <set>

#include "client/download.h"
#include "dicom/head.h"
#include "transfer/bag.h"
#include "transfer/pool.h"
#include "util/atomic_file.h"

namespace kelbar::transfer::bulk {
namespace {

constexpr int kWorkersPerLoop = 8;

// One run's fetching of items, shared by the pool's workers.
class Fetcher {
 public:
  Fetcher(client::Client& c, const Options& o, const Hooks& h)
      : client_(c), options_(o), hooks_(h) {}

  ItemResult Fetch(const Item& item, transfer::StopSignal& stop) {
    ItemResult r;
    if (!item.refusal.empty()) {
      r.reason = item.refusal;
      return r;
    }
    if (options_.resume && options_.sha256) {
      r.sha256 = CompletedWithDigest(item, options_.verify);
      if (!r.sha256.empty()) {
        r.outcome = Outcome::kSkipped;
        return r;
      }
    } else if (options_.resume && Completed(item, options_.verify)) {
      r.outcome = Outcome::kSkipped;
      return r;
    }
    // The address is looked up once: only the GET of the file is repeated.
    auto source = item.source(stop);
    if (!source) {
      r.reason = source.error().message;
      return r;
    }
    if (source->empty()) {
      r.reason = "下载地址为空";
      return r;
    }
    std::int64_t counted = 0;
    client::FetchHooks fetchHooks;
    fetchHooks.progress = [&](std::int64_t received, std::int64_t) {
      bytes_ += received - counted;
      counted = received;
      return !stop.Stopped();
    };
    if (options_.verify && item.dicom) {
      fetchHooks.verify = [&](const std::string& path) {
        return dicom::CheckFile(path, item.sopInstanceUid);
      };
    }
    std::optional<transfer::Sha256> digest;
    if (options_.sha256) {
      digest.emplace();
      fetchHooks.received = [&](const char* data, size_t size) { digest->Update(data, size); };
    }
    transfer::RetryPolicy policy(options_.retries, stop, hooks_.sleep);
    for (;;) {
      counted = 0;
      if (digest) digest->Reset();
      auto got = item.platformPath ? client::FetchPath(client_, *source, item.dest, fetchHooks)
                                   : client::FetchFile(client_, *source, item.dest, fetchHooks);
      bytes_ -= counted;  // counted again below, or not at all
      if (!got.error) {
        r.outcome = Outcome::kOk;
        r.bytes = got.bytes;
        bytes_ += got.bytes;
        r.retries = policy.Retries();
        if (digest) r.sha256 = digest->Hex();
        return r;
      }
      r.reason = got.error->message;
      const bool again = !got.cancelled && policy.Again(got.transient, got.retryAfter);
      r.retries = policy.Retries();
      if (!again) return r;
    }
  }

  std::int64_t Bytes() const { return bytes_.load(); }

 private:
  client::Client& client_;
  const Options& options_;
  const Hooks& hooks_;
  std::atomic<std::int64_t> bytes_{0};
};

void Count(Totals& t, const ItemResult& r) {
  t.retries += r.retries;
  switch (r.outcome) {
    case Outcome::kOk:
      ++t.ok;
      t.bytes += r.bytes;
      break;
    case Outcome::kSkipped:
      ++t.skipped;
      break;
    case Outcome::kFailed:
      ++t.failed;
      break;
  }
}

// What an interrupted run was writing when it ended is of no use.
void DropPartialFiles(const std::vector<Item>& items) {
  std::set<std::string> dirs;
  for (const auto& item : items) {
    auto slash = item.dest.rfind('/');
    dirs.insert(slash == std::string::npos ? "." : item.dest.substr(0, slash));
  }
  for (const auto& dir : dirs) fs::RemovePartialFiles(dir);
}

}  // namespace

bool Completed(const Item& item, bool verify) {
  struct stat st {};
  if (::stat(item.dest.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return !verify || !item.dicom || dicom::CheckFile(item.dest, item.sopInstanceUid).has_value();
}

std::string CompletedWithDigest(const Item& item, bool verify) {
  if (item.sha256.empty() || !Completed(item, verify)) return {};
  auto sha = transfer::FileSha256(item.dest);
  return sha && *sha == item.sha256 ? *sha : std::string();
}

namespace {

// The threads that drive a run's transfers: one for every kWorkersPerLoop
// workers, and two at least. A loop drives its transfers as a
// single-threaded client does, without a thread wake-up for every reply and
// with one directory writer per thread; more than one keeps the files' own
// work from holding up a wide run's transfers, and two take up replies that
// come together, which a run bound by the server's latency feels.
int LoopsFor(int workers) {
  return std::max(std::min(workers, 2), (workers + kWorkersPerLoop - 1) / kWorkersPerLoop);
}

// The pool of a run: without a clock, one file after another on this
// thread; with one, Ctrl-C looked at and the progress ticked.
transfer::PoolOptions PoolFor(const Options& options, const Hooks& hooks, Fetcher& fetcher) {
  transfer::PoolOptions pool;
  pool.workers = hooks.clock ? std::clamp(options.concurrency, 1, kMaxConcurrency) : 1;
  pool.loops = LoopsFor(pool.workers);
  if (hooks.clock != nullptr) {
    pool.interrupted = [&hooks] { return hooks.clock->Interrupted(); };
    pool.tick = [&hooks, &fetcher](size_t finished) {
      if (hooks.tick) hooks.tick(finished, fetcher.Bytes());
    };
  }
  return pool;
}

}  // namespace

Totals Run(client::Client& c, const std::vector<Item>& items, const Options& options,
           const Hooks& hooks) {
  Totals totals;
  if (options.resume) DropPartialFiles(items);
  Fetcher fetcher(c, options, hooks);
  std::vector<std::optional<ItemResult>> results(items.size());
  transfer::PoolOptions pool = PoolFor(options, hooks, fetcher);
  auto work = [&](size_t i, transfer::StopSignal& stop) {
    ItemResult r = fetcher.Fetch(items[i], stop);
    if (stop.Stopped() && r.outcome == Outcome::kFailed) return transfer::ItemEnd::kCutShort;
    results[i] = std::move(r);
    return transfer::ItemEnd::kDone;
  };
  auto report = [&](size_t i, const std::optional<std::string>& crash) {
    ItemResult r;
    if (crash) {
      r.reason = transfer::CrashText(crash);
    } else {
      r = std::move(*results[i]);
      results[i].reset();
    }
    Count(totals, r);
    if (hooks.done) hooks.done(i, r);
  };
  const transfer::PoolEnd end = transfer::RunOrdered(items.size(), pool, work, report);
  totals.interrupted = end.interrupted;
  if (end.interrupted) {
    // Files that ended after the first one cut short are kept all the
    // same: they count, unreported.
    for (const auto& r : results) {
      if (r) Count(totals, *r);
    }
  }
  return totals;
}

Totals RunFed(client::Client& c, const Produce& produce, const Options& options,
              const Hooks& hooks) {
  Totals totals;
  Fetcher fetcher(c, options, hooks);
  // The items added and not yet reported, the first being item base.
  struct Entry {
    Item item;
    std::optional<ItemResult> result;
  };
  std::mutex mu;
  std::deque<Entry> entries;  // under mu; a reference stays valid while others come and go
  size_t base = 0;            // under mu
  transfer::PoolFeed feed(kFeedBacklog);
  transfer::StopSignal produceStop;
  std::set<std::string> dirs;  // the producer's: directories whose partial files are gone
  auto add = [&](Item item) {
    if (options.resume) {
      // What an interrupted run was writing there is of no use; no file of
      // this run is being written in a directory not seen before.
      auto slash = item.dest.rfind('/');
      std::string dir = slash == std::string::npos ? "." : item.dest.substr(0, slash);
      if (dirs.insert(dir).second) fs::RemovePartialFiles(dir);
    }
    {
      std::lock_guard lock(mu);
      entries.push_back({std::move(item), std::nullopt});
    }
    return feed.Add();
  };
  transfer::FeedProducer producer(
      feed, [&] { produce(add, produceStop); }, &produceStop);

  transfer::PoolOptions pool = PoolFor(options, hooks, fetcher);
  pool.closed = [&] {
    producer.Rethrow();
    if (hooks.produced) hooks.produced();
  };
  auto entryAt = [&](size_t i) -> Entry& {
    std::lock_guard lock(mu);
    return entries[i - base];
  };
  auto work = [&](size_t i, transfer::StopSignal& stop) {
    Entry& e = entryAt(i);
    ItemResult r = fetcher.Fetch(e.item, stop);
    if (stop.Stopped() && r.outcome == Outcome::kFailed) return transfer::ItemEnd::kCutShort;
    std::lock_guard lock(mu);
    e.result = std::move(r);
    return transfer::ItemEnd::kDone;
  };
  auto report = [&](size_t i, const std::optional<std::string>& crash) {
    Entry e;
    {
      std::lock_guard lock(mu);
      e = std::move(entries.front());
      entries.pop_front();
      ++base;
    }
    ItemResult r;
    if (crash) {
      r.reason = transfer::CrashText(crash);
    } else {
      r = std::move(*e.result);
    }
    Count(totals, r);
    if (hooks.itemDone) hooks.itemDone(i, e.item, r);
  };
  totals.interrupted = transfer::RunOrderedFed(feed, pool, work, report).interrupted;
  if (totals.interrupted) {
    // Files that ended after the first one cut short are kept all the
    // same: they count, unreported.
    std::lock_guard lock(mu);
    for (const auto& e : entries) {
      if (e.result) Count(totals, *e.result);
    }
  }
  return totals;
}

}  // namespace kelbar::transfer::bulk
