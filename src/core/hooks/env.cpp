/*
 * Compares the variables a project declares in its JSON configuration with its `.env` and the
 * process environment, and turns the outcome into a report or a hook answer. The report and both
 * hook answers load the configuration first and stop early without one, so `.env` is read only for
 * a project that opted in. Both reads go through read_project_text, which tests for links out of
 * the project before it touches the reader. A value is judged first by is_configured_value and
 * then by the pattern of its kind, and a configured process value wins over `.env`. Apart from the
 * compiled kind patterns, nothing is kept between calls.
 */
#include "core/hooks/env.hpp"

#include "core/hooks/project_files.hpp"
#include "core/regex.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"

namespace vorn::hooks_env {

namespace {

constexpr std::string_view kNoConfigNote =
    "no project opt-in config; preflight is a no-op (see reference/local-env-preflight.md)";

constexpr std::string_view kDefaultShellMessage =
    "Repository-root .env defines local runtime variables (e.g. DATABASE_URL) but the current shell has not "
    "exported them. Before continuing, source the project .env from the repository root (e.g. set -a && . ./.env "
    "&& set +a) or use a project script that loads it. Report present/missing only; never print secret values.";

// Project-supplied shell patterns run under these limits; the program's own patterns keep
// PCRE2's defaults.
constexpr regex::Limits kShellPatternLimits{100000, 1000};

// The pointer leads into the map and is good only while that entry lives. nullptr keeps an absent
// name apart from one that is set to an empty value.
const std::string* lookup(const EnvMap& m, const std::string& name) {
  auto it = m.find(name);
  return it == m.end() ? nullptr : &it->second;
}

// The type test is needed because JSON numbers compare by value: 1.0 == 1 holds, yet a version
// written as 1.0 is refused here.
bool is_integer_one(const Json& v) { return v.is_number_integer() && v == 1; }

// One element of `variables`: an object, or an array of one to three elements.
std::optional<EnvVariableSpec> to_spec(const Json& v) {
  // Both accepted forms fill the same three pointers into `v`, so the type checks below are
  // written once. nullptr means that the member was not given.
  const Json* name = nullptr;
  const Json* kind = nullptr;
  const Json* exp = nullptr;
  if (v.is_object()) {
    auto n = v.find("name");
    if (n != v.end()) name = &*n;
    auto k = v.find("kind");
    if (k != v.end()) kind = &*k;
    auto e = v.find("exportToSessionEnv");
    if (e != v.end()) exp = &*e;
  } else if (v.is_array() && !v.empty() && v.size() <= 3) {
    // The array form goes by position: ["DB_URL", "postgres", true] is name, kind and export flag,
    // while ["DB_URL"] alone leaves the kind unset and the export off.
    name = &v[0];
    if (v.size() > 1) kind = &v[1];
    if (v.size() > 2) exp = &v[2];
  } else {
    return std::nullopt;
  }
  if (!name || !name->is_string()) return std::nullopt;
  // A null kind is let through and stays unset, like an absent one. The export flag has no such
  // leniency: null there rejects the whole element.
  if (kind && !kind->is_string() && !kind->is_null()) return std::nullopt;
  if (exp && !exp->is_boolean()) return std::nullopt;
  EnvVariableSpec spec;
  spec.name = name->get<std::string>();
  if (kind && kind->is_string()) spec.kind = kind->get<std::string>();
  spec.export_to_session_env = exp && exp->get<bool>();
  return spec;
}

// "string" has no entry in kind_pattern, so a variable without a kind is "present" with whatever
// configured value it has.
std::string kind_or_string(const std::optional<std::string>& kind) { return kind ? *kind : std::string("string"); }

// Built from a Presence, which has no field for the value, so the line cannot carry it. Example:
// "- PORT: malformed (source=.env; value redacted)".
std::string summary_line(const Presence& p) {
  return "- " + p.name + ": " + p.status + " (source=" + p.source + "; value redacted)";
}

// Keeps the key in the report with a null when the option is unset, so readers of the report find
// the same keys each time.
Json null_or(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

// The pattern of a validation kind; nullptr for a kind without one.
const regex::Regex* kind_pattern(std::string_view kind) {
  // Each compiled on first use: a run checks a handful of values.
  auto once = [](const char* pat) { return regex::Regex::must(pat, regex::kNoJit); };
  if (kind == "zenoh") {
    // At least one character must follow the slash: "tcp/host" matches, "tcp/" does not.
    static const regex::Regex re = once("^[A-Za-z][A-Za-z0-9+.-]*/.+");
    return &re;
  }
  if (kind == "bsc_ws" || kind == "binance_ws") {
    static const regex::Regex re = once("(?i)^wss?://.+");
    return &re;
  }
  if (kind == "postgres") {
    // Only the scheme is tested, in either case; what follows "://" is not looked at.
    static const regex::Regex re = once("(?i)^postgres(ql)?://");
    return &re;
  }
  if (kind == "binance_rest") {
    static const regex::Regex re = once("(?i)^https?://.+");
    return &re;
  }
  if (kind == "binance_symbols") {
    // Empty items and blanks do not match: "AAA,BBB" passes, while "AAA,,BBB", "AAA, BBB" and a
    // trailing comma are malformed.
    static const regex::Regex re = once("^[A-Za-z0-9]+(,[A-Za-z0-9]+)*$");
    return &re;
  }
  if (kind == "positive_int") {
    // The first digit must not be zero, so "0" and "007" are malformed. There is no upper bound on
    // the number of digits.
    static const regex::Regex re = once("^[1-9][0-9]*$");
    return &re;
  }
  return nullptr;
}

// Gives "missing", "present" or "malformed". The configured test trims but the pattern sees the
// value as it stands, so a process value of " 80" is set, yet malformed as a positive_int.
std::string validate_kind_ptr(std::string_view kind, const std::string* value) {
  if (!is_configured_value(value)) return "missing";
  const regex::Regex* re = kind_pattern(kind);
  if (!re) return "present";
  return re->is_match(*value) ? "present" : "malformed";
}

}  // namespace

// A root that is no object or a wrong version discards the whole configuration. Inside the two
// lists a bad element is dropped alone and the others still count, in their order.
std::optional<ProjectPreflightConfig> parse_project_config(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& doc = *parsed;
  auto ver = doc.find("version");
  if (ver == doc.end() || !is_integer_one(*ver)) return std::nullopt;
  ProjectPreflightConfig cfg;
  if (const std::string* s = string_member(doc, "sessionReminder")) cfg.session_reminder = *s;
  if (const std::string* s = string_member(doc, "companionPath")) cfg.companion_path = *s;
  if (const std::string* s = string_member(doc, "shellAgentMessage")) cfg.shell_agent_message = *s;
  auto pats = doc.find("shellPatterns");
  if (pats != doc.end() && pats->is_array())
    for (const auto& p : *pats)
      if (p.is_string()) cfg.shell_patterns.push_back(p.get<std::string>());
  auto vars = doc.find("variables");
  if (vars != doc.end() && vars->is_array())
    for (const auto& v : *vars)
      if (auto spec = to_spec(v)) cfg.variables.push_back(std::move(*spec));
  return cfg;
}

namespace {

// The text of the project file `rel`: nothing when it is not there or leads out of the
// project, the failed read as the error.
Result<std::optional<std::string>> read_project_text(const workspace::WorkspaceReader& ws, const fs::path& root,
                                                     std::string_view rel) {
  // Gives the same empty optional as a file that is not there, so callers cannot tell the two
  // apart. That is why preflight asks leads_outside itself before it loads.
  if (hooks_project_files::leads_outside(root, rel)) return std::optional<std::string>{};
  return workspace::read_text_or_failure(ws, root / rel, std::string(rel));
}

}  // namespace

Result<std::optional<ProjectPreflightConfig>> load_project_config(const workspace::WorkspaceReader& ws,
                                                                 const fs::path& root) {
  // Two layers come back: the Result carries a failed read, the optional inside it an absent file.
  // Text that does not parse ends as nullopt too, so callers treat a malformed configuration like
  // none.
  auto text = read_project_text(ws, root, kConfigRel);
  if (!text) return text.failure();
  if (!*text) return std::optional<ProjectPreflightConfig>{};
  return parse_project_config(**text);
}

// Splits each line at its first "=", so URL = "a=b" gives URL the value a=b. A name that comes
// twice keeps its last value. Escapes, variable references and trailing comments are not
// interpreted: PORT=1 # x gives "1 # x".
EnvMap parse_dotenv_text(std::string_view text) {
  EnvMap out;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view piece = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    // Without a further newline the position goes one past the end, which stops the loop. For
    // "A=1" the piece is the whole text, pos becomes 4, and 4 <= 3 fails.
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    std::string_view line = text::trim(piece);
    if (line.empty() || line.front() == '#') continue;
    size_t eq = line.find('=');
    // The line is already trimmed, so an "=" past the first place guarantees a name that is not
    // blank.
    if (eq == std::string_view::npos || eq == 0) continue;
    std::string_view name = text::trim(line.substr(0, eq));
    std::string_view value = text::trim(line.substr(eq + 1));
    // Only a matching pair of quotes is taken off. The length test keeps a lone quote from serving
    // as both ends, which would make size() - 2 wrap around. Blanks inside the quotes stay.
    if (value.size() >= 2 && value.front() == value.back() && (value.front() == '"' || value.front() == '\''))
      value = value.substr(1, value.size() - 2);
    out[std::string(name)] = std::string(value);
  }
  return out;
}

Result<EnvMap> parse_dotenv_file(const workspace::WorkspaceReader& ws, const fs::path& root) {
  auto text = read_project_text(ws, root, kDotenvRel);
  if (!text) return text.failure();
  if (!*text) return EnvMap{};
  return parse_dotenv_text(**text);
}

bool is_configured_value(const std::string* value) {
  if (!value) return false;
  // Judged on the trimmed view, so " <token> " is still a placeholder. "<>" is too short to be one
  // and "<a>b>" has an inner ">", so both count as set.
  std::string_view t = text::trim(*value);
  if (t.empty()) return false;
  // A placeholder: "<", at least one character that is not ">", then ">".
  bool placeholder = t.size() >= 3 && t.front() == '<' && t.back() == '>' &&
                     t.substr(1, t.size() - 2).find('>') == std::string_view::npos;
  return !placeholder;
}

bool is_configured_value(const std::optional<std::string>& value) {
  return is_configured_value(value ? &*value : nullptr);
}

// The first configured value decides, even if malformed: with PORT=abc in the process and PORT=80
// in `.env`, a positive_int is "malformed" from "process-env". A blank or placeholder process
// value does not count and lets `.env` be tried.
Presence resolve_variable_presence(const std::string& name, const std::optional<std::string>& kind,
                                   const EnvMap& dotenv, const EnvMap& process) {
  const std::string k = kind_or_string(kind);
  if (const std::string* pv = lookup(process, name); is_configured_value(pv))
    return {name, validate_kind_ptr(k, pv), "process-env"};
  if (const std::string* dv = lookup(dotenv, name); is_configured_value(dv))
    return {name, validate_kind_ptr(k, dv), ".env"};
  return {name, "missing", "missing"};
}

// Names come in the order of declaration. A process value of the wrong shape still counts as set
// and keeps the name out, and so does a malformed `.env` value, since sourcing it would not help.
std::vector<std::string> list_dotenv_only_missing_from_process(const ProjectPreflightConfig& config,
                                                               const EnvMap& dotenv, const EnvMap& process) {
  std::vector<std::string> out;
  for (const auto& v : config.variables) {
    if (is_configured_value(lookup(process, v.name))) continue;
    const std::string* dv = lookup(dotenv, v.name);
    if (!is_configured_value(dv)) continue;
    if (validate_kind_ptr(kind_or_string(v.kind), dv) == "present") out.push_back(v.name);
  }
  return out;
}

Result<Json> preflight(const workspace::WorkspaceReader& ws, const fs::path& root, const EnvMap& process) {
  Json out = Json::object();
  out["report"] = "local-env-preflight";
  out["mode"] = "read-only";
  // A file that links out of the project is reported as missing, with why.
  Json missing = Json::array();
  // Tests and records in one step; true tells the caller to skip the read. It must run before the
  // load, which would turn the same link into a plain nullopt without a reason.
  auto outside = [&](std::string_view rel) {
    if (!hooks_project_files::leads_outside(root, rel)) return false;
    Json m = Json::object();
    m["path"] = rel;
    m["reason"] = "outside-project";
    missing.push_back(std::move(m));
    return true;
  };
  std::optional<ProjectPreflightConfig> cfg;
  if (!outside(kConfigRel)) {
    auto loaded = load_project_config(ws, root);
    if (!loaded) return loaded.failure();
    cfg = std::move(*loaded);
  }
  // Reached for an absent, an unusable and an outside configuration alike; only `missingFiles`
  // sets the last one apart.
  if (!cfg) {
    out["configPresent"] = false;
    out["configPath"] = kConfigRel;
    out["note"] = kNoConfigNote;
    if (!missing.empty()) out["missingFiles"] = std::move(missing);
    return out;
  }
  EnvMap dotenv;
  // An outside `.env` leaves the map empty, and the variables are then judged on the process
  // environment alone.
  if (!outside(kDotenvRel)) {
    auto parsed = parse_dotenv_file(ws, root);
    if (!parsed) return parsed.failure();
    dotenv = std::move(*parsed);
  }
  Json vars = Json::array();
  Json lines = Json::array();
  for (const auto& v : cfg->variables) {
    // The row and the summary line are made from this one Presence, so they cannot disagree.
    Presence p = resolve_variable_presence(v.name, v.kind, dotenv, process);
    Json row = Json::object();
    row["name"] = v.name;
    row["status"] = p.status;
    row["source"] = p.source;
    row["kind"] = kind_or_string(v.kind);
    row["exportToSessionEnv"] = v.export_to_session_env;
    vars.push_back(std::move(row));
    lines.push_back(summary_line(p));
  }
  out["configPresent"] = true;
  out["configPath"] = kConfigRel;
  out["sessionReminder"] = null_or(cfg->session_reminder);
  out["companionPath"] = null_or(cfg->companion_path);
  out["shellPatterns"] = cfg->shell_patterns;
  out["variables"] = std::move(vars);
  out["summaryLines"] = std::move(lines);
  if (!missing.empty()) out["missingFiles"] = std::move(missing);
  return out;
}

Json build_session_start_output(const workspace::WorkspaceReader& ws, const fs::path& root, const EnvMap& process) {
  Json out = Json::object();
  // A file that could not be read is told as the context, never taken for no configuration
  // or an empty `.env`: nothing is judged or exported from it.
  auto told = [&](const Error& e) {
    // Both uses come before another key is set, so the answer then holds this message and nothing
    // else.
    out["additional_context"] = secrets::mask_text(e.message);
    return out;
  };
  auto loaded = load_project_config(ws, root);
  if (!loaded) return told(loaded.failure());
  const std::optional<ProjectPreflightConfig>& cfg = *loaded;
  // Returns the empty object before `.env` is read, so a project without configuration never gets
  // a `.env` read error.
  if (!cfg) return out;
  auto parsed = parse_dotenv_file(ws, root);
  if (!parsed) return told(parsed.failure());
  const EnvMap& dotenv = *parsed;
  std::vector<std::string> ctx;
  if (cfg->session_reminder) {
    std::string_view r = text::trim(*cfg->session_reminder);
    if (!r.empty()) ctx.emplace_back(r);
  }
  if (!cfg->variables.empty()) {
    ctx.emplace_back("VORN local-env preflight (presence-only):");
    for (const auto& v : cfg->variables) ctx.push_back(summary_line(resolve_variable_presence(v.name, v.kind, dotenv, process)));
  }
  if (cfg->companion_path) ctx.push_back("Project companion: " + *cfg->companion_path);
  // Masked as one joined text, because the reminder and the companion path are free text from the
  // configuration.
  if (!ctx.empty()) out["additional_context"] = secrets::mask_text(text::join(ctx, "\n"));

  Json env = Json::object();
  for (const auto& v : cfg->variables) {
    // A name declared twice is exported once, by the first entry that passes the tests below. The
    // value is the same for both; only their kinds can differ.
    if (!v.export_to_session_env || env.contains(v.name)) continue;
    const std::string* dv = lookup(dotenv, v.name);
    if (!is_configured_value(dv)) continue;
    if (validate_kind_ptr(kind_or_string(v.kind), dv) != "present") continue;
    // A configured process value is never replaced, not even a malformed one.
    if (is_configured_value(lookup(process, v.name))) continue;
    env[v.name] = *dv;
  }
  if (!env.empty()) out["env"] = std::move(env);
  return out;
}

bool command_matches_shell_patterns(const std::vector<std::string>& patterns, std::string_view command) {
  // An empty command matches nothing, even under a pattern such as ".*".
  if (patterns.empty() || command.empty()) return false;
  for (const auto& p : patterns) {
    // Interpreted, so the depth limit holds; each pattern is used once per process. A
    // runaway pattern of the project's that meets its limit is taken for one that does not
    // match: the reminder is only advice, and the command is allowed either way.
    auto re = regex::Regex::compile(p, regex::kNoJit, kShellPatternLimits);
    // A pattern that does not compile is passed over, so one bad entry does not switch off those
    // after it.
    if (re && re->test(command) == regex::Verdict::Match) return true;
  }
  return false;
}

Json build_before_shell_output(const workspace::WorkspaceReader& ws, const fs::path& root, std::string_view command,
                               const EnvMap& process) {
  Json out = Json::object();
  // Set before anything can return, so each way out of the function carries it.
  out["permission"] = "allow";
  // A file that could not be read is told to the agent; the command is allowed, as always.
  auto told = [&](const Error& e) {
    out["agent_message"] = secrets::mask_text(e.message);
    return out;
  };
  auto loaded = load_project_config(ws, root);
  if (!loaded) return told(loaded.failure());
  const std::optional<ProjectPreflightConfig>& cfg = *loaded;
  if (!cfg) return out;
  // Comes before the `.env` read: a command that matches no pattern costs no second read and
  // cannot bring up its error.
  if (!command_matches_shell_patterns(cfg->shell_patterns, command)) return out;
  auto parsed = parse_dotenv_file(ws, root);
  if (!parsed) return told(parsed.failure());
  const EnvMap& dotenv = *parsed;
  auto names = list_dotenv_only_missing_from_process(*cfg, dotenv, process);
  if (names.empty()) return out;
  // The default stands in only when the configuration has no message of its own. The names of the
  // variables, not their values, are appended below.
  std::string base(text::trim(cfg->shell_agent_message ? std::string_view(*cfg->shell_agent_message)
                                                       : kDefaultShellMessage));
  out["agent_message"] = secrets::mask_text(base + "\n\nUnexported in shell (present in .env): " + text::join(names, ", ") + ".");
  return out;
}

}  // namespace vorn::hooks_env
