/*
 * Turns a list of words into a command of the tree and its parsed flags, then checks and runs it.
 * Execute and Parse both start with FindCommand, which descends by command words and collects the
 * rest; ParseFlags then stores flag values through each flag's setter and gathers the positional
 * arguments, unless the command takes its words raw. Parsing leaves its results in the tree's own
 * flags, where the later checks and the handlers read them. Flag lookups and inherited hooks climb
 * the parent links, so a lazily built child must take over its placeholder's link.
 */
#include "cli/command.h"

#include <algorithm>
#include <ostream>

#include "cli/text.h"
#include "util/quote.h"
#include "util/text.h"

namespace kelbar::cli {

Command& Command::Add(std::string u, std::string s) {
  return Add(std::make_unique<Command>(std::move(u), std::move(s)));
}

// Children are held by pointer, so the returned reference stays valid while children_ grows.
Command& Command::Add(std::unique_ptr<Command> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

// Call this after the flag is added: only own flags are searched, and a name not found there
// changes nothing.
void Command::MarkFlagRequired(const std::string& name) {
  if (Flag* f = flags_.Lookup(name)) f->required = true;
}

// The cast is needed because FindFlag hands out a mutable Flag; here it is only read. A name that
// no flag in reach has gives false.
bool Command::Changed(const std::string& name) const {
  Flag* f = const_cast<Command*>(this)->FindFlag(name);
  return f && f->changed;
}

std::string Command::Name() const {
  auto sp = use.find(' ');
  return sp == std::string::npos ? use : use.substr(0, sp);
}

std::string Command::CommandPath() const {
  return parent_ ? parent_->CommandPath() + " " + Name() : Name();
}

Command& Command::Root() { return parent_ ? parent_->Root() : *this; }

// The placeholder keeps the child's position in the list. Nothing is returned, because a reference
// to the placeholder would dangle once Materialize replaces it.
void Command::AddLazy(std::string name, std::vector<std::string> aliases,
                      std::function<std::unique_ptr<Command>()> build) {
  Command& placeholder = Add(std::move(name), "");
  placeholder.aliases = std::move(aliases);
  placeholder.build_ = std::move(build);
}

Command* Command::Materialize(size_t i) const {
  std::unique_ptr<Command>& slot = children_[i];
  if (slot->build_) {
    auto build = std::move(slot->build_);
    std::unique_ptr<Command> built = build();
    // The parent is copied before the next line destroys the placeholder. Without it the new
    // command's path, root and inherited flags would end at itself.
    built->parent_ = slot->parent_;
    slot = std::move(built);
  }
  return slot.get();
}

const std::vector<std::unique_ptr<Command>>& Command::Children() const {
  for (size_t i = 0; i < children_.size(); ++i) Materialize(i);
  return children_;
}

// Placeholders carry their name and aliases, so words are compared without building; only the
// child that matches is built. The first match in the order of adding wins.
Command* Command::FindChild(const std::string& word) const {
  for (size_t i = 0; i < children_.size(); ++i) {
    const Command& c = *children_[i];
    bool named = c.Name() == word;
    for (auto& a : c.aliases) named = named || a == word;
    if (named) return Materialize(i);
  }
  return nullptr;
}

// Own flags come first, then own persistent ones, then the ancestors' from the nearest up, so the
// closest definition of a name wins.
Flag* Command::FindFlag(const std::string& name) {
  if (Flag* f = flags_.Lookup(name)) return f;
  if (Flag* f = persistent_.Lookup(name)) return f;
  for (Command* p = parent_; p; p = p->parent_)
    if (Flag* f = p->persistent_.Lookup(name)) return f;
  return nullptr;
}

Flag* Command::FindShortFlag(const std::string& letter) {
  if (Flag* f = flags_.LookupShort(letter)) return f;
  if (Flag* f = persistent_.LookupShort(letter)) return f;
  for (Command* p = parent_; p; p = p->parent_)
    if (Flag* f = p->persistent_.LookupShort(letter)) return f;
  return nullptr;
}

std::vector<Flag*> Command::LocalFlags() {
  std::vector<Flag*> out;
  for (auto& f : flags_.All()) out.push_back(f.get());
  for (auto& f : persistent_.All()) out.push_back(f.get());
  return out;
}

// A flag whose name this command defines itself is left out, as FindFlag would not reach it from
// here.
std::vector<Flag*> Command::InheritedFlags() {
  std::vector<Flag*> out;
  for (Command* p = parent_; p; p = p->parent_)
    for (auto& f : p->persistent_.All())
      if (!flags_.Lookup(f->name) && !persistent_.Lookup(f->name)) out.push_back(f.get());
  return out;
}

namespace {

// Walks the leading command words of argv (flags and their values may stand
// between them). Returns the command found and the words left for it.
Command* FindCommand(Command& root, const std::vector<std::string>& argv,
                     std::vector<std::string>& rest) {
  Command* cmd = &root;
  size_t i = 0;
  bool descending = true;
  for (; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    // Both cases end the walk, and the closing loop passes on what is left unchanged, "--"
    // included, so that ParseFlags can still split there.
    if (a == "--" || cmd->disableFlagParsing) break;
    if (a.size() > 1 && a[0] == '-') {
      rest.push_back(a);
      // Skip the value of a flag written "--name value" or "-x value".
      Flag* f = nullptr;
      if (a.rfind("--", 0) == 0 && a.find('=') == std::string::npos)
        f = cmd->FindFlag(a.substr(2));
      else if (a.size() == 2 && a[1] != '-')
        f = cmd->FindShortFlag(a.substr(1));
      // Keeping the value beside its flag stops it from being taken for a command word: after a
      // String flag "--module", the word "list" is a value, not a subcommand.
      if (f && f->type != FlagType::Bool && i + 1 < argv.size()) rest.push_back(argv[++i]);
      continue;
    }
    Command* child = descending ? cmd->FindChild(a) : nullptr;
    if (child) {
      cmd = child;
      continue;
    }
    // After the first word that names no subcommand, later plain words are arguments too, even if
    // one matches a subcommand's name.
    descending = false;
    rest.push_back(a);
  }
  for (; i < argv.size(); ++i) rest.push_back(argv[i]);
  return cmd;
}

std::string FlagDisplayName(const Flag& f) {
  return f.shorthand.empty() ? "--" + f.name : "-" + f.shorthand + ", --" + f.name;
}

std::optional<std::string> SetFlag(Flag& f, const std::string& value) {
  if (auto e = f.set(value))
    return "invalid argument " + Quote(value) + " for " + Quote(FlagDisplayName(f)) +
           " flag: " + *e;
  // Set only once the setter has accepted the value, so a rejected one does not count as given.
  f.changed = true;
  return std::nullopt;
}

// Parses flags and collects positional arguments.
std::optional<std::string> ParseFlags(Command& cmd, const std::vector<std::string>& words,
                                      std::vector<std::string>& args) {
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& a = words[i];
    if (a == "--") {
      args.insert(args.end(), words.begin() + i + 1, words.end());
      break;
    }
    if (a.size() > 2 && a.rfind("--", 0) == 0) {
      std::string body = a.substr(2);
      auto eq = body.find('=');
      // Without "=", eq is npos and substr takes the whole body.
      std::string name = body.substr(0, eq);
      Flag* f = cmd.FindFlag(name);
      if (!f) return "unknown flag: --" + name;
      std::string value;
      if (eq != std::string::npos) {
        value = body.substr(eq + 1);
      } else if (f->type == FlagType::Bool) {
        // A bool does not consume the next word: "--flag false" leaves "false" as an argument,
        // while "--flag=false" hands it to the setter.
        value = "true";
      } else if (i + 1 < words.size()) {
        value = words[++i];
      } else {
        return "flag needs an argument: --" + name;
      }
      if (auto e = SetFlag(*f, value)) return e;
      continue;
    }
    // A lone "-" is too short for this branch and is kept as an argument.
    if (a.size() > 1 && a[0] == '-' && a != "--") {
      std::string shorts = a.substr(1);
      // Bool letters can be run together, and the first letter that needs a value takes what
      // follows. With a bool v and a valued n, "-vn5", "-vn=5" and "-vn 5" all set v to true and n
      // to 5.
      for (size_t j = 0; j < shorts.size();) {
        // Steps by whole UTF-8 characters, so a letter of several bytes is looked up undivided.
        size_t len = Utf8Len(static_cast<unsigned char>(shorts[j]));
        std::string letter = shorts.substr(j, len);
        Flag* f = cmd.FindShortFlag(letter);
        if (!f) return "unknown shorthand flag: '" + letter + "' in -" + shorts;
        j += len;
        std::string value;
        if (j < shorts.size() && shorts[j] == '=') {
          value = shorts.substr(j + 1);
          j = shorts.size();
        } else if (f->type == FlagType::Bool) {
          value = "true";
        } else if (j < shorts.size()) {
          value = shorts.substr(j);
          j = shorts.size();
        } else if (i + 1 < words.size()) {
          value = words[++i];
        } else {
          return "flag needs an argument: '" + letter + "' in -" + shorts;
        }
        if (auto e = SetFlag(*f, value)) return e;
      }
      continue;
    }
    args.push_back(a);
  }
  return std::nullopt;
}

// Ignores ASCII case and accepts up to two edits or a prefix: "lst" would suggest a command
// "list", and "ex" would suggest "examine".
std::vector<std::string> Suggestions(Command& root, const std::string& typed) {
  std::vector<std::string> out;
  for (auto& c : root.Children()) {
    if (c->hidden) continue;
    std::string name = c->Name();
    if (Levenshtein(text::AsciiLower(typed), text::AsciiLower(name)) <= 2 ||
        text::AsciiLower(name).rfind(text::AsciiLower(typed), 0) == 0)
      out.push_back(name);
  }
  return out;
}

}  // namespace

// Flag setters do run here, so the flags' targets and changed marks are altered although no action
// runs.
std::pair<Command*, std::optional<std::string>> Command::Parse(
    const std::vector<std::string>& argv) {
  std::vector<std::string> rest;
  Command* cmd = FindCommand(*this, argv, rest);
  std::vector<std::string> args;
  if (cmd->disableFlagParsing) {
    args = rest;
  } else if (auto e = ParseFlags(*cmd, rest, args)) {
    return {cmd, e};
  }
  if (!cmd->run) return {cmd, "not a command: " + cmd->CommandPath()};
  if (cmd->args)
    if (auto e = cmd->args(args)) return {cmd, e};
  for (Flag* f : cmd->LocalFlags())
    if (f->required && !f->changed) return {cmd, "required flag \"" + f->name + "\" not set"};
  return {cmd, std::nullopt};
}

std::optional<std::string> Command::Execute(const std::vector<std::string>& argv, std::ostream& out,
                                            std::ostream& err) {
  // The help and completion handlers print through the root's helpOut_, so it must be set before
  // an action runs.
  helpOut_ = &out;
  std::vector<std::string> rest;
  Command* cmd = FindCommand(*this, argv, rest);
  // This must precede ParseFlags, which would reject --help as unknown. The letter h is left out
  // when a flag in reach already holds it, so "-h" keeps that flag's meaning.
  if (!cmd->flags_.Lookup("help"))
    cmd->flags_.Bool(&cmd->helpFlag_, "help", cmd->FindShortFlag("h") ? "" : "h", false,
                     "help for " + cmd->Name());
  if (!cmd->parent_ && !cmd->version.empty() && !cmd->flags_.Lookup("version"))
    cmd->flags_.Bool(&cmd->versionFlag_, "version", "v", false, "version for " + cmd->Name());
  const bool& help = cmd->helpFlag_;
  const bool& version = cmd->versionFlag_;

  auto report = [&](const std::string& msg) {
    err << "Error: " << msg << "\n" << cmd->UsageText() << "\n";
    return std::optional<std::string>(msg);
  };

  std::vector<std::string> args;
  if (cmd->disableFlagParsing) {
    args = rest;
  } else if (auto e = ParseFlags(*cmd, rest, args)) {
    return report(*e);
  }
  // Help is answered before the argument and required-flag checks, so it works on an incomplete
  // command line.
  if (help) {
    out << cmd->HelpText();
    return std::nullopt;
  }
  if (version) {
    out << cmd->versionText;
    return std::nullopt;
  }
  if (!cmd->run) {
    // Leftover words at the root are reported as an unknown command; a group below the root prints
    // its help instead.
    if (!cmd->parent_ && !args.empty()) {
      std::string msg = "unknown command " + Quote(args[0]) + " for " + Quote(CommandPath());
      auto sugg = Suggestions(*this, args[0]);
      if (!sugg.empty()) {
        msg += "\n\nDid you mean this?\n";
        for (auto& s : sugg) msg += "\t" + s + "\n";
      }
      err << "Error: " << msg << "\n"
          << "Run '" << CommandPath() << " --help' for usage.\n";
      return msg;
    }
    out << cmd->HelpText();
    return std::nullopt;
  }
  // The search starts at the command itself and stops at the first check set, so a nearer one
  // replaces an ancestor's rather than adding to it.
  for (Command* c = cmd; c; c = c->parent_) {
    if (c->persistentCheck) {
      c->persistentCheck(*cmd, args);
      break;
    }
  }
  if (cmd->args)
    if (auto e = cmd->args(args)) return report(*e);
  if (!cmd->skipPreRun) {
    for (Command* c = cmd; c; c = c->parent_) {
      if (c->persistentPreRun) {
        c->persistentPreRun(*cmd, args);
        break;
      }
    }
  }
  std::vector<std::string> missing;
  for (Flag* f : cmd->LocalFlags())
    if (f->required && !f->changed) missing.push_back(f->name);
  if (!missing.empty()) {
    std::string names;
    // Adds only the inner quotes; the message supplies the outer pair, so a and b come out as "a",
    // "b".
    for (size_t i = 0; i < missing.size(); ++i) names += (i ? "\", \"" : "") + missing[i];
    return report("required flag(s) \"" + names + "\" not set");
  }
  cmd->run(*cmd, args);
  return std::nullopt;
}

}  // namespace kelbar::cli
