// Many transfers driven together from one thread. Code written as one
// blocking call after another (a bulk worker's fetch, its redirects, its
// retries) runs as a fiber of the loop; a Transport::Perform inside a fiber
// adds its transfer to the loop's one multi handle and lets the other
// fibers run until that transfer ends, as a single-threaded client drives
// all its transfers. Nothing waits for a thread wake-up per reply, and the
// loop's transfers share one cache of connections.
//
// A fiber only gives way inside Perform and WaitUntil. It must not wait on
// a lock or a condition that another fiber of the same loop is to release
// (that fiber would never run), and it must not give way inside a catch
// handler.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kelbar::client {

class TransferLoop {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  TransferLoop();
  ~TransferLoop();
  TransferLoop(const TransferLoop&) = delete;
  TransferLoop& operator=(const TransferLoop&) = delete;

  // A fiber that runs body when the loop runs. What body throws is dropped:
  // bodies catch what they must report themselves.
  void Spawn(std::function<void()> body);

  // Runs the fibers on this thread until every one has ended.
  void Run();

  // From any thread: the loop's current wait ends now, so a fiber waiting
  // on a condition another thread changed looks at it again at once.
  void Wake();

  // Called on the loop's thread, outside any fiber, whenever every fiber
  // waits and the loop is about to wait for them: what was held back for a
  // batch can go out now.
  void SetIdleHook(std::function<void()> hook) { idle_ = std::move(hook); }

  // The loop whose fiber is running on this thread; null outside a fiber.
  static TransferLoop* Current();

  // In a fiber: runs the transfer of easy (set up, in no multi handle)
  // while the other fibers go on; its result.
  CURLcode Perform(CURL* easy);

  // In a fiber: gives way until ready() holds (true) or until has passed
  // (false). ready is looked at after each step of the loop and at least
  // every kIdleWait, so a condition another thread changes without a Wake
  // is seen within that.
  bool WaitUntil(const std::function<bool()>& ready, std::optional<TimePoint> until);

  static constexpr std::chrono::milliseconds kIdleWait{100};

 private:
  struct Fiber;
  static void Entry();
  void Resume(Fiber& f);
  void Suspend();
  void Collect();
  void Step();
  bool AnyRunnable() const;
  bool ResumeReady();

  CURLM* multi_ = nullptr;
  std::vector<std::unique_ptr<Fiber>> fibers_;
  Fiber* running_ = nullptr;
  std::function<void()> idle_;
  struct Home;
  std::unique_ptr<Home> home_;
};

}  // namespace kelbar::client
