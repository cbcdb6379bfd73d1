// The help and completion commands. Completion scripts ask the hidden
// "__complete" command for candidates, so they always follow the real
// command tree.
#include <algorithm>
#include <ostream>

#include "cli/command.h"

namespace kelbar::cli {

namespace {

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

std::string ZshScript(const std::string& prog) {
  return "#compdef " + prog +
         "\n"
         "_" +
         prog +
         "() {\n"
         "  local -a candidates\n"
         "  candidates=(\"${(@f)$(" +
         prog +
         " __complete \"${(@)words[2,$CURRENT]}\" 2>/dev/null)}\")\n"
         "  compadd -- $candidates\n"
         "}\n"
         "compdef _" +
         prog + " " + prog + "\n";
}

std::string FishScript(const std::string& prog) {
  return "# fish completion for " + prog +
         "\n"
         "function __" +
         prog +
         "_complete\n"
         "    set -l words (commandline -opc) (commandline -ct)\n"
         "    " +
         prog +
         " __complete $words[2..-1] 2>/dev/null\n"
         "end\n"
         "complete -c " +
         prog + " -f -a '(__" + prog + "_complete)'\n";
}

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

bool StartsWith(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

}  // namespace

std::vector<std::string> Command::Complete(const std::vector<std::string>& words) {
  std::string partial = words.empty() ? "" : words.back();
  if (partial == "\"\"") partial.clear();
  Command* cmd = this;
  bool expectValue = false;
  Flag* valueOf = nullptr;
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    const std::string& w = words[i];
    expectValue = false;
    if (StartsWith(w, "-")) {
      Flag* f = StartsWith(w, "--") ? cmd->FindFlag(w.substr(2))
                                    : (w.size() == 2 ? cmd->FindShortFlag(w.substr(1)) : nullptr);
      expectValue = f && f->type != FlagType::Bool && w.find('=') == std::string::npos;
      valueOf = f;
      continue;
    }
    if (Command* c = cmd->FindChild(w)) cmd = c;
  }
  std::vector<std::string> out;
  if (expectValue) {
    if (valueOf && valueOf->completeValues) {
      for (std::string& v : valueOf->completeValues())
        if (StartsWith(v, partial)) out.push_back(std::move(v));
    }
    return out;
  }
  if (StartsWith(partial, "-")) {
    std::vector<Flag*> flags = cmd->LocalFlags();
    for (Flag* f : cmd->InheritedFlags()) flags.push_back(f);
    for (Flag* f : flags) {
      if (f->hidden) continue;
      if (StartsWith("--" + f->name, partial)) out.push_back("--" + f->name);
    }
    if (StartsWith("--help", partial)) out.push_back("--help");
  } else {
    for (auto& c : cmd->Children())
      if (!c->hidden && StartsWith(c->Name(), partial)) out.push_back(c->Name());
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

void Command::InitDefaultCommands() {
  Command& root = *this;
  std::string prog = root.Name();

  Command& help = root.Add("help [command]", "Help about any command");
  help.longDesc = "Help provides help for any command in the application.\nSimply type " + prog +
                  " help [path to command] for full details.";
  help.examples = {{"Help for one command", prog + " help " + "completion bash"}};
  help.run = [&root](Command& self, const std::vector<std::string>& args) {
    if (args.size() == 1) {
      if (const HelpTopic* topic = root.FindTopic(args[0])) {
        *root.helpOut_ << topic->text;
        if (!topic->text.ends_with("\n")) *root.helpOut_ << "\n";
        return;
      }
    }
    Command* target = &root;
    for (auto& w : args) {
      Command* c = target->FindChild(w);
      if (!c) {
        target = nullptr;
        break;
      }
      target = c;
    }
    (void)self;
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
    std::string install = sh.install;
    if (install.ends_with("/")) install += prog;
    if (install.ends_with("/_")) install += prog + "\"";
    if (std::string_view(sh.name) == "fish") install += ".fish";
    c.examples = {{sh.comment, prog + " completion " + sh.name + install}};
    c.args = ExactArgs(0);
    auto script = sh.script;
    c.run = [&root, prog, script](Command&, const std::vector<std::string>&) {
      *root.helpOut_ << script(prog);
    };
  }

  Command& complete = root.Add("__complete", "Request completion candidates");
  complete.hidden = true;
  complete.skipPreRun = true;
  complete.disableFlagParsing = true;
  complete.run = [&root](Command&, const std::vector<std::string>& args) {
    for (auto& c : root.Complete(args)) *root.helpOut_ << c << "\n";
  };
}

}  // namespace kelbar::cli
