// The root command: version, help, the pre-run and the framework's error path,
// run as the real binary.
#include <gtest/gtest.h>

#include <regex>

#include "support/run_kelbar.h"

namespace kelbar::testing {
namespace {

// Not parseable as JSON: a run that reads the config fails on it, so a run that succeeds did not
// depend on the file.
const char* kCorrupt = "{not json";

TEST(RootTest, VersionNeedsNoConfig) {
  TempHome home;
  home.WriteConfig(kCorrupt);
  for (const char* flag : {"--version", "-v"}) {
    RunResult r = home.Run({flag});
    EXPECT_EQ(r.status, 0);
    // regex_match must cover the whole output, so an extra line or a missing newline fails; the
    // commit is exactly nine hex digits and the build time is UTC down to the second.
    EXPECT_TRUE(std::regex_match(
        r.out, std::regex("kelbar version 1\\.1\\.0 \\(commit: [0-9a-f]{9}, built: "
                          "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\\)\n")))
        << r.out;
    EXPECT_EQ(r.err, "");
  }
}

TEST(RootTest, HelpCommandRunsThePreRunButHelpFlagDoesNot) {
  TempHome home;
  home.WriteConfig(kCorrupt);
  RunResult help = home.Run({"help"});
  EXPECT_EQ(help.status, 1);
  EXPECT_EQ(help.out, "");
  // rfind with position 0 can match only at the start, so this is a prefix test; whatever detail
  // follows the prefix is left open.
  EXPECT_EQ(help.err.rfind("错误: 读取配置失败: ", 0), 0u) << help.err;

  RunResult flag = home.Run({"--help"});
  EXPECT_EQ(flag.status, 0);
  EXPECT_EQ(flag.out.rfind("Kelbaro专病数据库系统 CLI 工具\n\nUsage:\n  kelbar [command]\n", 0), 0u)
      << flag.out;
  EXPECT_NE(flag.out.find("  -H, --host string      API 服务器地址\n"), std::string::npos) << flag.out;
  EXPECT_NE(flag.out.find("      --profile string   本次运行使用的 profile (亦可设 KEL_PROFILE)\n"),
            std::string::npos)
      << flag.out;

  // The corrupt config is still in place, so a bare run that prints the help does not depend on it
  // either.
  RunResult bare = home.Run({});
  EXPECT_EQ(bare.status, 0);
  EXPECT_EQ(bare.out, flag.out);
}

TEST(RootTest, ColoursFollowNoColor) {
  TempHome home;
  RunOptions colour;
  colour.color = true;
  EXPECT_EQ(home.Run({"--help"}, colour)
                .out.rfind("\x1b[36mKelbaro专病数据库系统 CLI 工具\x1b[0m\n\n", 0),
            0u);
  // TERM=dumb wins even though colour is asked for.
  RunOptions dumb;
  dumb.color = true;
  dumb.env["TERM"] = "dumb";
  EXPECT_EQ(home.Run({"--help"}, dumb).out.find('\x1b'), std::string::npos);
  EXPECT_EQ(home.Run({"--help"}).out.find('\x1b'), std::string::npos);  // NO_COLOR=1
}

TEST(RootTest, UnknownCommandSuggests) {
  TempHome home;
  RunResult r = home.Run({"usr"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The message comes twice: first after "Error:" with the usage hint, then after the "错误:" prefix
  // without it.
  EXPECT_EQ(r.err,
            "Error: unknown command \"usr\" for \"kelbar\"\n\nDid you mean this?\n\tuser\n\n"
            "Run 'kelbar --help' for usage.\n"
            "错误: unknown command \"usr\" for \"kelbar\"\n\nDid you mean this?\n\tuser\n\n");
}

// With the config corrupt, reading it first would give 读取配置失败 instead of the argument count.
TEST(RootTest, ArgumentCountFailsBeforeTheConfigIsRead) {
  TempHome home;
  home.WriteConfig(kCorrupt);
  RunResult r = home.Run({"completion", "bash", "extra"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Error: accepts 0 arg(s), received 1\nUsage:\n  kelbar completion bash", 0),
            0u)
      << r.err;
  EXPECT_NE(r.err.find("\n错误: accepts 0 arg(s), received 1\n"), std::string::npos);
}

TEST(RootTest, CompletionFollowsTheCommandTree) {
  TempHome home;
  RunResult bash = home.Run({"completion", "bash"});
  EXPECT_EQ(bash.status, 0);
  EXPECT_NE(bash.out.find("complete -o default -F _kelbar_complete kelbar\n"), std::string::npos);
  RunResult words = home.Run({"__complete", "us"});
  EXPECT_EQ(words.out, "user\n");
  RunResult flags = home.Run({"__complete", "--pr"});
  // Both flags start with --pr, so each gets its own line.
  EXPECT_EQ(flags.out, "--profile\n--proxy\n");
}

}  // namespace
}  // namespace kelbar::testing
