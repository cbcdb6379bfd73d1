// Files a command reads as its input are read up to a limit: a file that
// never ends (/dev/zero) fails with a clear line before any request, and a
// FIFO that ends is read as a file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/in_process.h"
#include "support/logged_in.h"

namespace kelbar::testing {
namespace {

// One command of each kind of input file: a form, an event file, a feature
// file, a scale-like JSON body and a Markdown body.
TEST(InputFileTest, AFileThatNeverEndsIsRefused) {
  struct Case {
    std::vector<std::string> args;
    std::string errStart;
  };
  const std::vector<Case> cases = {
      {{"eform", "save", "M1", "P1", "S1", "-f", "/dev/zero", "--dry-run"}, "错误: 读取文件失败: "},
      {{"event", "add", "M1", "P9", "-f", "/dev/zero"}, ""},
      {{"infer", "predict", "risk", "--instance", "H1", "-f", "/dev/zero"}, ""},
      {{"follow", "save", "M1", "P1", "-f", "/dev/zero"}, ""},
      {{"sop", "save", "M1", "-w", "W1", "-f", "/dev/zero"}, "错误: 读取本地文件失败: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    LoggedIn env;
    auto r = RunInProcess(env.home, c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(c.errStart)) << r.err;
    EXPECT_TRUE(r.err.ends_with("read /dev/zero: larger than 64 MiB\n")) << r.err;
    EXPECT_EQ(env.server.Requests().size(), 0u);
  }
}

// A FIFO (what process substitution gives) is read to its end.
TEST(InputFileTest, AFifoIsReadToItsEnd) {
  LoggedIn env;
  const std::string fifo = env.home.Dir() + "/form.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    int fd = open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    const std::string form = R"({"formId":"F1","name":"N"})";
    (void)!write(fd, form.data(), form.size());
    close(fd);
  });
  auto r = RunInProcess(env.home, {"eform", "save", "M1", "P1", "S1", "-f", fifo, "--dry-run"});
  writer.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "[dry-run] 校验通过，待提交表单结构:\n"
            "{\n  \"formId\": \"F1\",\n  \"name\": \"N\",\n  \"opsTage\": \"S1\"\n}\n");
  EXPECT_EQ(env.server.Requests().size(), 0u);
}

}  // namespace
}  // namespace kelbar::testing
