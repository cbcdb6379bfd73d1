/*
 * Writes the manual pages from the live command tree through a hidden command. One ManInfo serves
 * every page: it starts with the root page's extra sections, is trimmed once that page is written,
 * and is then reused for the group pages and the pages made from help files. The first directory,
 * read or write failure ends the run through ErrorLine, leaving the pages already written in
 * place.
 */
#include "cmd/engine/man_cmd.h"

#include "cmd/engine/output.h"
#include "cmd/engine/root.h"
#include "util/fs.h"

namespace kelbar::cmd {

namespace {

void WritePage(Context& ctx, const std::string& path, const std::string& page) {
  if (auto st = fs::WriteFileAtomic(path, page, 0644); !st) ErrorLine(ctx, st.error().message);
}

}  // namespace

cli::ManInfo KelbarManInfo() {
  cli::ManInfo info;
  // Keeps at most the first ten characters; a shorter build date is used whole.
  info.date = std::string(BuildDate).substr(0, 10);
  info.source = std::string("kelbar ") + Version;
  info.manual = "User Commands";
  info.extra.push_back(
      {.title = "ENVIRONMENT",
       .entries =
           {
               {"KEL_CONFIG_DIR", "The settings directory instead of ~/.kelbar."},
               {"KEL_API_KEY", "The API key used when the settings file holds none."},
               {"HOME",
                "The home directory: the settings directory ~/.kelbar and the import ledger "
                "~/.kelbar/ledger lie under it."},
               {"NO_COLOR", "When not empty, nothing is coloured."},
               {"TERM", "When \"dumb\", nothing is coloured."},
               {"http_proxy, HTTP_PROXY",
                "The HTTP proxy when neither --proxy nor the settings file names one."},
               {"KEL_PRIVATE_HOST",
                "The private-network server address that is always reached through the local proxy "
                "http://127.0.0.1:7897 when no other proxy is set (default 192.168.1.100)."},
           },
       .text = {}});
  info.extra.push_back(
      {.title = "FILES",
       .entries =
           {
               {"~/.kelbar/config.json",
                "The settings: server address, session token, API key and proxy, readable by its "
                "owner "
                "only. $KEL_CONFIG_DIR/config.json when KEL_CONFIG_DIR is set."},
               {"~/.kelbar/ledger/",
                "The import ledger: one file per imported directory tree and module, recording "
                "each "
                "patient created, so that a repeated import skips them. Always under the home "
                "directory, whatever KEL_CONFIG_DIR says."},
           },
       .text = {}});
  info.extra.push_back(
      {.title = "EXIT STATUS",
       .entries =
           {
               {"0", "Everything asked for was done."},
               {"1", "A failure: its line is on standard error."},
               {"130",
                "Interrupted (Ctrl-C) during a transfer or a watch; no partial file is left."},
           },
       .text = {}});
  info.seeAlso = {"kelbar-sandbox(1)"};
  return info;
}

void RegisterManCmd(cli::Command& root, Context& ctx) {
  cli::Command& man = root.Add("__man <dir> [<name> <help-file>]...", "Write the manual pages");
  man.hidden = true;
  // The handler must not call ctx.config(), since the pre-run that sets it is skipped.
  man.skipPreRun = true;
  man.args = [](const std::vector<std::string>& args) -> std::optional<std::string> {
    // One directory plus two arguments a pair makes the count odd: 1 or 3 pass, 2 is refused. Zero
    // is even and refused as well, so args[0] below exists.
    if (args.size() % 2 == 1) return std::nullopt;
    return "accepts a directory and pairs of name and help file, received " +
           std::to_string(args.size()) + " arg(s)";
  };
  // root and ctx are captured by reference and must outlive the command tree's run.
  man.run = [&root, &ctx](cli::Command&, const std::vector<std::string>& args) {
    const std::string& dir = args[0];
    if (auto st = fs::MkdirAll(dir); !st) ErrorLine(ctx, st.error().message);
    cli::ManInfo info = KelbarManInfo();
    WritePage(ctx, dir + "/" + root.Name() + ".1", cli::RootManPage(root, info));
    // Must follow the root page: the environment, files and exit status sections appear only
    // there, and the remaining pages point back to the root page instead.
    info.extra.clear();
    info.seeAlso = {root.Name() + "(1)"};
    for (cli::Command* group : cli::ManGroups(root))
      WritePage(ctx, dir + "/" + root.Name() + "-" + group->Name() + ".1",
                cli::GroupManPage(*group, info));
    // Pairs start after the directory: with five arguments, i takes 1 and 3, reading the name at i
    // and the help file at i + 1.
    for (size_t i = 1; i + 1 < args.size(); i += 2) {
      auto help = fs::ReadFile(args[i + 1]);
      // ErrorLine does not return, so help holds a value when it is dereferenced below.
      if (!help) ErrorLine(ctx, help.error().message);
      WritePage(ctx, dir + "/" + args[i] + ".1", cli::HelpTextManPage(args[i], *help, info));
    }
  };
}

}  // namespace kelbar::cmd
