// A small command-line framework: nested commands with aliases, typed flags
// with short forms, persistent flags, required flags, positional-argument
// rules, a persistent pre-run, help, usage, suggestions, version output and
// shell completion. It knows nothing of the platform.
//
// The order of checks for the command found is fixed:
//   1. flag parse errors, -h/--help, -v/--version on the root;
//   2. a command without an action prints its help;
//   3. the persistent check (every command, also one that skips the pre-run);
//   4. the argument rule;
//   5. the persistent pre-run;
//   6. required flags;
//   7. the action.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelbar::cli {

// Thrown by handlers (through the output helpers) to end the run; Execute
// turns it into the exit status.
struct ExitRun {
  int code = 0;
};

enum class FlagType { String, Bool, Int };

struct Flag {
  std::string name;
  std::string shorthand;  // one letter or empty
  std::string usage;
  FlagType type = FlagType::String;
  std::string defValue;  // as text
  bool changed = false;
  bool required = false;
  bool hidden = false;
  // The values completion offers for this flag (empty: any value).
  std::vector<std::string> choices;
  // Stores a value given on the command line; returns an error text.
  std::function<std::optional<std::string>(const std::string&)> set;
  // The values completion offers after the flag (none: no candidates).
  std::function<std::vector<std::string>()> completeValues;
  // The flag's value now, as text ("true"/"false" for a bool).
  std::function<std::string()> get;
};

class FlagSet {
 public:
  Flag& String(std::string* target, const std::string& name, const std::string& shorthand,
               const std::string& def, const std::string& usage);
  Flag& Bool(bool* target, const std::string& name, const std::string& shorthand, bool def,
             const std::string& usage);
  Flag& Int(int* target, const std::string& name, const std::string& shorthand, int def,
            const std::string& usage);

  Flag* Lookup(const std::string& name);
  Flag* LookupShort(const std::string& letter);
  const std::vector<std::unique_ptr<Flag>>& All() const { return flags_; }

 private:
  std::vector<std::unique_ptr<Flag>> flags_;
};

// Returns an error text when the arguments break the rule.
using ArgRule = std::function<std::optional<std::string>(const std::vector<std::string>&)>;
ArgRule ExactArgs(int n);           // "accepts %d arg(s), received %d"
ArgRule RangeArgs(int lo, int hi);  // "accepts between %d and %d arg(s), received %d"
ArgRule MaximumNArgs(int n);        // "accepts at most %d arg(s), received %d"
ArgRule MinimumNArgs(int n);        // "requires at least %d arg(s), only received %d"

// One example of a command's use: a command line as a user types it, and
// a short comment saying what it does.
struct Example {
  std::string comment;
  std::string line;
};

// A text of its own that "help NAME" shows and the help of the root lists:
// what no single command's help says (the environment, the exit statuses, a
// layout of files).
struct HelpTopic {
  std::string name;
  std::string shortDesc;
  std::string text;
};

// The examples as help shows them: "  # comment" and "  line", one pair
// after another, without a final line feed.
std::string ExamplesText(const std::vector<Example>& examples);

// One completion candidate and what it is (shown by shells that show it).
struct Candidate {
  std::string value;
  std::string description;
};
// Values for a word from outside the command tree: name is a positional
// argument's name in the usage ("moduleId" for "<moduleId>") or "--" and a
// flag's long name ("--module").
using ValueSource = std::function<std::vector<Candidate>(const std::string& name)>;

class Command;
using Action = std::function<void(Command& cmd, const std::vector<std::string>& args)>;

class Command {
 public:
  Command(std::string use, std::string shortDesc)
      : use(std::move(use)), shortDesc(std::move(shortDesc)) {}

  std::string use;  // first word is the name, the rest is shown in usage
  std::string shortDesc;
  std::string longDesc;
  std::vector<std::string> aliases;
  std::vector<Example> examples;  // shown last in help and in the manual page
  std::vector<HelpTopic> topics;  // root only: the topics of "help TOPIC"
  bool hidden = false;
  bool skipPreRun = false;          // the pre-run does not run before this one
  bool disableFlagParsing = false;  // every word after the command is an argument
  ArgRule args;                     // none: any number of arguments
  Action run;                       // none: a group, which prints its help
  Action persistentPreRun;          // on the root; inherited
  // On the root; inherited. Runs for every command that has an action,
  // before its argument rule, whether or not it skips the pre-run: the
  // place for checks of global flags against the command found.
  Action persistentCheck;
  // Whether the command prints JSON on standard output (always, or under a
  // switch); unset, the root decides from the command's flags.
  std::optional<bool> printsJson;
  std::string version;      // root only: enables -v/--version
  std::string versionText;  // printed verbatim
  // Whether what the command prints is one table (so it can be written as
  // delimited text instead).
  bool oneTable = false;

  // Adds a subcommand and returns it.
  Command& Add(std::string use, std::string shortDesc);
  Command& Add(std::unique_ptr<Command> child);
  // A subcommand known for now only by its name and aliases; build makes it
  // whole the first time it is looked up by a word or the children are
  // listed (help, completion, suggestions), so a run builds only the
  // subcommands its words name.
  void AddLazy(std::string name, std::vector<std::string> aliases,
               std::function<std::unique_ptr<Command>()> build);

  FlagSet& Flags() { return flags_; }
  FlagSet& PersistentFlags() { return persistent_; }
  void MarkFlagRequired(const std::string& name);
  // Whether the flag was given on the command line (own or inherited).
  bool Changed(const std::string& name) const;

  std::string Name() const;
  std::string CommandPath() const;  // "kelbar examine list"
  Command* Parent() const { return parent_; }
  Command& Root();
  // Every subcommand, built, in the order they were added.
  const std::vector<std::unique_ptr<Command>>& Children() const;
  Command* FindChild(const std::string& word) const;  // name or alias

  // Help and usage texts.
  std::string HelpText();
  const HelpTopic* FindTopic(const std::string& name) const;
  std::string UsageText();

  // Runs the command tree on argv (without the program name). Returns the
  // error text the framework found (already reported as "Error: ..." and
  // usage on err), or nothing. Handlers end the run by throwing ExitRun,
  // which passes through.
  std::optional<std::string> Execute(const std::vector<std::string>& argv, std::ostream& out,
                                     std::ostream& err);

  // What Execute would do with argv up to the action, without running
  // anything (no pre-run, no action): the command the words name, and the
  // first error of its flags, its argument rule or its required flags.
  std::pair<Command*, std::optional<std::string>> Parse(const std::vector<std::string>& argv);

  // Adds the "help", "completion" and hidden "__complete" commands.
  void InitDefaultCommands();

  // Flags that apply to this command: own flags, own persistent flags and
  // the persistent flags of every ancestor. A letter held by an own flag
  // shadows the same letter of an inherited one.
  Flag* FindFlag(const std::string& name);
  Flag* FindShortFlag(const std::string& letter);
  // The inherited flags (ancestors' persistent flags), nearest first.
  std::vector<Flag*> InheritedFlags();
  std::vector<Flag*> LocalFlags();  // own flags and own persistent flags

  // Completion candidates for the words typed so far (the last one partial):
  // subcommands, flags, a flag's fixed choices, and values of the root's
  // value source for a positional argument or a flag without choices.
  std::vector<std::string> Complete(const std::vector<std::string>& words);
  std::vector<Candidate> CompleteDescribed(const std::vector<std::string>& words);
  // Root only: where values from outside the tree come from; none: no values.
  ValueSource valueSource;

 private:
  // Builds the lazily added child at index i in its place.
  Command* Materialize(size_t i) const;

  Command* parent_ = nullptr;
  // Lazily added children are placeholders holding their builder until
  // looked up; both lookups are const, hence mutable.
  mutable std::vector<std::unique_ptr<Command>> children_;
  std::function<std::unique_ptr<Command>()> build_;
  FlagSet flags_;
  FlagSet persistent_;
  std::ostream* helpOut_ = nullptr;  // where help and completion print (root)
  bool helpFlag_ = false;
  bool versionFlag_ = false;
};

}  // namespace kelbar::cli
