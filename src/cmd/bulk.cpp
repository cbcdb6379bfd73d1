/*
 * Downloads a list of items to files, one at a time on the calling thread or, when the hooks carry
 * a clock, on a pool of worker threads. Each item passes through Transfer, which may skip a
 * finished file, asks for the source, downloads it and retries temporary failures after a pause.
 * Workers store results by item index under a shared mutex. The calling thread counts them and
 * reports them in item order, and it turns Ctrl-C into the stop flag that workers and running
 * downloads check.
 */
#include "cmd/bulk.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "client/download.h"
#include "dicom/head.h"
#include "util/atomic_file.h"

namespace kelbar::cmd::bulk {
namespace {

using std::chrono::milliseconds;

// The ceiling of the pause doubles from here: 500 ms, 1 s, 2 s and so on up to 16 s at the sixth
// retry, then 30 s, since the seventh would be 32 s.
constexpr milliseconds kFirstBackoff{500};
constexpr milliseconds kMaxBackoff{30'000};
// How often the calling thread looks for Ctrl-C and reports progress.
constexpr milliseconds kTick{100};

// Reads a wait given either as whole seconds or as an HTTP date. Returns nullopt for anything
// else, which makes Backoff compute its own pause.
std::optional<milliseconds> RetryAfter(std::string_view text,
                                       std::chrono::system_clock::time_point now) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  long long seconds = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // The number must fill the whole text. "12abc" or a number too big for long long goes on to the
  // date parser, which refuses it.
  if (ec == std::errc() && end == text.data() + text.size()) {
    if (seconds < 0) return std::nullopt;
    // The cap is applied while still in seconds, so a huge value cannot overflow when it is
    // multiplied into milliseconds.
    return std::chrono::duration_cast<milliseconds>(
        std::min<std::chrono::seconds>(std::chrono::seconds(seconds), kMaxRetryAfter));
  }
  // An HTTP date: "Sun, 06 Nov 1994 08:49:37 GMT".
  std::string copy(text);
  // Zeroed because strptime sets only the fields its format names.
  tm when{};
  const char* rest = strptime(copy.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &when);
  if (rest == nullptr || *rest != '\0') return std::nullopt;
  // timegm reads the fields as UTC; mktime would shift the result by the local time zone.
  auto at = std::chrono::system_clock::from_time_t(timegm(&when));
  // A date already past means retry at once, not an invalid header.
  if (at <= now) return milliseconds(0);
  return std::min(std::chrono::duration_cast<milliseconds>(at - now),
                  std::chrono::duration_cast<milliseconds>(kMaxRetryAfter));
}

// The shared state of one run.
struct Transfer {
  Transfer(client::Client& c, const std::vector<Item>& i, const Options& o, const Hooks& h)
      : client(c), items(i), options(o), hooks(h) {}

  client::Client& client;
  const std::vector<Item>& items;
  const Options& options;
  const Hooks& hooks;

  std::atomic<bool> stop{false};
  // Running count for the progress report. It includes parts of unfinished files and drops again
  // when an attempt fails.
  std::atomic<std::int64_t> bytes{0};
  std::mutex mu;
  std::condition_variable cv;  // a result is in, a worker ended, or stop

  // Returns true when the pause ran its length and false when the caller should give up. wait_for
  // returns the predicate's value, hence the negation.
  bool Sleep(milliseconds d) {
    if (hooks.sleep) return hooks.sleep(d) && !stop;
    std::unique_lock lock(mu);
    return !cv.wait_for(lock, d, [&] { return stop.load(); });
  }

  // Runs one item to its end, retries included. The early returns with a reason leave the outcome
  // at ItemResult's default.
  ItemResult Fetch(const Item& item, std::mt19937_64& rng) {
    ItemResult r;
    if (options.resume && Completed(item, options.verify)) {
      r.outcome = Outcome::kSkipped;
      return r;
    }
    // Asked for only after the resume check, so a file that is already there costs no call to
    // source().
    auto source = item.source();
    if (!source) {
      r.reason = source.error().message;
      return r;
    }
    if (source->empty()) {
      r.reason = "下载地址为空";
      return r;
    }
    client::FetchHooks fetchHooks;
    std::int64_t counted = 0;
    fetchHooks.progress = [&](std::int64_t received, std::int64_t) {
      // The hook receives the attempt's total so far, so only the growth is added: reports of 100
      // and then 250 add 100 and 150. Returning false cancels the download.
      bytes += received - counted;
      counted = received;
      return !stop.load();
    };
    if (options.verify && item.dicom) {
      fetchHooks.verify = [&](const std::string& path) {
        return dicom::CheckFile(path, item.sopInstanceUid);
      };
    }
    std::uniform_real_distribution<double> jitter(0.0, 1.0);
    for (;;) {
      counted = 0;
      auto got = item.platformPath ? client::FetchPath(client, *source, item.dest, fetchHooks)
                                   : client::FetchFile(client, *source, item.dest, fetchHooks);
      bytes -= counted;  // counted again below, or not at all
      if (!got.error) {
        r.outcome = Outcome::kOk;
        r.bytes = got.bytes;
        bytes += got.bytes;
        return r;
      }
      r.reason = got.error->message;
      // With retries set to 2 a file gets at most three attempts. The reason of the last attempt
      // is the one reported.
      if (got.cancelled || stop || !got.transient || r.retries >= options.retries) return r;
      ++r.retries;
      auto pause =
          Backoff(r.retries, got.retryAfter, jitter(rng), std::chrono::system_clock::now());
      if (!Sleep(pause)) return r;
    }
  }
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

}  // namespace

milliseconds Backoff(int retry, std::string_view retryAfter, double random,
                     std::chrono::system_clock::time_point now) {
  // A wait asked for by the server replaces the computed one entirely, without jitter.
  if (auto given = RetryAfter(retryAfter, now)) return *given;
  double full = static_cast<double>(kFirstBackoff.count()) * std::pow(2.0, std::max(0, retry - 1));
  full = std::min(full, static_cast<double>(kMaxBackoff.count()));
  random = std::clamp(random, 0.0, 1.0);
  // The pause lies between half the ceiling and the ceiling, so workers that failed together do
  // not all return together. Retry 3 has a ceiling of 500 * 4 = 2000 ms, and random 0.5 gives 1000
  // + 500 = 1500 ms.
  return milliseconds(static_cast<long long>(full / 2 + full / 2 * random));
}

bool Completed(const Item& item, bool verify) {
  struct stat st {};
  if (::stat(item.dest.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Without verify, or for an item that is not DICOM, a regular file at the destination is enough,
  // whatever it holds.
  return !verify || !item.dicom || dicom::CheckFile(item.dest, item.sopInstanceUid).has_value();
}

Totals Run(client::Client& c, const std::vector<Item>& items, const Options& options,
           const Hooks& hooks) {
  Totals totals;
  if (options.resume) {
    // What an interrupted run was writing when it ended is of no use.
    std::set<std::string> dirs;
    for (const auto& item : items) {
      auto slash = item.dest.rfind('/');
      dirs.insert(slash == std::string::npos ? "." : item.dest.substr(0, slash));
    }
    // Must run before any download starts, or it could remove files that this run is writing. The
    // set makes each directory be cleaned once.
    for (const auto& dir : dirs) fs::RemovePartialFiles(dir);
  }
  Transfer run{c, items, options, hooks};
  std::random_device seed;
  if (hooks.clock == nullptr) {
    // On this thread, one file after another.
    std::mt19937_64 rng(seed());
    for (size_t i = 0; i < items.size(); ++i) {
      ItemResult r = run.Fetch(items[i], rng);
      Count(totals, r);
      if (hooks.done) hooks.done(i, r);
    }
    return totals;
  }

  // Indexed like items. An empty slot is an item not finished yet, or one cut short by stop.
  std::vector<std::optional<ItemResult>> results(items.size());
  size_t next = 0;      // the next item a worker takes
  size_t finished = 0;  // results in
  int running = 0;      // workers still at work
  // Never more workers than items. With no items there are no workers, and the loop below ends on
  // its first pass.
  const int workers = static_cast<int>(std::min<size_t>(
      items.size(), static_cast<size_t>(std::clamp(options.concurrency, 1, kMaxConcurrency))));
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w) {
    ++running;
    // The seed is drawn on the calling thread, and each worker has a generator of its own because
    // the engine is not made for shared use.
    threads.emplace_back([&, s = seed()] {
      std::mt19937_64 rng(s);
      std::unique_lock lock(run.mu);
      while (!run.stop && next < items.size()) {
        size_t i = next++;
        // Released for the whole download, so other workers can take items and store results
        // meanwhile.
        lock.unlock();
        ItemResult r = run.Fetch(items[i], rng);
        lock.lock();
        if (run.stop && r.outcome == Outcome::kFailed) break;  // cut short, not failed
        results[i] = std::move(r);
        ++finished;
        run.cv.notify_all();
      }
      --running;
      run.cv.notify_all();
    });
  }

  size_t emitted = 0;
  std::unique_lock lock(run.mu);
  for (;;) {
    // Wakes for the next result in item order or when the workers are done, and otherwise after
    // each tick. If item 2 finishes before item 0, its result waits in its slot.
    run.cv.wait_for(lock, kTick,
                    [&] { return (emitted < results.size() && results[emitted]) || running == 0; });
    while (emitted < results.size() && results[emitted]) {
      ItemResult r = *results[emitted];
      size_t i = emitted++;
      // The done hook runs without the lock, so slow output does not hold up the workers.
      lock.unlock();
      Count(totals, r);
      // After an interrupt, finished items still count in the totals but are no longer reported.
      if (hooks.done && !totals.interrupted) hooks.done(i, r);
      lock.lock();
    }
    // Tested under the same hold of the lock in which the loop above found nothing more, so a last
    // result cannot slip by.
    if (running == 0) break;
    size_t done = finished;
    lock.unlock();
    if (!run.stop && hooks.clock->Interrupted()) {
      totals.interrupted = true;
      run.stop = true;
      run.cv.notify_all();
    }
    if (hooks.tick && !run.stop) hooks.tick(done, run.bytes.load());
    lock.lock();
  }
  lock.unlock();
  // The workers use this function's locals by reference, so they must be joined before it returns.
  for (auto& t : threads) t.join();
  return totals;
}

}  // namespace kelbar::cmd::bulk
