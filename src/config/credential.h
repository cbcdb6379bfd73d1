// A profile's credential command: a program that prints the API key when a
// request needs it (a password store, a vault client), so the key is never
// stored. It runs without a shell: its words are split as a shell splits
// them (blanks, single and double quotes, backslashes), and nothing else of
// a shell (no variables, globs, pipes or redirections) applies.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace kelbar::config {

// The words of a command line: blanks (space, tab, line feed) separate
// words; '…' keeps everything up to the next '; "…" keeps everything but a
// backslash before " \ $ ` or a line feed, which it escapes; outside quotes a
// backslash keeps the next character (a backslash-line feed is nothing).
// Fails on an open quote or a final lone backslash, and when there is no
// word at all.
Result<std::vector<std::string>> SplitCommandWords(std::string_view line);

inline constexpr std::chrono::milliseconds kCredentialLimit{10000};

// Runs the command (the program looked up on PATH) with standard input
// /dev/null, waits at most limit for it to end and returns the first line of
// its standard output (without "\r\n"), read up to 64 KiB. Its standard
// error goes to passErr line by line as it arrives (up to 64 KiB). At the limit the child
// is killed. Errors never hold what the command printed:
//   "无法解析凭据命令: …"          the words cannot be split
//   "无法运行凭据命令 NAME: REASON" the program cannot be started
//   "凭据命令 NAME 超时 (N 秒)，已终止"
//   "凭据命令 NAME 失败: 退出状态 N" / "…: 被信号 N 终止"
//   "凭据命令 NAME 没有输出 API Key"
Result<std::string> RunCredentialCommand(std::string_view line, std::chrono::milliseconds limit,
                                         const std::function<void(std::string_view)>& passErr);

}  // namespace kelbar::config
