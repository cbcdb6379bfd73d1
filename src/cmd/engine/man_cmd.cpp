/*
 * Registers a hidden command that writes manual pages for the root command, its groups, its help
 * topics and other programs whose help text is supplied as files. One ManInfo serves the whole
 * run: the root page takes it in full, then it is cut down for the pages that follow. The first
 * failure ends the run, leaving the pages already written.
 */
#include "cmd/engine/man_cmd.h"

#include "cmd/engine/help_topics.h"
#include "cmd/engine/output.h"
#include "cmd/engine/root.h"
#include "util/fs.h"

namespace kelbar::cmd {

namespace {

void WritePage(Context& ctx, const std::string& path, const std::string& page) {
  // ErrorLine throws to end the run, so callers need no result to check.
  if (auto st = fs::WriteFileAtomic(path, page, 0644); !st) ErrorLine(ctx, st.error().message);
}

}  // namespace

cli::ManInfo KelbarManInfo() {
  cli::ManInfo info;
  // Keeps at most the first ten characters, enough for a date written as YYYY-MM-DD without the
  // time after it.
  info.date = std::string(BuildDate).substr(0, 10);
  info.source = std::string("kelbar ") + Version;
  info.manual = "User Commands";
  info.extra.push_back({.title = "ENVIRONMENT", .entries = EnvironmentEntries(), .text = {}});
  info.extra.push_back({.title = "FILES", .entries = FileEntries(), .text = {}});
  info.extra.push_back({.title = "EXIT STATUS", .entries = ExitStatusEntries(), .text = {}});
  info.seeAlso = {"kelbar-sandbox(1)"};
  return info;
}

void RegisterManCmd(cli::Command& root, Context& ctx) {
  cli::Command& man = root.Add("__man <dir> [<name> <help-file>]...", "Write the manual pages");
  man.hidden = true;
  man.skipPreRun = true;
  // A directory plus pairs is always an odd count: 1 or 3 arguments pass, 2 are refused. Zero is
  // even and refused too, which is what lets the handler read args[0] unchecked.
  man.args = [](const std::vector<std::string>& args) -> std::optional<std::string> {
    if (args.size() % 2 == 1) return std::nullopt;
    return "accepts a directory and pairs of name and help file, received " +
           std::to_string(args.size()) + " arg(s)";
  };
  // root and ctx are captured by reference and must outlive the command.
  man.run = [&root, &ctx](cli::Command&, const std::vector<std::string>& args) {
    const std::string& dir = args[0];
    if (auto st = fs::MkdirAll(dir); !st) ErrorLine(ctx, st.error().message);
    cli::ManInfo info = KelbarManInfo();
    WritePage(ctx, dir + "/" + root.Name() + ".1", cli::RootManPage(root, info));
    // Must come after the root page is written: the environment, files and exit status sections
    // belong there alone, and the other pages point back to it instead.
    info.extra.clear();
    info.seeAlso = {root.Name() + "(1)"};
    for (cli::Command* group : cli::ManGroups(root))
      WritePage(ctx, dir + "/" + root.Name() + "-" + group->Name() + ".1",
                cli::GroupManPage(*group, info));
    for (const cli::HelpTopic& topic : root.topics)
      WritePage(ctx, dir + "/" + root.Name() + "-" + topic.name + ".7",
                cli::TopicManPage(root, topic, info));
    // Pairs start after the directory: with three arguments the loop runs once, reading args[1] as
    // the name and args[2] as the help file.
    for (size_t i = 1; i + 1 < args.size(); i += 2) {
      auto help = fs::ReadFile(args[i + 1]);
      if (!help) ErrorLine(ctx, help.error().message);
      WritePage(ctx, dir + "/" + args[i] + ".1", cli::HelpTextManPage(args[i], *help, info));
    }
  };
}

}  // namespace kelbar::cmd
