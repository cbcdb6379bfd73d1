#include "client/transfer_loop.h"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#define KELBAR_FIBER_ASAN 1
#endif

namespace kelbar::client {
namespace {

thread_local TransferLoop* tLoop = nullptr;

// A fiber's stack: as large as a thread's (the worker a fiber replaces had
// one), mapped on demand, so only what a fiber touches is memory; a guard
// page below it turns an overflow into a fault rather than a write into its
// neighbour. The sanitizers' frames are several times the size of plain
// ones, and their runs give threads as much.
#if defined(KELBAR_FIBER_ASAN)
constexpr size_t kStackBytes = size_t{64} << 20;
#else
constexpr size_t kStackBytes = size_t{8} << 20;
#endif

// Saves the running context in from and goes on in to; returns when from
// is resumed. AddressSanitizer's interception of swapcontext warns on
// standard error at the first call whatever the annotations say, so its
// builds switch with the two calls it leaves alone.
void SwitchContext(ucontext_t* from, const ucontext_t* to) {
#if defined(KELBAR_FIBER_ASAN)
  volatile bool resumed = false;
  ::getcontext(from);
  if (!resumed) {
    resumed = true;
    ::setcontext(to);
  }
#else
  ::swapcontext(from, to);
#endif
}

}  // namespace

// The thread's own context, to which every fiber gives way.
struct TransferLoop::Home {
  ucontext_t context{};
#if defined(KELBAR_FIBER_ASAN)
  const void* bottom = nullptr;
  size_t size = 0;
  void* fake = nullptr;
#endif
};

struct TransferLoop::Fiber {
  enum class State { kRunnable, kTransfer, kWaiting, kDone };

  ucontext_t context{};
  void* mapping = nullptr;
  size_t mapped = 0;
  std::function<void()> body;
  State state = State::kRunnable;
  CURL* easy = nullptr;  // kTransfer: the transfer it waits for
  CURLcode result = CURLE_OK;
  const std::function<bool()>* ready = nullptr;  // kWaiting
  std::optional<TimePoint> until;                // kWaiting
  bool timedOut = false;
#if defined(KELBAR_FIBER_ASAN)
  void* fake = nullptr;
#endif

  ~Fiber() {
    if (mapping != nullptr) ::munmap(mapping, mapped);
  }
  char* StackBottom() const { return static_cast<char*>(mapping) + Page(); }
  static size_t Page() { return static_cast<size_t>(::sysconf(_SC_PAGESIZE)); }
};

TransferLoop::TransferLoop() : multi_(curl_multi_init()), home_(std::make_unique<Home>()) {
  if (multi_ != nullptr) curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 100L);
}

TransferLoop::~TransferLoop() {
  // Every fiber has ended when Run returns; a loop that never ran has no
  // transfer in its multi handle.
  fibers_.clear();
  if (multi_ != nullptr) curl_multi_cleanup(multi_);
}

TransferLoop* TransferLoop::Current() {
  return tLoop != nullptr && tLoop->running_ != nullptr ? tLoop : nullptr;
}

void TransferLoop::Spawn(std::function<void()> body) {
  auto f = std::make_unique<Fiber>();
  f->body = std::move(body);
  f->mapped = kStackBytes + Fiber::Page();
  f->mapping = ::mmap(nullptr, f->mapped, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (f->mapping == MAP_FAILED) {
    f->mapping = nullptr;
    throw std::bad_alloc();
  }
  ::mprotect(f->mapping, Fiber::Page(), PROT_NONE);
  ::getcontext(&f->context);
  f->context.uc_stack.ss_sp = f->StackBottom();
  f->context.uc_stack.ss_size = kStackBytes;
  f->context.uc_link = nullptr;
  ::makecontext(&f->context, &TransferLoop::Entry, 0);
  fibers_.push_back(std::move(f));
}

void TransferLoop::Entry() {
  TransferLoop* loop = tLoop;
#if defined(KELBAR_FIBER_ASAN)
  __sanitizer_finish_switch_fiber(nullptr, &loop->home_->bottom, &loop->home_->size);
#endif
  Fiber* f = loop->running_;
  try {
    f->body();
  } catch (...) {  // NOLINT(bugprone-empty-catch): see Spawn
  }
  f->state = Fiber::State::kDone;
#if defined(KELBAR_FIBER_ASAN)
  __sanitizer_start_switch_fiber(nullptr, loop->home_->bottom, loop->home_->size);
#endif
  ::setcontext(&loop->home_->context);
}

void TransferLoop::Resume(Fiber& f) {
  running_ = &f;
  f.state = Fiber::State::kRunnable;
#if defined(KELBAR_FIBER_ASAN)
  __sanitizer_start_switch_fiber(&home_->fake, f.StackBottom(), kStackBytes);
#endif
  SwitchContext(&home_->context, &f.context);
#if defined(KELBAR_FIBER_ASAN)
  __sanitizer_finish_switch_fiber(home_->fake, nullptr, nullptr);
#endif
  running_ = nullptr;
}

void TransferLoop::Suspend() {
  Fiber* f = running_;
#if defined(KELBAR_FIBER_ASAN)
  __sanitizer_start_switch_fiber(&f->fake, home_->bottom, home_->size);
#endif
  SwitchContext(&f->context, &home_->context);
#if defined(KELBAR_FIBER_ASAN)
  __sanitizer_finish_switch_fiber(f->fake, &home_->bottom, &home_->size);
#endif
}

CURLcode TransferLoop::Perform(CURL* easy) {
  Fiber* f = running_;
  if (multi_ == nullptr || curl_multi_add_handle(multi_, easy) != CURLM_OK) {
    return curl_easy_perform(easy);
  }
  f->easy = easy;
  f->state = Fiber::State::kTransfer;
  // Other fibers still to go on (replies that came together): the request
  // goes out now rather than after their work.
  if (AnyRunnable()) Step();
  Suspend();
  return f->result;
}

bool TransferLoop::WaitUntil(const std::function<bool()>& ready, std::optional<TimePoint> until) {
  if (ready()) return true;
  Fiber* f = running_;
  f->ready = &ready;
  f->until = until;
  f->timedOut = false;
  f->state = Fiber::State::kWaiting;
  Suspend();
  f->ready = nullptr;
  f->until.reset();
  return !f->timedOut;
}

void TransferLoop::Wake() {
  if (multi_ != nullptr) curl_multi_wakeup(multi_);
}

void TransferLoop::Collect() {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    CURL* easy = msg->easy_handle;
    const CURLcode result = msg->data.result;  // msg goes with the handle
    for (auto& f : fibers_) {
      if (f->state == Fiber::State::kTransfer && f->easy == easy) {
        curl_multi_remove_handle(multi_, easy);
        f->easy = nullptr;
        f->result = result;
        f->state = Fiber::State::kRunnable;
        break;
      }
    }
  }
}

// Moves the transfers on and marks the fibers whose transfers ended.
void TransferLoop::Step() {
  int running = 0;
  curl_multi_perform(multi_, &running);
  Collect();
}

bool TransferLoop::AnyRunnable() const {
  return std::any_of(fibers_.begin(), fibers_.end(),
                     [](const auto& f) { return f->state == Fiber::State::kRunnable; });
}

// Resumes every fiber that can go on, until none can; whether any is left.
bool TransferLoop::ResumeReady() {
  for (bool resumed = true; resumed;) {
    resumed = false;
    const auto now = std::chrono::steady_clock::now();
    for (auto& f : fibers_) {
      if (f->state == Fiber::State::kWaiting) {
        if ((*f->ready)()) {
          f->state = Fiber::State::kRunnable;
        } else if (f->until && now >= *f->until) {
          f->timedOut = true;
          f->state = Fiber::State::kRunnable;
        }
      }
      if (f->state == Fiber::State::kRunnable) {
        Resume(*f);
        resumed = true;
      }
    }
  }
  return std::any_of(fibers_.begin(), fibers_.end(),
                     [](const auto& f) { return f->state != Fiber::State::kDone; });
}

void TransferLoop::Run() {
  TransferLoop* outer = tLoop;
  tLoop = this;
  while (ResumeReady()) {
    if (multi_ != nullptr) Step();
    if (AnyRunnable()) continue;
    // Nothing can go on: wait for a socket, a wake-up or the nearest end
    // of a wait, at most kIdleWait.
    auto wait = kIdleWait;
    const auto now = std::chrono::steady_clock::now();
    for (const auto& f : fibers_) {
      if (f->state == Fiber::State::kWaiting && f->until) {
        wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(
                                  std::max(*f->until - now, TimePoint::duration::zero())));
      }
    }
    if (idle_) idle_();
    if (multi_ != nullptr) {
      curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait.count()), nullptr);
      Step();
    } else {
      ::usleep(static_cast<useconds_t>(wait.count() * 1000));
    }
  }
  fibers_.clear();
  tLoop = outer;
}

}  // namespace kelbar::client
