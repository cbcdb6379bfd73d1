// Bulk transfers: many files fetched into a tree with a bounded number in
// flight over the client's shared connections, completed files kept
// (--resume), DICOM instances checked before they get their final name
// (--verify), GETs repeated after transient failures (--retries), and the
// outcome of each file reported in the order of the list, whatever the
// order in which transfers finish.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "client/client.h"
#include "transfer/retry.h"
#include "transfer/stop.h"
#include "util/clock.h"
#include "util/result.h"

namespace kelbar::transfer::bulk {

struct Options {
  int concurrency = 1;  // transfers in flight, 1..kMaxConcurrency
  bool resume = false;  // keep files that exist under their final name, drop partial ones
  bool verify = false;  // check DICOM instances before keeping them
  int retries = 0;      // further tries of a GET after a transient failure, 0..kMaxRetries
  // Record each file's SHA-256 as its bytes stream in; with resume, a file
  // under its final name is kept only when it has the item's recorded one.
  bool sha256 = false;
};

inline constexpr int kMaxConcurrency = 64;

struct Item {
  std::string dest;            // the final path
  bool dicom = false;          // a DICOM instance, which --verify checks
  std::string sopInstanceUid;  // the instance --verify expects; empty: any
  // The address of the file (a lookup may ask the server, and the run's
  // stop ends that request); runs on the thread that transfers the file.
  std::function<Result<std::string>(transfer::StopSignal& stop)> source;
  // The source is a path on the platform rather than a full address or a
  // download-centre name.
  bool platformPath = false;
  // Set: the item is not fetched and fails with this reason (a name that
  // another item of the run already writes).
  std::string refusal = {};
  // With Options::sha256: the SHA-256 recorded for the file a resumed run
  // finds (lowercase hex); empty: none recorded, so it is fetched again.
  std::string sha256 = {};
};

enum class Outcome { kOk, kSkipped, kFailed };

struct ItemResult {
  Outcome outcome = Outcome::kFailed;
  std::string reason;  // kFailed
  int retries = 0;
  std::int64_t bytes = 0;
  std::string sha256;  // with Options::sha256: the kept file's, kOk and kSkipped
};

struct Totals {
  int ok = 0;
  int skipped = 0;
  int failed = 0;
  int retries = 0;
  std::int64_t bytes = 0;
  // Ctrl-C or SIGTERM stopped the run; the counts then include the files
  // that ended but were not reported, as they came after one cut short.
  bool interrupted = false;
};

struct Hooks {
  // Ctrl-C and SIGTERM, looked at while transfers run. Without a clock the
  // run goes on the calling thread and signals act as they always do.
  Clock* clock = nullptr;
  // Waits out a back-off; false when the run is being stopped. Default: a
  // wait that a stop cuts short.
  transfer::SleepFn sleep;
  // Each file's outcome, in the order of the items.
  std::function<void(size_t index, const ItemResult&)> done;
  // Now and then on the calling thread: files finished and bytes so far.
  std::function<void(size_t finished, std::int64_t bytes)> tick;
  // RunFed: each file's outcome with its item, in the order of the items.
  std::function<void(size_t index, const Item& item, const ItemResult&)> itemDone;
  // RunFed: once on the calling thread when the producer has ended (every
  // item added), before the run ends; what it throws stops the run.
  std::function<void()> produced;
};

// Fetches every item; the outcomes go to hooks.done in item order.
Totals Run(client::Client& c, const std::vector<Item>& items, const Options& options,
           const Hooks& hooks);

// Items made while the run goes on: a producer hands each item to add, in
// list order, as it finds it; add returns false when the run is being
// stopped, and so does stop, which cuts the producer's requests short.
using AddItem = std::function<bool(Item item)>;
using Produce = std::function<void(const AddItem& add, transfer::StopSignal& stop)>;

// Items not yet reported that a producer may be ahead by: its add waits
// beyond them, so memory does not grow with the list.
inline constexpr size_t kFeedBacklog = 4096;

// Fetches the items that produce makes on a thread of its own, each as soon
// as it is added, within options.concurrency at once (one at a time without
// a clock); the outcomes go to hooks.itemDone in item order. What produce
// throws goes on from here, after every thread has ended.
Totals RunFed(client::Client& c, const Produce& produce, const Options& options,
              const Hooks& hooks);

// A file that --resume keeps: a regular file under the final name, which
// with verify must also pass the DICOM check.
bool Completed(const Item& item, bool verify);

// With Options::sha256: the SHA-256 of a file that --resume keeps (it has
// the recorded one and, with verify, passes the DICOM check); empty when
// it must be fetched again.
std::string CompletedWithDigest(const Item& item, bool verify);

}  // namespace kelbar::transfer::bulk
