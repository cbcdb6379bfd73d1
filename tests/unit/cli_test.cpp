/*
 * Runs whole command lines through a tree of commands and checks the returned error, the text on
 * both streams and which callbacks ran. Tree binds its flags to its own members and notes each
 * callback in trace, so a test calls Run and then reads those members. LazyTree does the same for
 * groups built on demand, counting each build. State lasts as long as the tree, so tests take a
 * new one where an earlier run could blur the result.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "cli/command.h"

namespace kelbar::cli {
namespace {

// A small tree: root with a persistent -t/--token and -H/--host, a group
// "exam" (alias "examine") with "items" (own -t/--type, any args), "list"
// (exactly 2 args, --json), "detail" (required --module), and a top-level
// "user" group.
struct Tree {
  std::unique_ptr<Command> root = std::make_unique<Command>("kelbar", "root short");
  std::string token, host, type, module;
  bool json = false;
  int limit = 0;
  std::vector<std::string> trace;  // what ran, in order

  // The flags hold pointers to members and the callbacks capture this, so a Tree has to stay where
  // it was constructed; a moved one would still write into the old object.
  Tree() {
    root->version = "1.1.0";
    root->versionText = "kelbar version 1.1.0 (commit: abc, built: now)\n";
    root->PersistentFlags().String(&token, "token", "t", "", "认证 Token");
    root->PersistentFlags().String(&host, "host", "H", "", "API 服务器地址");
    // Set on the root but called with the command that was chosen: "exam detail E" records
    // "pre:detail", not "pre:kelbar".
    root->persistentPreRun = [this](Command& c, const std::vector<std::string>&) {
      trace.push_back("pre:" + c.Name());
    };
    Command& exam = root->Add("exam", "exam group");
    exam.aliases = {"examine"};
    Command& items = exam.Add("items", "items short");
    items.Flags().String(&type, "type", "t", "", "检查类型编码");
    items.Flags().Int(&limit, "limit", "l", 20, "每页条数");
    items.run = [this](Command&, const std::vector<std::string>& a) {
      trace.push_back("items:" + std::to_string(a.size()));
    };
    // The first word is the command's name. The words in angle brackets name its arguments, and
    // completion later passes them to valueSource, so renaming one changes what is asked for.
    Command& list = exam.Add("list <moduleId> <patientIndex>", "list short");
    list.args = ExactArgs(2);
    list.Flags().Bool(&json, "json", "", false, "以JSON格式输出");
    list.run = [this](Command&, const std::vector<std::string>& a) {
      // Indexing without a size check relies on ExactArgs(2) turning away other counts before run
      // is called.
      trace.push_back("list:" + a[0] + "," + a[1]);
    };
    Command& detail = exam.Add("detail <id>", "detail short");
    detail.args = RangeArgs(1, 2);
    detail.Flags().String(&module, "module", "m", "", "专病库ID");
    detail.MarkFlagRequired("module");
    detail.run = [this](Command&, const std::vector<std::string>&) { trace.push_back("detail"); };
    Command& user = root->Add("user", "user group");
    user.Add("login", "login short").run = [this](Command&, const std::vector<std::string>&) {
      trace.push_back("login");
    };
    root->InitDefaultCommands();
  }

  struct Out {
    std::optional<std::string> err;
    std::string out, errText;
  };
  // Does not clear trace, so a second call on the same Tree appends to what the first left. err is
  // empty when the command succeeded.
  Out Run(std::vector<std::string> argv) {
    std::ostringstream o, e;
    Out r;
    r.err = root->Execute(argv, o, e);
    r.out = o.str();
    r.errText = e.str();
    return r;
  }
};

TEST(CliTest, FrameworkMessages) {
  struct Case {
    std::vector<std::string> argv;
    std::string message;
  };
  // Each line trips one check, and the second also shows their order: "exam detail" lacks both its
  // argument and --module, yet the argument count is what gets reported. With "E" given, the count
  // passes and the missing flag surfaces.
  const Case cases[] = {
      {{"exam", "list", "M"}, "accepts 2 arg(s), received 1"},
      {{"exam", "detail"}, "accepts between 1 and 2 arg(s), received 0"},
      {{"exam", "detail", "E"}, "required flag(s) \"module\" not set"},
      {{"exam", "list", "M", "P", "--foo"}, "unknown flag: --foo"},
      {{"exam", "list", "M", "P", "-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"exam", "items", "-l", "abc"},
       "invalid argument \"abc\" for \"-l, --limit\" flag: strconv.ParseInt: parsing \"abc\": "
       "invalid syntax"},
      {{"exam", "list", "M", "P", "--json=maybe"},
       "invalid argument \"maybe\" for \"--json\" flag: strconv.ParseBool: parsing \"maybe\": "
       "invalid syntax"},
      {{"exam", "items", "--type"}, "flag needs an argument: --type"},
      {{"exam", "items", "-t"}, "flag needs an argument: 't' in -t"},
  };
  for (const auto& c : cases) {
    // A new tree for each case keeps flag values parsed by one line from reaching the next.
    Tree t;
    auto r = t.Run(c.argv);
    ASSERT_TRUE(r.err.has_value()) << c.message;
    EXPECT_EQ(*r.err, c.message);
    // rfind with position 0 can match only at the very start, so this is a prefix test; the usage
    // text that follows is left open.
    EXPECT_EQ(r.errText.rfind("Error: " + c.message + "\nUsage:", 0), 0u) << r.errText;
  }
}

TEST(CliTest, OrderOfChecks) {
  Tree t;
  // A wrong argument count fails before the pre-run.
  t.Run({"exam", "list", "M"});
  EXPECT_TRUE(t.trace.empty());
  // A missing required flag fails after it.
  t.Run({"exam", "detail", "E"});
  // The single entry shows both halves: the pre-run was reached, the command's own run was not.
  EXPECT_EQ(t.trace, std::vector<std::string>{"pre:detail"});
  // Help and version never run the pre-run; the help command does.
  Tree h;
  // No arguments are given although list demands two, so --help must be acted on before the count
  // is checked.
  EXPECT_FALSE(h.Run({"exam", "list", "--help"}).err);
  EXPECT_EQ(h.Run({"--version"}).out, "kelbar version 1.1.0 (commit: abc, built: now)\n");
  EXPECT_EQ(h.Run({"-v"}).out, "kelbar version 1.1.0 (commit: abc, built: now)\n");
  EXPECT_TRUE(h.trace.empty());
  auto help = h.Run({"help", "exam"});
  EXPECT_EQ(h.trace, std::vector<std::string>{"pre:help"});
  EXPECT_EQ(help.out.rfind("exam group\n\nUsage:\n  kelbar exam [command]\n", 0), 0u) << help.out;
}

TEST(CliTest, FlagsAnywhereAndShadowedShorthand) {
  Tree t;
  // Before any subcommand, -t is the root's --token. --json is a bool and takes no value, so "P"
  // after it remains the second argument and run sees "M,P".
  EXPECT_FALSE(t.Run({"-t", "TOK", "exam", "list", "M", "--json", "P", "-H", "h"}).err);
  EXPECT_EQ(t.token, "TOK");
  EXPECT_EQ(t.host, "h");
  EXPECT_TRUE(t.json);
  EXPECT_EQ(t.trace.back(), "list:M,P");

  Tree s;  // -t is --type on items, --token elsewhere
  // The local -t hides the persistent shorthand, leaving --token reachable here by its long name.
  // In "-l0x10" the value is attached to the shorthand, and its 0x prefix makes it hexadecimal:
  // 16.
  EXPECT_FALSE(s.Run({"examine", "items", "-t", "LAB", "--token=X", "-l0x10"}).err);
  EXPECT_EQ(s.type, "LAB");
  EXPECT_EQ(s.token, "X");
  EXPECT_EQ(s.limit, 16);
}

TEST(CliTest, GroupsAndUnknownCommands) {
  Tree t;
  // A group without a run of its own prints its help and succeeds, even with words it does not
  // know. At the root, as "usr" shows below, an unknown word is an error.
  auto g = t.Run({"exam", "nothing", "here"});
  EXPECT_FALSE(g.err);
  EXPECT_EQ(g.out.rfind("exam group\n\nUsage:", 0), 0u);
  // Sorted by name, not in the order added, which was items, list, detail.
  EXPECT_NE(
      g.out.find("\nAvailable Commands:\n  detail      detail short\n  items       items short\n"
                 "  list        list short\n"),
      std::string::npos)
      << g.out;

  auto u = t.Run({"usr"});
  ASSERT_TRUE(u.err);
  EXPECT_EQ(*u.err, "unknown command \"usr\" for \"kelbar\"\n\nDid you mean this?\n\tuser\n");
  // The message already ends in a newline after the suggestion, so the one added here leaves an
  // empty line before the hint.
  EXPECT_EQ(u.errText, "Error: " + *u.err + "\nRun 'kelbar --help' for usage.\n");
  EXPECT_TRUE(t.trace.empty());
}

TEST(CliTest, UsageShowsFlagsAndGlobalFlags) {
  Tree t;
  auto r = t.Run({"exam", "items", "-h"});
  // Since items takes -t for --type, --token is listed without a shorthand, with spaces in its
  // place. Each section aligns its own columns, and a default is shown for the 20 but not for
  // empty strings.
  EXPECT_EQ(r.out,
            "items short\n\n"
            "Usage:\n  kelbar exam items [flags]\n\n"
            "Flags:\n"
            "  -h, --help          help for items\n"
            "  -l, --limit int     每页条数 (default 20)\n"
            "  -t, --type string   检查类型编码\n\n"
            "Global Flags:\n"
            "  -H, --host string    API 服务器地址\n"
            "      --token string   认证 Token\n");
}

TEST(CliTest, Completion) {
  Tree t;
  // The alias "examine" also begins with "ex" but is not offered.
  EXPECT_EQ(t.Run({"__complete", "ex"}).out, "exam\n");
  // The last word is the one being completed; an empty one matches every subcommand.
  EXPECT_EQ(t.Run({"__complete", "exam", ""}).out, "detail\nitems\nlist\n");
  EXPECT_EQ(t.Run({"__complete", "exam", "items", "--t"}).out, "--token\n--type\n");
  // "x" is consumed as the value of -H, so "us" is still matched against the root's own commands.
  EXPECT_EQ(t.Run({"__complete", "-H", "x", "us"}).out, "user\n");
  auto bash = t.Run({"completion", "bash"});
  EXPECT_FALSE(bash.err);
  EXPECT_NE(bash.out.find("complete -o default -F _kelbar_complete kelbar"), std::string::npos);
  for (const char* sh : {"zsh", "fish", "powershell"})
    EXPECT_NE(t.Run({"completion", sh}).out.find("__complete"), std::string::npos) << sh;
}

// Values from outside the tree are asked for by the argument's name in the
// usage, or "--" and the flag's name; fixed choices of a flag need none.
TEST(CliTest, CompletionAsksTheValueSourceByName) {
  Tree t;
  std::vector<std::string> asked;
  // The second candidate has no description on purpose: __complete_desc must then print the bare
  // value, without a trailing tab.
  t.root->valueSource = [&asked](const std::string& name) -> std::vector<Candidate> {
    asked.push_back(name);
    const std::string word = name.starts_with("--") ? name.substr(2) : name;
    return {{word + "-1", "first"}, {word + "-2", ""}};
  };
  t.root->FindChild("exam")->FindChild("items")->FindFlag("type")->choices = {"lab", "image"};
  struct Case {
    std::vector<std::string> words;
    std::string out;
    std::vector<std::string> asked;
  };
  // The argument asked for depends on how many came before: none gives moduleId, "M" gives
  // patientIndex, and after "M P" nothing is left to ask. --json does not count as one. For
  // "--module=module-2" the source sees just the flag's name, and the prefix is put back on the
  // result.
  const std::vector<Case> cases = {
      {{"__complete", "exam", "list", ""}, "moduleId-1\nmoduleId-2\n", {"moduleId"}},
      {{"__complete", "exam", "list", "M", "p"},
       "patientIndex-1\npatientIndex-2\n",
       {"patientIndex"}},
      {{"__complete", "exam", "list", "M", "P", ""}, "", {}},
      {{"__complete", "exam", "list", "--json", "m"}, "moduleId-1\nmoduleId-2\n", {"moduleId"}},
      {{"__complete", "exam", "detail", "-m", ""}, "module-1\nmodule-2\n", {"--module"}},
      {{"__complete", "exam", "detail", "--module=module-2"}, "--module=module-2\n", {"--module"}},
      {{"__complete", "-H", "h", "exam", "items", "--type", "i"}, "image\n", {}},
      {{"__complete", "exam", ""}, "detail\nitems\nlist\n", {}},
      {{"__complete_desc", "exam", "list", ""}, "moduleId-1\tfirst\nmoduleId-2\n", {"moduleId"}},
      {{"__complete_desc", "exam", "l"}, "list\tlist short\n", {}},
  };
  for (const auto& c : cases) {
    // Reads words[2], so every case needs at least three words.
    SCOPED_TRACE(c.words[2] + " " + c.words.back());
    // The tree and its source are shared by all cases, so earlier questions must be dropped first.
    asked.clear();
    EXPECT_EQ(t.Run(c.words).out, c.out);
    EXPECT_EQ(asked, c.asked);
  }
}

// A root whose groups are added lazily, counting how often each is built.
struct LazyTree {
  std::unique_ptr<Command> root = std::make_unique<Command>("kelbar", "root short");
  std::map<std::string, int> built;
  std::vector<std::string> ran;

  LazyTree() {
    root->version = "1.1.0";
    root->versionText = "kelbar version 1.1.0\n";
    for (std::string name : {"exam", "user"}) {
      // The builder runs after this loop has ended, so name is captured by copy, and again by the
      // inner run callback, which outlives the builder call. The alias is the first letter: "e" or
      // "u".
      root->AddLazy(name, {name.substr(0, 1)}, [this, name] {
        ++built[name];
        auto g = std::make_unique<Command>(name, name + " group");
        g->Add("list", "list short").run = [this, name](Command&, const std::vector<std::string>&) {
          ran.push_back(name + " list");
        };
        return g;
      });
    }
    root->InitDefaultCommands();
  }
  // Joins both streams and drops the error, as these tests look at built and ran instead.
  std::string Run(std::vector<std::string> argv) {
    std::ostringstream o, e;
    (void)root->Execute(argv, o, e);
    return o.str() + e.str();
  }
};

TEST(CliTest, OnlyTheGroupNamedIsBuilt) {
  struct Case {
    std::vector<std::string> argv;
    std::map<std::string, int> built;
  };
  const Case cases[] = {
      {{"--version"}, {}},
      {{"exam", "list"}, {{"exam", 1}}},
      {{"u", "list"}, {{"user", 1}}},  // by alias
      {{"--help"}, {{"exam", 1}, {"user", 1}}},
      {{"__complete", ""}, {{"exam", 1}, {"user", 1}}},
      {{"exma"}, {{"exam", 1}, {"user", 1}}},  // suggestions list them all
  };
  for (const Case& c : cases) {
    LazyTree t;
    t.Run(c.argv);
    // A key appears in built only when its builder runs, so equal maps also prove that the groups
    // left out were not built at all.
    EXPECT_EQ(t.built, c.built) << c.argv[0];
  }
  LazyTree t;
  t.Run({"exam", "list"});
  t.Run({"exam", "list"});
  EXPECT_EQ(t.built, (std::map<std::string, int>{{"exam", 1}}));  // built once, kept
  EXPECT_EQ(t.ran, (std::vector<std::string>{"exam list", "exam list"}));
  // The short text is known only to the built group, which is why listing the commands has to
  // build them.
  EXPECT_NE(t.Run({"--help"}).find("  exam        exam group\n"), std::string::npos);
  // The builder makes its group without a parent; the link to the root must be set when the tree
  // takes it over.
  EXPECT_EQ(t.root->FindChild("user")->Parent(), t.root.get());
}

}  // namespace
}  // namespace kelbar::cli
