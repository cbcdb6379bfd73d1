/*
 * Splits a command line into words and runs it as a child process, taking a key from the first
 * line it prints. RunCredentialCommand fixes one deadline and spends it on two stages: a poll loop
 * that drains both output pipes to their end, then Child::WaitUntil for the exit status. From the
 * moment the process starts, Child owns its pid, so an early return kills and reaps it. The status
 * is judged before the output, so a command that fails yields no key even if it printed one.
 */
#include "config/credential.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "util/unique_fd.h"

extern char** environ;

namespace kelbar::config {

namespace {

// 65536 bytes, counted separately for standard output and standard error.
constexpr std::size_t kOutputCap = 64 << 10;

using Clock = std::chrono::steady_clock;

// Tenths are cut, not rounded: 10000 gives "10", 1500 gives "1.5" and 1250 gives "1.2".
std::string Seconds(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000);
  return std::to_string(ms / 1000) + "." + std::to_string((ms % 1000) / 100);
}

// Clamped to 0 to 1000, which fits an int whatever the limit; a longer wait is made of several
// polls. Less than a millisecond left also gives 0, so 0 alone does not prove the deadline has
// passed.
int MillisLeft(Clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1000));
}

// The child, once started: killed and reaped unless it was waited for.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  // SIGKILL cannot be caught, so the blocking waitpid that follows ends soon and leaves no zombie.
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      int status = 0;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Waits until the child ends or until; true with its status when it ended.
  bool WaitUntil(Clock::time_point until, int& status) {
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        // Once reaped, the number may be given to another process; -1 keeps the destructor from
        // signalling it.
        pid_ = -1;
        return true;
      }
      // waitpid can fail, for instance with ECHILD if the child was already reaped. Status 0 then
      // reads as a normal exit, and the caller goes on to judge the output.
      if (r < 0 && errno != EINTR) {
        pid_ = -1;
        status = 0;
        return true;
      }
      if (Clock::now() >= until) return false;
      std::this_thread::sleep_for(pause);
      // Sleeps of 1, 2, 4, 8, 16 and then 20 ms: a quick exit is noticed at once, and a slow one
      // costs few wakeups.
      pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
  }

 private:
  pid_t pid_;
};

}  // namespace

Result<std::vector<std::string>> SplitCommandWords(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  // Tracked apart from word, because '' and "" are words although they are empty: a '' b gives
  // three.
  bool inWord = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (inWord) words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is cleared before reuse.
      word.clear();
      inWord = false;
    } else if (c == '\'') {
      const size_t close = line.find('\'', i + 1);
      if (close == std::string_view::npos) return Fail("无法解析凭据命令: 单引号未闭合");
      word.append(line.substr(i + 1, close - i - 1));
      inWord = true;
      i = close;
    } else if (c == '"') {
      inWord = true;
      size_t j = i + 1;
      for (; j < line.size() && line[j] != '"'; ++j) {
        // A backslash before another character stays in the word: "\d" keeps both characters,
        // while "\$" gives just the dollar sign.
        if (line[j] == '\\' && j + 1 < line.size() &&
            std::string_view("\"\\$`\n").find(line[j + 1]) != std::string_view::npos) {
          if (line[j + 1] != '\n') word += line[j + 1];
          ++j;
        } else {
          word += line[j];
        }
      }
      if (j >= line.size()) return Fail("无法解析凭据命令: 双引号未闭合");
      i = j;
    } else if (c == '\\') {
      if (i + 1 >= line.size()) return Fail("无法解析凭据命令: 末尾是单独的反斜杠");
      // A backslash-line feed neither adds to a word nor starts one.
      if (line[i + 1] != '\n') {
        word += line[i + 1];
        inWord = true;
      }
      ++i;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(std::move(word));
  // Success thus means at least one word, which RunCredentialCommand relies on when it calls
  // front().
  if (words.empty()) return Fail("无法解析凭据命令: 命令为空");
  return words;
}

Result<std::string> RunCredentialCommand(std::string_view line, std::chrono::milliseconds limit,
                                         const std::function<void(std::string_view)>& passErr) {
  auto words = SplitCommandWords(line);
  if (!words) return std::unexpected(words.error());
  // name and the argv pointers below refer into words, which must stay unchanged until the end.
  const std::string& name = words->front();
  const Clock::time_point until = Clock::now() + limit;

  int outPipe[2], errPipe[2];
  // Close-on-exec keeps the child from holding these descriptors; the copies dup2 makes on 1 and 2
  // do not inherit the flag and stay open.
  if (pipe2(outPipe, O_CLOEXEC) != 0)
    return Fail("无法运行凭据命令 " + name + ": " + std::strerror(errno));
  UniqueFd outRead(outPipe[0]), outWrite(outPipe[1]);
  if (pipe2(errPipe, O_CLOEXEC) != 0)
    return Fail("无法运行凭据命令 " + name + ": " + std::strerror(errno));
  UniqueFd errRead(errPipe[0]), errWrite(errPipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outWrite.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, errWrite.get(), 2);
  // The child starts with the default handling of SIGPIPE and the others
  // this process may ignore or block.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  for (std::string& w : *words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, name.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawnp returns the error number, so spawned is used here and not errno.
  if (spawned != 0) return Fail("无法运行凭据命令 " + name + ": " + std::strerror(spawned));
  Child child(pid);
  // While this process held a write end open, read would never report end of file and the loop
  // would run to the deadline.
  outWrite.reset();
  errWrite.reset();

  std::string out, err;
  std::size_t errPassed = 0;
  bool outOpen = true, errOpen = true;
  char buf[4096];
  auto timedOut = [&] {
    return Fail("凭据命令 " + name + " 超时 (" + Seconds(limit) + " 秒)，已终止");
  };
  while (outOpen || errOpen) {
    pollfd fds[2];
    nfds_t n = 0;
    if (outOpen) fds[n++] = {outRead.get(), POLLIN, 0};
    if (errOpen) fds[n++] = {errRead.get(), POLLIN, 0};
    const int left = MillisLeft(until);
    // The clock is asked again because left is rounded down; in the last fraction of a millisecond
    // poll simply returns at once.
    if (left == 0 && Clock::now() >= until) return timedOut();
    const int ready = poll(fds, n, left);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Fail("无法运行凭据命令 " + name + ": " + std::strerror(errno));
    }
    for (nfds_t k = 0; k < n; ++k) {
      // A closed pipe shows up as POLLHUP, which poll reports unasked; read then returns 0 and
      // marks the stream closed.
      if (fds[k].revents == 0) continue;
      const bool isOut = outOpen && fds[k].fd == outRead.get();
      ssize_t got = read(fds[k].fd, buf, sizeof buf);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) {
        (isOut ? outOpen : errOpen) = false;
        continue;
      }
      std::string& into = isOut ? out : err;
      // Beyond the cap the bytes are read and dropped, so the child never
      // blocks on a full pipe.
      if (into.size() < kOutputCap)
        into.append(buf, std::min<std::size_t>(got, kOutputCap - into.size()));
      // Whole lines as they arrive, so a character is never cut in two.
      const size_t end = err.rfind('\n');
      // With "ab\ncd" collected, "ab\n" is passed and errPassed becomes 3; "cd" waits for its line
      // feed or for the end of the loop.
      if (!isOut && passErr && end != std::string::npos && end + 1 > errPassed) {
        passErr(std::string_view(err).substr(errPassed, end + 1 - errPassed));
        errPassed = end + 1;
      }
    }
  }
  if (passErr && errPassed < err.size()) passErr(std::string_view(err).substr(errPassed));
  int status = 0;
  // A child may close both pipes and keep running, so its exit is held to the same deadline.
  if (!child.WaitUntil(until, status)) return timedOut();
  if (WIFSIGNALED(status))
    return Fail("凭据命令 " + name + " 失败: 被信号 " + std::to_string(WTERMSIG(status)) + " 终止");
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
    return Fail("凭据命令 " + name + " 失败: 退出状态 " + std::to_string(WEXITSTATUS(status)));
  // Without a line feed the whole output is the key; "k\r\nmore" gives "k".
  std::string key = out.substr(0, out.find('\n'));
  if (!key.empty() && key.back() == '\r') key.pop_back();
  if (key.empty()) return Fail("凭据命令 " + name + " 没有输出 API Key");
  return key;
}

}  // namespace kelbar::config
