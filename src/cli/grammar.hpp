#pragma once
// The command-line grammar: a tree of commands, each with long options (and, for `hook`,
// one positional), written as data tables. `parse` reads argv against the tree and yields
// either the parsed `Args` of one leaf command or what to print and the exit status.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/cli.hpp"

namespace vorn::cli::grammar {

enum class Kind : unsigned char {
  Text,    // one value, valid UTF-8, may be empty
  Path,    // one value, must not be empty
  U64,     // one value: decimal digits with an optional leading "+", fits 64 bits
  Flag,    // no value; stored as "true" when given
  Repeat,  // text, each occurrence adds one value
};

struct Opt {
  const char* name = "";        // long name without "--"
  const char* value_name = "";  // shown as <VALUE_NAME> in help
  Kind kind = Kind::Text;
  const char* default_value = nullptr;  // nullptr: no default ("" is the empty default)
  bool required = false;
  const char* help_text = nullptr;
  const char* group = nullptr;  // members of one group exclude each other
  // A further test of a Text value, and what it expects, for the usage error of a value
  // it refuses ("invalid value '{v}' for '{opt}': expected {expects}").
  bool (*accepts)(std::string_view) = nullptr;
  const char* expects = nullptr;
  // What a value names ("a variable name"), when a value the secret recogniser flags is
  // refused ("invalid value for '{opt}': looks like a token, not {names}"), unquoted.
  const char* names = nullptr;
  // The value names a directory the command works in (a project or plugin root): the
  // entry refuses the command with "root not found: {value}" before its handler runs
  // when no directory stands there, so that a mistyped root is never taken for an empty
  // project that passes its checks or gets created.
  bool root = false;

  constexpr Opt def(const char* v) const { Opt o = *this; o.default_value = v; return o; }
  constexpr Opt req() const { Opt o = *this; o.required = true; return o; }
  constexpr Opt help(const char* h) const { Opt o = *this; o.help_text = h; return o; }
  constexpr Opt in_group(const char* g) const { Opt o = *this; o.group = g; return o; }
  constexpr Opt only(bool (*test)(std::string_view), const char* what) const {
    Opt o = *this; o.accepts = test; o.expects = what; return o;
  }
  constexpr Opt not_token(const char* what) const { Opt o = *this; o.names = what; return o; }
};

constexpr Opt text(const char* name, const char* value_name) { return Opt{name, value_name, Kind::Text}; }
constexpr Opt path(const char* name, const char* value_name) { return Opt{name, value_name, Kind::Path}; }
constexpr Opt u64(const char* name, const char* value_name) { return Opt{name, value_name, Kind::U64}; }
constexpr Opt repeat(const char* name, const char* value_name) { return Opt{name, value_name, Kind::Repeat}; }
constexpr Opt flag(const char* name) { return Opt{name, "", Kind::Flag}; }
// A path option that names a root directory (see Opt::root).
constexpr Opt root_dir(const char* name, const char* value_name) {
  Opt o = path(name, value_name);
  o.root = true;
  return o;
}
// The `--root <ROOT>` option with default "." that most commands carry.
constexpr Opt root_dot() { return root_dir("root", "ROOT").def("."); }

struct Positional {
  const char* name = "";        // the key under which Args stores it
  const char* value_name = "";  // shown as <VALUE_NAME>
  bool required = true;
  const char* help_text = nullptr;
};

struct Cmd {
  const char* name = "";
  const char* about = nullptr;
  std::vector<Opt> opts;
  std::vector<Positional> positionals;
  std::vector<Cmd> subs;  // non-empty: a subcommand is required
  // A family's table is built only when the command line enters it.
  Cmd (*build)() = nullptr;

  Cmd() = default;
  Cmd(const char* name_, const char* about_, std::vector<Opt> opts_ = {}, std::vector<Positional> positionals_ = {},
      std::vector<Cmd> subs_ = {}, Cmd (*build_)() = nullptr)
      : name(name_),
        about(about_),
        opts(std::move(opts_)),
        positionals(std::move(positionals_)),
        subs(std::move(subs_)),
        build(build_) {}

  bool is_group() const { return !subs.empty(); }
};

// A parsed command line: what the entry does with it (run the leaf command on its Args, or
// print and exit with the status).
struct Parsed {
  enum class Action { Run, Print };
  Action action = Action::Run;
  int status = 0;          // for Print: 0 (help, version) or 2 (usage error)
  std::string out;         // for Print: text for stdout
  std::string err;         // for Print: text for stderr
  Args args;               // for Run
};

// The root of the grammar: "vorn", its version, the global --json and the 19 commands.
const Cmd& root();
inline constexpr const char* kVersion = "0.1.22";

Parsed parse(const Cmd& root, int argc, const char* const* argv);
Parsed parse(const Cmd& root, const std::vector<std::string>& words);  // words after the program name

// The help text of the command reached by `path` (e.g. {"route", "resolve"}).
std::string help_text(const Cmd& node, const std::vector<std::string>& path);

// The family tables, one per command family (grammar_<family>.cpp).
Cmd route_grammar();
Cmd skill_grammar();
Cmd bootstrap_grammar();
Cmd boundary_grammar();
Cmd validation_grammar();
Cmd docs_grammar();
Cmd feedback_grammar();
Cmd env_grammar();
Cmd friction_grammar();
Cmd terminology_grammar();
Cmd hook_grammar();
Cmd workflow_grammar();
Cmd research_grammar();
Cmd hir_qap_grammar();
Cmd intake_grammar();
Cmd setup_grammar();
Cmd remove_grammar();
Cmd doctor_grammar();
Cmd configure_grammar();

}  // namespace vorn::cli::grammar
