// The grammar engine: reads the words of a command line against a command tree, fills
// defaults, checks kinds, and produces help and usage-error texts.
#include "cli/grammar.hpp"

#include <algorithm>
#include <cstring>

#include "core/secrets.hpp"
#include "core/text.hpp"

namespace vorn::cli::grammar {

namespace {

// Parsing runs in two stages that share one path of command words: parse descends through the
// groups, one subcommand word per level, then reads the leaf's options and positionals into Args.
// Family tables are built by find_sub on entry and owned by whoever walks them, because the node
// pointers reach into them. Help, version and usage errors all come back as a Parsed with the
// Print action; nothing here writes output or exits. Defaults are filled last, after conflicts and
// required options have been settled on what was typed.
constexpr const char* kJsonHelp = "Emit machine-readable JSON";
constexpr const char* kHelpSubHelp = "Print this message or the help of the given subcommand(s)";

// A lone "-" is not an option word, so it can be a value or a positional; "-5" and "--" are.
bool is_option_word(std::string_view w) { return w.size() > 1 && w[0] == '-'; }

std::string command_line(const std::vector<std::string>& path) {
  std::string s = "vorn";
  for (const auto& p : path) {
    s += ' ';
    s += p;
  }
  return s;
}

// Compares text, not pointers. A command that declares its own "json" option thereby replaces the
// global row in its help.
bool has_own_option(const Cmd& node, std::string_view name) {
  for (const auto& o : node.opts)
    if (name == o.name) return true;
  return false;
}

std::string opt_display(const Opt& o) {
  std::string s = std::string("--") + o.name;
  if (o.kind != Kind::Flag) {
    s += " <";
    s += o.value_name;
    s += '>';
  }
  return s;
}

// A group stops at <COMMAND>; a leaf spells out what must be given, as in "Usage: vorn hir-qap
// project [OPTIONS] --to <TARGET>".
std::string usage_line(const Cmd& node, const std::vector<std::string>& path) {
  std::string s = "Usage: " + command_line(path) + " [OPTIONS]";
  if (node.is_group()) {
    s += " <COMMAND>";
    return s;
  }
  for (const auto& o : node.opts)
    if (o.required) s += " " + opt_display(o);
  for (const auto& p : node.positionals) {
    s += p.required ? " <" : " [";
    s += p.value_name;
    s += p.required ? ">" : "]";
  }
  return s;
}

struct Row {
  std::string left;
  std::string right;
};

// The widest left cell, counted in bytes, sets the column: with cells of 5 and 9 bytes the shorter
// gets 9 - 5 + 2 = 6 spaces. A row without a right cell gets no trailing padding.
void append_rows(std::string& out, const std::vector<Row>& rows) {
  size_t width = 0;
  for (const auto& r : rows) width = std::max(width, r.left.size());
  for (const auto& r : rows) {
    out += "  ";
    out += r.left;
    if (!r.right.empty()) {
      out.append(width - r.left.size() + 2, ' ');
      out += r.right;
    }
    out += '\n';
  }
}

// An empty path means the root, which alone gets the title and the version row. Subcommands are
// listed from the parent's table without building them, so a lazy family shows only the texts its
// placeholder holds.
std::string build_help(const Cmd& node, const std::vector<std::string>& path) {
  std::string out;
  if (path.empty()) out += "VORN CLI\n\n";
  else if (node.about) out += std::string(node.about) + "\n\n";
  out += usage_line(node, path);
  out += "\n";
  if (node.is_group()) {
    out += "\nCommands:\n";
    std::vector<Row> rows;
    for (const auto& s : node.subs) rows.push_back({s.name, s.about ? s.about : ""});
    rows.push_back({"help", kHelpSubHelp});
    append_rows(out, rows);
  }
  if (!node.positionals.empty()) {
    out += "\nArguments:\n";
    std::vector<Row> rows;
    for (const auto& p : node.positionals)
      rows.push_back({std::string("<") + p.value_name + ">", p.help_text ? p.help_text : ""});
    append_rows(out, rows);
  }
  out += "\nOptions:\n";
  std::vector<Row> rows;
  for (const auto& o : node.opts) {
    std::string right = o.help_text ? o.help_text : "";
    // An empty default is still a default, but it is left out of the help.
    if (o.default_value && *o.default_value) {
      if (!right.empty()) right += ' ';
      right += std::string("[default: ") + o.default_value + "]";
    }
    // Four spaces stand where "-h, " would, so the long names line up.
    rows.push_back({"    " + opt_display(o), right});
  }
  if (!has_own_option(node, "json")) rows.push_back({"    --json", kJsonHelp});
  rows.push_back({"-h, --help", "Print help"});
  if (path.empty()) rows.push_back({"-V, --version", "Print version"});
  append_rows(out, rows);
  return out;
}

// The status picks the stream: 0 fills the text for stdout, anything else the text for stderr.
Parsed print(int status, std::string text) {
  Parsed o;
  o.action = Parsed::Action::Print;
  o.status = status;
  if (status == 0) o.out = std::move(text);
  else o.err = std::move(text);
  return o;
}

// A value as a usage error quotes it (" 'v'"), or nothing when the secret recogniser
// flags it.
std::string quoted_value(const std::string& v) { return secrets::contains_secret(v) ? "" : " '" + v + "'"; }

Parsed usage_error(const Cmd& node, const std::vector<std::string>& path, const std::string& msg) {
  std::string text = "error: " + msg + "\n\n" + usage_line(node, path) +
                     "\n\nFor more information, try '--help'.\n";
  return print(2, std::move(text));
}

// A subcommand of `node` by name, with its table built when it is a lazily built family.
bool find_sub(const Cmd& node, std::string_view name, Cmd& built, const Cmd*& found) {
  // A lazy entry has no subs of its own and would pass for a leaf, so it must be built before the
  // caller looks at is_group(). The result points either into `built` or into the parent's table,
  // and both must outlive its use.
  for (const auto& s : node.subs) {
    if (name != s.name) continue;
    if (s.build) {
      built = s.build();
      found = &built;
    } else {
      found = &s;
    }
    return true;
  }
  return false;
}

// Overflow is tested before the multiplication, which would otherwise wrap. With n =
// 1844674407370955161, a next digit 5 gives exactly UINT64_MAX and passes, while 6 lowers the
// limit to 1844674407370955160 and is refused. An empty text and a bare "+" fail too.
bool valid_u64(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return false;
    n = n * 10 + d;
  }
  return true;
}

// `help [COMMAND]...` below `node`: the help of the named command on stdout.
Parsed help_subcommand(const Cmd& node, std::vector<std::string> path, const std::vector<std::string>& words,
                        size_t i) {
  // Each level's built table must outlive the walk below it.
  std::vector<Cmd> keep;
  // At most one table is added per word, so this reservation keeps the vector from reallocating,
  // which would leave `cur` dangling.
  keep.reserve(words.size());
  const Cmd* cur = &node;
  for (; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--json") continue;
    if (!cur->is_group()) return usage_error(*cur, path, "unexpected argument '" + w + "' found");
    keep.emplace_back();
    const Cmd* next = nullptr;
    if (!find_sub(*cur, w, keep.back(), next))
      return usage_error(*cur, path, "unrecognized subcommand '" + w + "'");
    cur = next;
    path.push_back(w);
  }
  return print(0, build_help(*cur, path));
}

}  // namespace

// Built once, on the first call. Each entry is a placeholder: its name is what the typed word is
// matched against, and its function supplies the real table.
const Cmd& root() {
  static const Cmd r{
      "vorn",
      "VORN CLI",
      {},
      {},
      {
          Cmd{"route", nullptr, {}, {}, {}, route_grammar},
          Cmd{"skill", nullptr, {}, {}, {}, skill_grammar},
          Cmd{"bootstrap", nullptr, {}, {}, {}, bootstrap_grammar},
          Cmd{"boundary", nullptr, {}, {}, {}, boundary_grammar},
          Cmd{"validation", nullptr, {}, {}, {}, validation_grammar},
          Cmd{"docs", nullptr, {}, {}, {}, docs_grammar},
          Cmd{"feedback", nullptr, {}, {}, {}, feedback_grammar},
          Cmd{"env", nullptr, {}, {}, {}, env_grammar},
          Cmd{"friction", nullptr, {}, {}, {}, friction_grammar},
          Cmd{"terminology", nullptr, {}, {}, {}, terminology_grammar},
          Cmd{"hook", nullptr, {}, {}, {}, hook_grammar},
          Cmd{"workflow", nullptr, {}, {}, {}, workflow_grammar},
          Cmd{"research", nullptr, {}, {}, {}, research_grammar},
          Cmd{"hir-qap", nullptr, {}, {}, {}, hir_qap_grammar},
          Cmd{"intake", nullptr, {}, {}, {}, intake_grammar},
          Cmd{"setup", nullptr, {}, {}, {}, setup_grammar},
          Cmd{"remove", nullptr, {}, {}, {}, remove_grammar},
          Cmd{"doctor", nullptr, {}, {}, {}, doctor_grammar},
          Cmd{"configure", nullptr, {}, {}, {}, configure_grammar},
      },
  };
  return r;
}

// The path starts out empty, so `node` should be the root for the usage line to be right. An
// unknown word in `path` yields the usage-error text instead.
std::string help_text(const Cmd& node, const std::vector<std::string>& path) {
  Parsed o = help_subcommand(node, {}, path, 0);
  return o.status == 0 ? o.out : o.err;
}

Parsed parse(const Cmd& root_cmd, int argc, const char* const* argv) {
  std::vector<std::string> words;
  words.reserve(argc > 1 ? static_cast<size_t>(argc - 1) : 0);
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
  return parse(root_cmd, words);
}

Parsed parse(const Cmd& root_cmd, const std::vector<std::string>& words) {
  Parsed res;
  Args& args = res.args;
  std::vector<std::string> path;
  Cmd built[3];  // a built family table and the levels below it stay alive here
  int depth = 0;
  const Cmd* node = &root_cmd;
  size_t i = 0;

  // Group levels: the global flag, help, version, then a subcommand name.
  while (node->is_group()) {
    // Words that end at a group are an incomplete command: its help goes to stderr with status 2,
    // unlike a requested --help.
    if (i >= words.size()) return print(2, build_help(*node, path));
    const std::string& w = words[i];
    if (w == "--json") {
      args.json = true;
      ++i;
      continue;
    }
    if (w == "-h" || w == "--help") return print(0, build_help(*node, path));
    if (path.empty() && (w == "-V" || w == "--version")) return print(0, std::string("vorn ") + kVersion + "\n");
    if (is_option_word(w)) {
      std::string shown = w.substr(0, w.find('='));
      if (shown == "--json") return usage_error(*node, path, "unexpected value for '--json'; the flag takes none");
      return usage_error(*node, path, "unexpected argument '" + shown + "' found");
    }
    if (w == "help") return help_subcommand(*node, path, words, i + 1);
    const Cmd* next = nullptr;
    Cmd& slot = built[std::min(depth, 2)];
    if (!find_sub(*node, w, slot, next)) return usage_error(*node, path, "unrecognized subcommand '" + w + "'");
    // Only a lazily built table uses up a slot. An inline subcommand lives inside its parent's
    // table, which must therefore not be overwritten by the next build.
    if (next == &slot) ++depth;
    node = next;
    path.push_back(w);
    ++i;
  }

  const Cmd& leaf = *node;
  args.command = path;
  size_t next_positional = 0;
  bool only_positionals = false;
  std::vector<const Opt*> given_in_order;

  // Checks one value and stores it only if all tests pass; a returned Parsed is the error to hand
  // back. The token test comes before the tests that quote the value, so a refused token is not
  // repeated in their messages.
  auto store = [&](const Opt& o, std::string value) -> std::optional<Parsed> {
    auto& slot = args.values[o.name];
    if (!slot.empty() && o.kind != Kind::Repeat)
      return usage_error(leaf, path, "the argument '" + opt_display(o) + "' cannot be used multiple times");
    if (o.names && secrets::contains_secret(value))
      return usage_error(leaf, path, "invalid value for '" + opt_display(o) + "': looks like a token, not " + o.names);
    if (o.kind == Kind::U64 && !valid_u64(value))
      return usage_error(leaf, path,
                         "invalid value" + quoted_value(value) + " for '" + opt_display(o) + "': expected an unsigned integer");
    if (o.kind == Kind::Path && value.empty())
      return usage_error(leaf, path, "a value is required for '" + opt_display(o) + "' but none was supplied");
    if ((o.kind == Kind::Text || o.kind == Kind::Repeat) && !text::is_valid_utf8(value))
      return usage_error(leaf, path, "invalid UTF-8 was detected in the value of '" + opt_display(o) + "'");
    if (o.accepts && !o.accepts(value))
      return usage_error(leaf, path,
                         "invalid value" + quoted_value(value) + " for '" + opt_display(o) + "': expected " + o.expects);
    if (o.group) {
      // Only options actually typed are compared, so a default never conflicts. An option does not
      // exclude itself, which lets a Repeat option in a group occur again.
      for (const Opt* g : given_in_order)
        if (g->group && std::strcmp(g->group, o.group) == 0 && g != &o)
          return usage_error(leaf, path,
                             "the argument '" + opt_display(o) + "' cannot be used with '" + opt_display(*g) + "'");
    }
    given_in_order.push_back(&o);
    slot.push_back(std::move(value));
    return std::nullopt;
  };

  for (; i < words.size(); ++i) {
    const std::string& w = words[i];
    // Only the first "--" is swallowed; after it even "--json" or another "--" is a positional.
    if (!only_positionals && w == "--") {
      only_positionals = true;
      continue;
    }
    // Words are read left to right: an error before --help wins, while required options not yet
    // given do not matter.
    if (!only_positionals && (w == "-h" || w == "--help")) return print(0, build_help(leaf, path));
    if (!only_positionals && w.size() > 2 && w[0] == '-' && w[1] == '-') {
      // The first "=" splits the word, so "--to=a=b" has its "=" at 4 and gives the name "to" and
      // the value "a=b".
      size_t eq = w.find('=');
      std::string name = w.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      const Opt* opt = nullptr;
      for (const auto& o : leaf.opts)
        if (name == o.name) opt = &o;
      if (!opt) {
        if (name == "json") {
          if (eq != std::string::npos)
            return usage_error(leaf, path, "unexpected value for '--json'; the flag takes none");
          args.json = true;
          continue;
        }
        return usage_error(leaf, path, "unexpected argument '--" + name + "' found");
      }
      if (opt->kind == Kind::Flag) {
        if (eq != std::string::npos)
          return usage_error(leaf, path,
                             "unexpected value '" + w.substr(eq + 1) + "' for '--" + name + "'; the flag takes none");
        if (auto e = store(*opt, "true")) return *e;
        continue;
      }
      std::string value;
      if (eq != std::string::npos) {
        value = w.substr(eq + 1);
      } else {
        // A value that starts with "-" has to be attached: "--to -x" is refused, "--to=-x" is
        // taken.
        if (i + 1 >= words.size() || is_option_word(words[i + 1]))
          return usage_error(leaf, path, "a value is required for '" + opt_display(*opt) + "' but none was supplied");
        value = words[++i];
      }
      if (auto e = store(*opt, std::move(value))) return *e;
      continue;
    }
    if (!only_positionals && is_option_word(w))
      return usage_error(leaf, path, "unexpected argument '" + w + "' found");
    if (next_positional >= leaf.positionals.size())
      return usage_error(leaf, path, "unexpected argument '" + w + "' found");
    if (!text::is_valid_utf8(w)) return usage_error(leaf, path, "invalid UTF-8 was detected in one or more arguments");
    const Positional& p = leaf.positionals[next_positional++];
    args.positionals.push_back(w);
    args.values[p.name].push_back(w);
  }

  std::string missing;
  // This runs before defaults are filled, so a required option must be typed even if it has a
  // default. The lookup may create empty entries, which are removed below.
  for (const auto& o : leaf.opts)
    if (o.required && args.values[o.name].empty()) missing += "  " + opt_display(o) + "\n";
  for (size_t p = next_positional; p < leaf.positionals.size(); ++p)
    if (leaf.positionals[p].required) missing += std::string("  <") + leaf.positionals[p].value_name + ">\n";
  if (!missing.empty()) {
    missing.pop_back();
    return usage_error(leaf, path, "the following required arguments were not provided:\n" + missing);
  }
  // Defaults skip the checks in `store`. A root is recorded only when it has a value, typed or
  // default, and in table order, which is the order the entry checks them in.
  for (const auto& o : leaf.opts) {
    auto& slot = args.values[o.name];
    if (slot.empty() && o.default_value) slot.emplace_back(o.default_value);
    if (slot.empty()) args.values.erase(o.name);
    else if (o.root) args.roots.emplace_back(o.name);
  }
  // No key is left with an empty list, so a key's presence means that it has a value.
  for (auto it = args.values.begin(); it != args.values.end();) {
    if (it->second.empty()) it = args.values.erase(it);
    else ++it;
  }
  return res;
}

}  // namespace vorn::cli::grammar
