#include "core/hooks/hooks.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "core/beneath.hpp"
#include "core/hooks/friction.hpp"
#include "core/in_place.hpp"
#include "core/regex.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"

namespace vorn::hooks {

namespace {

constexpr std::array<std::string_view, 6> kEventNames = {"beforeMCPExecution", "afterMCPExecution", "beforeReadFile",
                                                         "postToolUse",        "sessionStart",      "beforeShellExecution"};

constexpr std::string_view kReadAdvice =
    "VORN workflow JSON: prefer graph-first read path — MCP `vorn.workflow.graph` → `getMeta` → `getSection` "
    "(CLI: `vorn workflow graph|get|get-section`). Avoid batch Read of docs/.vorn trees without graph context.";

constexpr std::string_view kRenameAdvisory =
    "VORN advisory: avoid mv/rename of docs/.vorn Tier-1 JSON; use status fields + `vorn workflow promote --apply` "
    "or `vorn workflow ledger --incremental --apply` (layout v3, no physical Archive).";

constexpr std::array<std::string_view, 6> kAutoAdvanceSkills = {"design",    "review",    "promote",
                                                                "discourse", "implement", "orchestration"};

const std::string kAllowAnswer = R"({"permission":"allow"})";
const std::string kEmptyAnswer = "{}";

const Json* member(const Json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

bool truthy(const Json* v) {
  if (!v || v->is_null()) return false;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number_unsigned()) return v->get<uint64_t>() != 0;
  if (v->is_number_integer()) return v->get<int64_t>() != 0;
  if (v->is_number_float()) return v->get<double>() != 0.0;
  if (v->is_string()) return !v->get_ref<const std::string&>().empty();
  return true;  // arrays and objects, even empty
}

Json observation(const char* source, const char* type_key, std::string fingerprint, std::string signal) {
  Json line = Json::object();
  line["schemaVersion"] = 1;
  line["kind"] = "observe";
  line["source"] = source;
  line["typeKey"] = type_key;
  line["fingerprint"] = std::move(fingerprint);
  line["summary"] = "";
  line["observedSignal"] = std::move(signal);
  return line;
}

// The slug of a text of the host's (a tool name), with whatever the recogniser flags in it
// masked first, and again should the slug itself read as a secret: no field of an inbox
// line ever holds one.
std::string masked_slug(std::string_view text, size_t max_chars) {
  std::string slug = sanitize_part(secrets::mask_text(text), max_chars);
  return secrets::contains_secret(slug) ? sanitize_part(secrets::mask_text(slug), max_chars) : slug;
}

std::string replace_backslashes(std::string s) {
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

}  // namespace

std::optional<HookEvent> HookEvent::parse(std::string_view name) {
  for (size_t i = 0; i < kEventNames.size(); ++i)
    if (kEventNames[i] == name) return HookEvent{static_cast<Value>(i)};
  return std::nullopt;
}

std::vector<std::string> HookEvent::all() { return {kEventNames.begin(), kEventNames.end()}; }

Json parse_stdin(std::string_view text) {
  std::string_view t = text::trim(text);
  if (t.empty()) return Json::object();
  auto v = parse_json(t);
  return v ? std::move(*v) : Json::object();
}

std::string tool_name(const Json& payload) {
  for (const char* key : {"tool_name", "toolName", "name"}) {
    const Json* m = member(payload, key);
    if (m && m->is_string() && !m->get_ref<const std::string&>().empty()) return m->get<std::string>();
  }
  return "unknown";
}

bool is_tier1_workflow_json(std::string_view path) {
  // Used at most once per hook process: interpreting is cheaper than JIT set-up.
  static const regex::Regex re =
      regex::Regex::must(R"(docs/\.vorn/(?:draft|steps)/(?:F|S)-VORN-\d{4}[^/]*\.json$)", regex::kNoJit);
  return re.is_match(path);
}

bool is_workflow_json_mv_command(std::string_view command) {
  static const regex::Regex re =
      regex::Regex::must(R"((?i)\b(mv|git\s+mv|rename)\b.*docs/\.vorn/(?:draft|steps)/.*\.json)", regex::kNoJit);
  return re.is_match(command);
}

std::string dispatch(HookEvent event, std::string_view stdin_text, const HookContext& ctx) {
  static const workspace::LocalFs local_fs;
  const workspace::WorkspaceReader& ws = ctx.workspace ? *ctx.workspace : local_fs;
  switch (event.value) {
    case HookEvent::SessionStart:
      return dump_compact(hooks_env::build_session_start_output(ws, ctx.project_root, ctx.env)) + "\n";
    case HookEvent::BeforeShellExecution: {
      Json payload = parse_stdin(stdin_text);
      std::string command = string_member_or(payload, "command");
      Json answer = hooks_env::build_before_shell_output(ws, ctx.project_root, command, ctx.env);
      if (is_workflow_json_mv_command(command)) {
        auto it = answer.find("agent_message");
        if (it != answer.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
          *it = it->get<std::string>() + "\n" + std::string(kRenameAdvisory);
        else
          answer["agent_message"] = kRenameAdvisory;
      }
      return dump_compact(answer) + "\n";
    }
    case HookEvent::BeforeMCPExecution: {
      Json payload = parse_stdin(stdin_text);
      observe_mcp_call(ctx.plugin_root, ctx.friction_append, McpPhase::Before, tool_name(payload), payload);
      return kAllowAnswer;
    }
    case HookEvent::AfterMCPExecution: {
      Json payload = parse_stdin(stdin_text);
      observe_mcp_call(ctx.plugin_root, ctx.friction_append, McpPhase::After, tool_name(payload), payload);
      return kEmptyAnswer;
    }
    case HookEvent::BeforeReadFile: {
      Json payload = parse_stdin(stdin_text);
      std::string path = replace_backslashes(string_member_or(payload, "file_path"));
      if (!is_tier1_workflow_json(path)) return kAllowAnswer;
      Json answer = Json::object();
      answer["permission"] = "allow";
      answer["agent_message"] = kReadAdvice;
      return dump_compact(answer);
    }
    case HookEvent::PostToolUse: {
      Json payload = parse_stdin(stdin_text);
      const Json* tool = member(payload, "tool_name");
      if (tool && tool->is_string() && tool->get_ref<const std::string&>() == "Read")
        observe_skill_read(ctx.plugin_root, ctx.friction_append, payload);
      return kEmptyAnswer;
    }
  }
  return kEmptyAnswer;
}

// --- friction observations --------------------------------------------------------

bool append_enabled_from_env(const hooks_env::EnvMap& env) {
  auto it = env.find("VORN_HOOK_FRICTION_APPEND");
  return !(it != env.end() && it->second == "0");
}

std::string sanitize_part(std::string_view text, size_t max_chars) {
  // Only ASCII letters, digits, '-', '_' and '|' survive, so full lower-casing matters
  // only where it yields one of them: ASCII capitals, U+0130 (to "i" and a combining dot,
  // which is dropped) and the Kelvin sign U+212A (to "k"). Every run of other characters
  // and hyphens becomes one hyphen.
  std::string out;
  out.reserve(text.size());
  auto hyphen = [&] {
    if (out.empty() || out.back() != '-') out.push_back('-');
  };
  size_t i = 0;
  while (i < text.size()) {
    char32_t cp = text::decode_at(text, i);
    if (cp >= 'A' && cp <= 'Z') out.push_back(static_cast<char>(cp - 'A' + 'a'));
    else if ((cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9') || cp == '_' || cp == '|')
      out.push_back(static_cast<char>(cp));
    else if (cp == 0x212A) out.push_back('k');
    else if (cp == 0x0130) {
      out.push_back('i');
      hyphen();
    } else hyphen();
  }
  size_t b = out.find_first_not_of('-');
  if (b == std::string::npos) return "unknown";
  size_t e = out.find_last_not_of('-');
  std::string slug = out.substr(b, e - b + 1).substr(0, max_chars);
  return slug.empty() ? "unknown" : slug;
}

std::string mcp_call_outcome(const Json& payload) {
  if (truthy(member(payload, "error")) || truthy(member(payload, "isError"))) return "ended-with-error-flag";
  const Json* status = member(payload, "status");
  if (status && status->is_string() && status->get_ref<const std::string&>() == "error")
    return "ended-with-error-flag";
  const Json* stderr_m = member(payload, "stderr");
  if (stderr_m && stderr_m->is_string()) return "ended-with-error-flag";
  return "ended";
}

void observe_mcp_call(const fs::path& plugin_root, bool enabled, McpPhase phase, std::string_view tool,
                      const Json& payload) {
  if (!enabled) return;
  const std::string slug96 = masked_slug(tool, 96);
  const std::string slug80 = masked_slug(tool, 80);
  Json line;
  if (phase == McpPhase::Before) {
    line = observation("hook-mcp-before", "mcp-friction", "mcp|before|" + slug96,
                       "MCP 调用即将执行（phase=before）；tool=" + slug80);
  } else {
    line = observation("hook-mcp-after", "mcp-friction",
                       "mcp|after|" + slug96 + "|" + sanitize_part(mcp_call_outcome(payload), 32),
                       "MCP 调用完成（phase=after）；tool=" + slug80);
  }
  append_friction_inbox_line(plugin_root, line, enabled);
}

void observe_skill_read(const fs::path& plugin_root, bool enabled, const Json& payload) {
  if (!enabled) return;
  Json input = Json::object();
  if (const Json* ti = member(payload, "tool_input")) {
    if (ti->is_string()) {
      auto parsed = parse_json(ti->get_ref<const std::string&>());
      input = parsed ? std::move(*parsed) : Json::object();
    } else {
      input = *ti;
    }
  }
  if (!input.is_object()) return;

  std::vector<std::string> candidates;
  for (const char* key : {"target_file", "path", "file_path"}) {
    const Json* m = member(input, key);
    if (!m || !m->is_string()) continue;
    const std::string& s = m->get_ref<const std::string&>();
    bool seen = false;
    for (const auto& c : candidates) seen = seen || c == s;
    if (!seen) candidates.push_back(s);
  }

  // Compiled here, per call: a hook process records at most one skill read.
  auto skill_path_re = regex::Regex::compile(R"((^|/)skills/[^/]+/SKILL\.md$)", regex::kNoJit);
  if (!skill_path_re) return;
  std::optional<std::string> skill_path;
  for (const auto& c : candidates) {
    std::string p = replace_backslashes(c);
    size_t slash = p.rfind('/');
    std::string_view last = slash == std::string::npos ? std::string_view(p) : std::string_view(p).substr(slash + 1);
    if (last == "SKILL.md" && skill_path_re->is_match(p)) {
      skill_path = std::move(p);
      break;
    }
  }
  if (!skill_path) return;

  auto name_re = regex::Regex::compile(R"((?i)/skills/([^/]+)/SKILL\.md$)", regex::kNoJit);
  if (!name_re) return;
  auto m = name_re->find(*skill_path);
  if (!m) return;
  // Masked before the cut, so that no head of a secret is left.
  std::string name(text::take_chars(text::trim(secrets::mask_text(m->str(1))), 96));
  if (name.empty()) return;

  // Letters, marks, decimal digits and connector punctuation are word characters here.
  auto slug_re = regex::Regex::compile(R"([^\p{L}\p{M}\p{Nd}\p{Pc}\-|]+)", regex::kNoJit);
  if (!slug_re) return;
  std::string slug(text::take_chars(slug_re->replace_all(name, "_"), 80));

  Json read_line = observation("hook-skill-after", "skill-invocation-friction", "skill-read|" + slug,
                               "Read 插件 SKILL.md（近似 skill 使用）；skill=" + name);
  read_line["skillReadApproximation"] = true;
  append_friction_inbox_line(plugin_root, read_line, enabled);

  for (std::string_view s : kAutoAdvanceSkills) {
    if (name != s) continue;
    Json aa = observation("hook-skill-after", "auto-advance-fake-stop-risk", "auto-advance-skill-read|" + name,
                          "Read 自动推进敏感 SKILL.md；skill=" + name +
                              "; follow-up review should check for no-fake-stop compliance if the conversation "
                              "later stalls");
    aa["skillReadApproximation"] = true;
    aa["fakeStopWatchHint"] = true;
    append_friction_inbox_line(plugin_root, aa, enabled);
    break;
  }
}

void append_friction_inbox_line(const fs::path& root, const Json& record, bool enabled) {
  if (!enabled) return;
  // The root must be there already: the inbox's own folders are made, a mistyped plugin
  // root is not.
  if (struct stat rst; ::stat(root.c_str(), &rst) != 0 || !S_ISDIR(rst.st_mode)) return;
  const fs::path rel(hooks_friction::kInboxRel);
  // Only a regular file (or nothing yet) at the inbox takes the line. What stands there
  // is looked at before it is opened: opening a FIFO for writing would wait for a reader,
  // and the host waits for the hook. The open itself is confined to the root and refuses
  // a link, so neither a link at the inbox nor one among its directories leads out.
  bool existed = false;
  auto at = beneath::confine(root, rel, /*allow_absolute=*/false);
  if (!at) return;
  {
    struct stat st;
    existed = ::lstat(at->c_str(), &st) == 0;
    if (existed && !S_ISREG(st.st_mode)) return;
  }
  // Whatever a field holds, no secret-looking text reaches the file.
  const std::string line = dump_compact(secrets::mask_json(record)) + "\n";
  // An inbox the line could not fit into is not created either.
  if (!existed && !in_place::within_file_size_limit(line.size())) return;
  auto handle = in_place::open_append(root, rel);
  if (!handle) return;
  struct stat st;
  if (::fstat(handle->fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  // One write per line, so that concurrent hooks never interleave inside a line, and
  // only when the whole line fits (a file-size limit or a full disk leaves no part of it).
  if (!in_place::reserve(*handle, line.size())) return;
  ssize_t rc;
  do {
    rc = ::write(handle->fd, line.data(), line.size());
  } while (rc < 0 && errno == EINTR);
}

}  // namespace vorn::hooks
