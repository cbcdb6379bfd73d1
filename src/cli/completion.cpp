// The help and completion commands. Completion scripts ask the hidden
// "__complete" command for candidates, so they always follow the real
// command tree.
#include <algorithm>
#include <ostream>

#include "cli/command.h"

namespace kelbar::cli {

namespace {

// The slice starts at word 1, which drops the program name, and takes COMP_CWORD words, so the
// last one passed is the word at the cursor: for "kelbar examine li" that is "examine" and "li".
// IFS is a line feed alone, so a candidate holding blanks stays whole. With no candidates, "-o
// default" lets the shell complete file names.
std::string BashScript(const std::string& prog) {
  return "# bash completion for " + prog +
         "\n"
         "_" +
         prog +
         "_complete() {\n"
         "  local IFS=$'\\n'\n"
         "  COMPREPLY=( $(" +
         prog +
         " __complete \"${COMP_WORDS[@]:1:COMP_CWORD}\" 2>/dev/null) )\n"
         "}\n"
         "complete -o default -F _" +
         prog + "_complete " + prog + "\n";
}

// Zsh counts words from 1, so the range from 2 drops the program name. The "(@)" inside quotes
// keeps an empty last word, which tells the program that a new word begins. Each line is split at
// its first tab, and colons in the value are escaped because _describe takes an unescaped colon as
// the start of the description.
std::string ZshScript(const std::string& prog) {
  return "#compdef " + prog +
         "\n"
         "_" +
         prog +
         "() {\n"
         "  local -a lines described\n"
         "  local line value\n"
         "  lines=(\"${(@f)$(" +
         prog +
         " __complete_desc \"${(@)words[2,$CURRENT]}\" 2>/dev/null)}\")\n"
         "  for line in $lines; do\n"
         "    [[ -z $line ]] && continue\n"
         "    value=${line%%$'\\t'*}\n"
         "    if [[ $line == *$'\\t'* ]]; then\n"
         "      described+=(\"${value//:/\\\\:}:${line#*$'\\t'}\")\n"
         "    else\n"
         "      described+=(\"${value//:/\\\\:}\")\n"
         "    fi\n"
         "  done\n"
         "  _describe 'kelbar' described\n"
         "}\n"
         "compdef _" +
         prog + " " + prog + "\n";
}

// The words before the cursor and the current token are joined, then the program name is dropped
// by starting at 2. Fish reads "value TAB description" lines itself, so they need no rewriting;
// "-f" turns file names off.
std::string FishScript(const std::string& prog) {
  return "# fish completion for " + prog +
         "\n"
         "function __" +
         prog +
         "_complete\n"
         "    set -l words (commandline -opc) (commandline -ct)\n"
         "    " +
         prog +
         " __complete_desc $words[2..-1] 2>/dev/null\n"
         "end\n"
         "complete -c " +
         prog + " -f -a '(__" + prog + "_complete)'\n";
}

// An empty word at the cursor is not among the command elements, so two quote characters are sent
// for it, which CompleteDescribed turns back into an empty word. Without them the last finished
// word would be completed again.
std::string PowerShellScript(const std::string& prog) {
  return "# PowerShell completion for " + prog +
         "\n"
         "Register-ArgumentCompleter -Native -CommandName '" +
         prog +
         "' -ScriptBlock {\n"
         "    param($wordToComplete, $commandAst, $cursorPosition)\n"
         "    $words = @($commandAst.CommandElements | Select-Object -Skip 1 | ForEach-Object { "
         "$_.ToString() })\n"
         "    if ($wordToComplete -eq '') { $words += '\"\"' }\n"
         "    & '" +
         prog +
         "' __complete @words 2>$null | ForEach-Object {\n"
         "        [System.Management.Automation.CompletionResult]::new($_, $_, 'ParameterValue', "
         "$_)\n"
         "    }\n"
         "}\n";
}

// An empty prefix matches every string, which is how an empty word brings up the full list.
bool StartsWith(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

}  // namespace

namespace {

// The name of the n-th positional argument in a command's usage
// ("list <moduleId> <patientIndex>": 0 is "moduleId"), or "".
std::string ArgName(const std::string& use, size_t n) {
  size_t at = use.find(' ');
  size_t index = 0;
  while (at != std::string::npos) {
    size_t begin = use.find_first_not_of(' ', at);
    if (begin == std::string::npos) break;
    size_t stop = use.find(' ', begin);
    std::string word =
        use.substr(begin, stop == std::string::npos ? std::string::npos : stop - begin);
    at = stop;
    // Words without an opening bracket are neither returned nor counted, so n counts placeholders
    // only.
    if (word.size() < 3 || !(word.front() == '<' || word.front() == '[')) continue;
    if (index++ == n) {
      word = word.substr(1, word.size() - 2);
      // A repeated argument loses its dots: "[name...]" becomes "name..." and then "name", the
      // form the value source is asked for.
      if (word.size() > 3 && word.ends_with("...")) word.resize(word.size() - 3);
      return word;
    }
  }
  return "";
}

// Values of a flag: its fixed choices, else those it computes, else the
// value source's.
std::vector<Candidate> FlagValues(Command& root, const Flag& f) {
  std::vector<Candidate> out;
  for (const auto& c : f.choices) out.push_back({c, ""});
  // Each step asks whether anything was found so far, so a flag whose completeValues returns
  // nothing still falls through to the value source.
  if (out.empty() && f.completeValues) {
    for (auto& v : f.completeValues()) out.push_back({std::move(v), ""});
  }
  if (out.empty() && root.valueSource) out = root.valueSource("--" + f.name);
  return out;
}

}  // namespace

std::vector<std::string> Command::Complete(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  for (auto& c : CompleteDescribed(words)) out.push_back(std::move(c.value));
  return out;
}

// Walks all words but the last to learn the command, a flag still waiting for its value and the
// number of arguments typed. The shape of the last word then decides what is offered: flag values,
// flag names, or subcommands and argument values.
std::vector<Candidate> Command::CompleteDescribed(const std::vector<std::string>& words) {
  std::string partial = words.empty() ? "" : words.back();
  if (partial == "\"\"") partial.clear();
  Command* cmd = this;
  Flag* pending = nullptr;  // the flag whose value the word is
  size_t args = 0;          // positional arguments typed before the word
  // Written as i + 1 < size because size - 1 would wrap around for an empty list.
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    const std::string& w = words[i];
    // The word after a valued flag is skipped whatever it looks like, since ParseFlags would also
    // take it as the value.
    if (pending) {
      pending = nullptr;
      continue;
    }
    if (StartsWith(w, "-")) {
      Flag* f = StartsWith(w, "--") ? cmd->FindFlag(w.substr(2))
                                    : (w.size() == 2 ? cmd->FindShortFlag(w.substr(1)) : nullptr);
      if (f && f->type != FlagType::Bool && w.find('=') == std::string::npos) pending = f;
      continue;
    }
    // Subcommands are looked up only until the first argument, the same rule FindCommand follows.
    if (Command* c = args == 0 ? cmd->FindChild(w) : nullptr) {
      cmd = c;
    } else {
      ++args;
    }
  }
  std::vector<Candidate> found;
  // Matches only the part of the word after the prefix, but returns prefix and value together,
  // because the shell replaces the whole word. The partial word begins with the prefix in each
  // call, so substr stays in range.
  auto offer = [&](std::vector<Candidate> values, const std::string& prefix) {
    for (auto& v : values) {
      if (StartsWith(v.value, partial.substr(prefix.size()))) {
        found.push_back({prefix + v.value, std::move(v.description)});
      }
    }
  };
  Command& root = Root();
  if (pending) {
    offer(FlagValues(root, *pending), "");
  } else if (StartsWith(partial, "--") && partial.find('=') != std::string::npos) {
    // For "--module=ab" the "=" is at 8, so six characters from 2 give "module"; the prefix
    // "--module=" then leaves "ab" to match.
    const std::string name = partial.substr(2, partial.find('=') - 2);
    if (Flag* f = cmd->FindFlag(name); f && f->type != FlagType::Bool) {
      offer(FlagValues(root, *f), "--" + name + "=");
    }
  } else if (StartsWith(partial, "-")) {
    std::vector<Flag*> flags = cmd->LocalFlags();
    for (Flag* f : cmd->InheritedFlags()) flags.push_back(f);
    for (Flag* f : flags) {
      if (f->hidden) continue;
      if (StartsWith("--" + f->name, partial)) found.push_back({"--" + f->name, f->usage});
    }
    // Added by hand because Execute registers the help flag on the command it runs, which during
    // completion is the hidden one, not cmd. A command with its own help flag yields a duplicate
    // that is removed below.
    if (StartsWith("--help", partial)) found.push_back({"--help", "help for " + cmd->Name()});
  } else {
    if (args == 0) {
      // Children() builds lazy subcommands first; a placeholder would have an empty description
      // here.
      for (auto& c : cmd->Children())
        if (!c->hidden && StartsWith(c->Name(), partial))
          found.push_back({c->Name(), c->shortDesc});
    }
    // Only a command with an action takes arguments. args is also the index of the word being
    // typed: with "list <moduleId> <patientIndex>" and one argument typed, it is 1 and asks for
    // "patientIndex".
    if (cmd->run && root.valueSource) {
      if (std::string name = ArgName(cmd->use, args); !name.empty()) {
        offer(root.valueSource(name), "");
      }
    }
  }
  // Sorting puts equal values side by side, as unique needs. Being stable, it keeps the first one
  // found in front, so a subcommand's description wins over the value source's.
  std::stable_sort(found.begin(), found.end(),
                   [](const Candidate& a, const Candidate& b) { return a.value < b.value; });
  found.erase(
      std::unique(found.begin(), found.end(),
                  [](const Candidate& a, const Candidate& b) { return a.value == b.value; }),
      found.end());
  return found;
}

// Call this on the root once its use text is set, because the program name is copied from it here.
// The handlers hold a reference to the root, so it must stay at the same address, and they print
// through helpOut_, which Execute sets.
void Command::InitDefaultCommands() {
  Command& root = *this;
  std::string prog = root.Name();

  Command& help = root.Add("help [command]", "Help about any command");
  help.longDesc = "Help provides help for any command in the application.\nSimply type " + prog +
                  " help [path to command] for full details.";
  help.examples = {{"Help for one command", prog + " help " + "completion bash"}};
  help.run = [&root](Command& self, const std::vector<std::string>& args) {
    // Topics are tried before commands, so a topic hides a command of the same name. Several words
    // can only be a command path.
    if (args.size() == 1) {
      if (const HelpTopic* topic = root.FindTopic(args[0])) {
        *root.helpOut_ << topic->text;
        if (!topic->text.ends_with("\n")) *root.helpOut_ << "\n";
        return;
      }
    }
    Command* target = &root;
    // Follows the words down the tree, aliases included. Without words the target stays the root,
    // whose help is then shown.
    for (auto& w : args) {
      Command* c = target->FindChild(w);
      if (!c) {
        target = nullptr;
        break;
      }
      target = c;
    }
    (void)self;
    // This is printed like help and the handler returns normally, so Execute reports no error for
    // it.
    if (!target) {
      std::string topic;
      for (size_t i = 0; i < args.size(); ++i) topic += (i ? " " : "") + args[i];
      *root.helpOut_ << "Unknown help topic [`" << topic << "`]\n" << root.UsageText();
      return;
    }
    *root.helpOut_ << target->HelpText();
  };

  Command& completion =
      root.Add("completion", "Generate the autocompletion script for the specified shell");
  completion.longDesc = "Generate the autocompletion script for " + prog +
                        " for the specified shell.\nSee each sub-command's help for details on how "
                        "to use the generated script.";
  struct Shell {
    const char* name;
    const char* desc;
    std::string (*script)(const std::string&);
    const char* comment;
    const char* install;  // what follows "<prog> completion <name>"
  };
  static const Shell shells[] = {
      {"bash", "Generate the autocompletion script for bash", BashScript,
       "Install completion for bash (new shells pick it up)",
       " > ~/.local/share/bash-completion/completions/"},
      {"zsh", "Generate the autocompletion script for zsh", ZshScript,
       "Install completion for zsh (the directory must be on $fpath)", " > \"${fpath[1]}/_"},
      {"fish", "Generate the autocompletion script for fish", FishScript,
       "Install completion for fish", " > ~/.config/fish/completions/"},
      {"powershell", "Generate the autocompletion script for powershell", PowerShellScript,
       "Enable completion in the current PowerShell session", " | Out-String | Invoke-Expression"},
  };
  for (const Shell& sh : shells) {
    Command& c = completion.Add(sh.name, sh.desc);
    // Completes the table's path with the program name. For "kelbar", bash ends in
    // "completions/kelbar", zsh in "_kelbar" plus the quote that closes the one opened in the
    // table, and fish in "kelbar.fish", which is why its suffix comes last. PowerShell's text
    // stays as it is.
    std::string install = sh.install;
    if (install.ends_with("/")) install += prog;
    if (install.ends_with("/_")) install += prog + "\"";
    if (std::string_view(sh.name) == "fish") install += ".fish";
    c.examples = {{sh.comment, prog + " completion " + sh.name + install}};
    c.args = ExactArgs(0);
    auto script = sh.script;
    // The name and the function pointer are captured by value because the handler runs after this
    // function's locals are gone.
    c.run = [&root, prog, script](Command&, const std::vector<std::string>&) {
      *root.helpOut_ << script(prog);
    };
  }

  Command& complete = root.Add("__complete", "Request completion candidates");
  complete.hidden = true;
  complete.skipPreRun = true;
  // Typed words such as "--mod" must arrive as they are; parsed as flags, they would fail as
  // unknown before any candidate was printed.
  complete.disableFlagParsing = true;
  complete.run = [&root](Command&, const std::vector<std::string>& args) {
    for (auto& c : root.Complete(args)) *root.helpOut_ << c << "\n";
  };

  // The same candidates with what each is, "value TAB description", for the
  // shells that show descriptions (zsh, fish).
  Command& described =
      root.Add("__complete_desc", "Request completion candidates with descriptions");
  described.hidden = true;
  described.skipPreRun = true;
  described.disableFlagParsing = true;
  described.run = [&root](Command&, const std::vector<std::string>& args) {
    for (auto& c : root.CompleteDescribed(args)) {
      std::string line = c.value;
      // A description is one line: its line breaks and tabs as blanks.
      std::string d = c.description;
      // A tab ends the value and a line feed ends the candidate, so either one inside a
      // description would break the line format the scripts read.
      for (char& ch : d) {
        if (ch == '\n' || ch == '\r' || ch == '\t') ch = ' ';
      }
      // Without a description no tab is written, and the zsh script then takes the whole line as
      // the value.
      if (!d.empty()) line += "\t" + d;
      *root.helpOut_ << line << "\n";
    }
  };
}

}  // namespace kelbar::cli
