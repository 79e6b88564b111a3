/*
 * Adds, replaces or removes the "vorn" entry in the configuration file of a host program, as a
 * dry-run preview or as a real write. setup and remove drive the work: they pick the host's
 * adapter, check the scope, resolve the path, read and parse the file, change the parsed document,
 * render it back to text and diff the two texts. The file is written last, and only when apply is
 * set; Claude Code leaves this path early for its own functions. JsonFileAdapter supplies the
 * shared steps for hosts whose configuration is JSON, and the reading helpers turn failures into
 * refusals. A file that parses only once comments or trailing commas are accepted is never
 * rewritten: the user gets advice for editing it by hand.
 */
#include "core/hosts/adapters.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/atomic_write.hpp"
#include "core/beneath.hpp"
#include "core/file_read.hpp"
#include "core/hosts/blocked.hpp"
#include "core/hosts/claude_code.hpp"
#include "core/hosts/codex.hpp"
#include "core/hosts/cursor.hpp"
#include "core/hosts/diff.hpp"
#include "core/hosts/json_file.hpp"
#include "core/hosts/vscode.hpp"
#include "core/hosts/windsurf.hpp"
#include "core/text.hpp"

namespace vorn::hosts_adapters {

using namespace hosts_types;

using hosts_blocked::blocked;
using hosts_blocked::config_parse_failed;

std::unique_ptr<HostAdapter> adapter_for(Host host) {
  switch (host) {
    case Host::Cursor: return std::make_unique<hosts_cursor::CursorAdapter>();
    case Host::ClaudeCode: return std::make_unique<hosts_claude_code::ClaudeCodeAdapter>();
    case Host::Codex: return std::make_unique<hosts_codex::CodexAdapter>();
    case Host::Windsurf: return std::make_unique<hosts_windsurf::WindsurfAdapter>();
    case Host::Vscode: return std::make_unique<hosts_vscode::VscodeAdapter>();
  }
  return nullptr;
}

// The mark must be the boolean true: a string "true" or the number 1 does not count. merge_remove
// deletes only entries that pass this test, so an entry without the mark stays in the file.
bool is_managed(const Json& entry) {
  if (!entry.is_object()) return false;
  auto it = entry.find("x-vorn-managed");
  return it != entry.end() && it->is_boolean() && it->get<bool>();
}

// Exactly one of text and error is filled in. The flags beside the error record what sort of
// failure it was, so that kind() and read_failed can choose the refusal without looking at the
// message.
HostText read_host_text(const fs::path& path) {
  HostText out;
  file_read::FileRead r = file_read::read_file(path);
  if (!r.ok()) {
    if (r.failure == file_read::Failure::not_regular || r.failure == file_read::Failure::too_large) {
      out.error = file_read::failure_text(r, path);
      out.names_path = true;
      out.not_regular = r.failure == file_read::Failure::not_regular;
    } else if (r.error == ELOOP) {
      // A chain of links that never ends is named as such, as the writers name it.
      out.error = "symbolic link loop";
    } else {
      // EIO stands in when the failed read left no error number, so the message never describes
      // error 0, which would read as success.
      out.error = std::strerror(r.error != 0 ? r.error : EIO);
    }
    return out;
  }
  // Checked before any parsing, so the parsers and the diff work on valid UTF-8 only.
  if (!text::is_valid_utf8(r.bytes)) {
    out.error = "stream did not contain valid UTF-8";
    out.not_utf8 = true;
    return out;
  }
  out.text = std::move(r.bytes);
  return out;
}

// The order matters: a target that is not a regular file also has names_path set, so testing
// names_path first would report it as other. A file that is too large or not UTF-8 gives other,
// and a failed system call gives read_failed.
ErrorKind HostText::kind() const {
  if (not_regular) return ErrorKind::target_not_regular;
  return names_path || not_utf8 ? ErrorKind::other : ErrorKind::read_failed;
}

Error read_failed(const fs::path& path, const HostText& r) {
  if (r.not_regular) return beneath::not_regular_refusal(path.string());
  // The text from file_read was made with the path, so it is passed on as it is; the last case
  // hands the path to config_parse_failed along with the bare cause.
  if (r.names_path) return blocked("config-parse-failed", r.error, r.kind());
  return config_parse_failed(path, r.error, r.kind());
}

// Has three outcomes: an error, a document that may be written back, or a document with its
// failure set. The last is still a successful Result, so a caller must test failure before
// changing or writing anything.
Result<RawDocument> read_json_file(const fs::path& path) {
  HostText raw = read_host_text(path);
  if (!raw.ok()) return read_failed(path, raw);
  Json doc;
  std::string error;
  if (!parse_json(raw.text, doc, error)) {
    if (auto c = hosts_json_file::read_commented(raw.text)) {
      Error refusal = config_parse_failed(path, "comments or trailing commas at line " + std::to_string(c->at.line) +
                                                    " column " + std::to_string(c->at.column));
      // The parsed document is kept beside the refusal because the hand-edit advice depends on
      // what the file already contains.
      return RawDocument{std::move(raw.text), std::move(c->doc), std::move(refusal)};
    }
    return config_parse_failed(path, error);
  }
  // The file is written back from its parsed form: refuse what that would change.
  if (auto fault = hosts_json_file::round_trip_fault(raw.text)) return config_parse_failed(path, *fault);
  return RawDocument{std::move(raw.text), std::move(doc), std::nullopt};
}

// Creates the member when it is missing, so a set-up works on a file that has other settings but
// no servers yet. A member of another type is refused, not overwritten. The pointer leads into doc
// and is good only while doc lives and that member stays in place.
Result<Json*> servers_map(Json& doc, const std::string& key) {
  if (!doc.is_object()) return blocked("invalid-root");
  auto it = doc.find(key);
  if (it == doc.end()) {
    doc[key] = Json::object();
    it = doc.find(key);
  }
  if (!it->is_object()) return blocked("invalid-servers-map");
  return &*it;
}

namespace {
// A link at the target stays and the file it names is replaced, with its old mode.
atomic_write::WriteOptions host_file_options() {
  // The check and the write both take their options from here, so a dry run judges the target by
  // the same settings as the write.
  atomic_write::WriteOptions opts;
  opts.system_error_only = true;
  opts.keep_mode = true;
  opts.follow_link = true;
  return opts;
}
}  // namespace

Result<void> write_host_file(const fs::path& path, std::string_view content) {
  if (auto w = atomic_write::write_unconfined(path, content, host_file_options()); !w) return w.failure();
  return {};
}

// By default a host offers no advice, and with_advice then returns the refusal unchanged.
std::optional<HandEdit> HostAdapter::hand_edit_setup(const Json&, const SetupOptions&) const { return std::nullopt; }
std::optional<HandEdit> HostAdapter::hand_edit_remove(const Json&) const { return std::nullopt; }

Result<void> check_host_file(const fs::path& path) {
  return atomic_write::check_unconfined_target(path, host_file_options());
}

// The default renders the whole document afresh and ignores the original text. It leaves
// format_preserved unset, which makes no statement about the layout; an adapter that can tell
// overrides this.
Result<Rendered> HostAdapter::render_change(const fs::path& path, const std::string&, const Json& doc) const {
  auto t = write_document(path, doc);
  if (!t) return t.failure();
  return Rendered{std::move(*t), std::nullopt};
}

// ---- JSON-file hosts --------------------------------------------------------------

Json build_json_entry(const SetupOptions& o, const JsonEntryShape& shape) {
  // The shape holds what differs between hosts: the URL member's name, the type values and whether
  // an OAuth block is written. OAuth adds nothing for a host without that block, nor over stdio.
  Json e = Json::object();
  if (o.transport == Transport::Http) {
    if (shape.http_type) e["type"] = shape.http_type;
    e[shape.url_key] = o.url;
    e["x-vorn-managed"] = true;
    if (o.auth == AuthMode::OAuth && shape.oauth_auth) {
      e["auth"] = Json::object();
      e["auth"]["CLIENT_ID"] = "${env:VORN_MCP_OAUTH_CLIENT_ID}";
      e["auth"]["scopes"] = Json::array({"mcp:tools"});
    } else if (o.auth == AuthMode::TokenEnv) {
      e["headers"] = Json::object();
      // Only a reference to the variable goes into the file, never its value: with token_env
      // "MY_TOKEN" the header is "Bearer ${env:MY_TOKEN}".
      e["headers"]["Authorization"] = "Bearer ${env:" + o.token_env + "}";
    }
  } else {
    if (shape.stdio_type) e["type"] = "stdio";
    e["command"] = "vorn-mcp";
    e["args"] = Json::array({"--stdio"});
    e["x-vorn-managed"] = true;
    if (o.auth == AuthMode::TokenEnv) {
      e["env"] = Json::object();
      e["env"][o.token_env] = "${env:" + o.token_env + "}";
    }
  }
  return e;
}

Result<RawDocument> JsonFileAdapter::read_document(const fs::path& path) const { return read_json_file(path); }

Result<std::string> JsonFileAdapter::write_document(const fs::path&, const Json& doc) const { return dump_pretty(doc); }

// An existing "vorn" entry is replaced whole, with or without the managed mark, so members added
// to it by hand are lost. Other servers are untouched.
Status JsonFileAdapter::merge_setup(Json& doc, const Json& entry) const {
  auto servers = servers_map(doc, servers_key());
  if (!servers) return servers.failure();
  (**servers)["vorn"] = entry;  // replaces in place, or appends
  return {};
}

// False means there was nothing to remove, not a failure: the root or the servers member is
// missing or no object, there is no "vorn" entry, or the entry lacks the mark. The servers object
// stays even when it ends up empty.
Result<bool> JsonFileAdapter::merge_remove(Json& doc) const {
  if (!doc.is_object()) return false;
  auto it = doc.find(servers_key());
  if (it == doc.end() || !it->is_object()) return false;
  auto v = it->find("vorn");
  if (v == it->end() || !is_managed(*v)) return false;
  swap_remove(*it, "vorn");
  return true;
}

std::string JsonFileAdapter::manual_snippet(const SetupOptions& o) const {
  auto e = build_vorn_entry(o);
  return e ? dump_pretty(*e) : std::string();
}

namespace {

// `"key": { "vorn": entry }` as it stands among the root's members: two-space indented,
// without the root's braces.
std::string named_entry(const std::string& key, const Json& entry) {
  // With key "servers" the dump is "{", then the indented "servers" member, then "}". The loop
  // drops the two lone braces and takes two blanks off each other line. The member's own closing
  // brace is indented, so it does not equal "}" and is kept.
  Json wrapper = Json::object();
  wrapper[key] = Json::object();
  wrapper[key]["vorn"] = entry;
  const std::string pretty = dump_pretty(wrapper);
  std::string out;
  for (std::string_view line : text::lines(pretty)) {
    if (line == "{" || line == "}") continue;
    if (!out.empty()) out += '\n';
    out.append(line.substr(std::min<size_t>(2, line.size())));
  }
  return out;
}

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

}  // namespace

// Only reads the document. A snippet is given where pasting it would work, that is, when the
// servers member is missing or is an object; a root or member of the wrong type gets advice alone.
std::optional<HandEdit> JsonFileAdapter::hand_edit_setup(const Json& doc, const SetupOptions& o) const {
  const std::string key = servers_key();
  std::string advice;
  bool snippet = false;
  if (!doc.is_object()) {
    advice = "the top level is not an object";
  } else if (auto it = doc.find(key); it == doc.end()) {
    advice = "add the " + quoted(key) + " member with the \"vorn\" entry by hand";
    snippet = true;
  } else if (!it->is_object()) {
    advice = quoted(key) + " is not an object";
  } else {
    advice = std::string(it->contains("vorn") ? "replace the \"vorn\" entry in " : "add the \"vorn\" entry to ") +
             quoted(key) + " by hand";
    snippet = true;
  }
  HandEdit edit;
  auto entry = build_vorn_entry(o);
  if (snippet && entry) {
    advice += " (see manualSnippet in --json)";
    edit.snippet = named_entry(key, *entry);
  }
  edit.advice = std::move(advice);
  return edit;
}

std::optional<HandEdit> JsonFileAdapter::hand_edit_remove(const Json& doc) const {
  const std::string key = servers_key();
  std::string advice;
  // For a root that is no object this is just a placeholder; the first test below catches that
  // case before the iterator is used.
  auto servers = doc.is_object() ? doc.find(key) : doc.end();
  if (!doc.is_object()) advice = "the top level is not an object";
  else if (servers == doc.end() || !servers->is_object() || !servers->contains("vorn")) advice = "no vorn entry found";
  else if (!is_managed(servers->at("vorn")))
    advice = "the \"vorn\" entry in " + quoted(key) + " has no \"x-vorn-managed\": true and stays";
  else advice = "remove the \"vorn\" entry from " + quoted(key) + " by hand";
  return HandEdit{std::move(advice), std::nullopt};
}

Json JsonFileAdapter::initial_document() const {
  Json doc = Json::object();
  doc[servers_key()] = Json::object();
  return doc;
}

// Only "no such file" and "a parent is not a directory" count as absent. Any other error, such as
// a denied permission, counts as present, so the read that follows reports it and the file is not
// mistaken for a new one. stat follows links, so a dangling link counts as absent.
bool host_file_present(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

// ---- drivers ----------------------------------------------------------------------

namespace {

std::string label_of(const fs::path& p) {
  std::string name = p.filename().string();
  return text::is_valid_utf8(name) && !name.empty() ? name : std::string("config");
}

// The refusal of a host file the writer refuses, or would refuse: "target-not-regular"
// with the path, else "write-failed" with "{path}: {cause}".
Error write_refused(const fs::path& path, const Error& e) {
  if (e.kind == ErrorKind::target_not_regular) return beneath::not_regular_refusal(path.string());
  return blocked("write-failed", path.string() + ": " + e.message, ErrorKind::write_failed);
}

Status scope_check(const HostAdapter& a, ConfigScope scope) {
  if (scope == ConfigScope::Project && !a.supports_project_scope())
    return blocked("host-no-project-scope", std::string(host_name(a.host())) + " does not support --project scope");
  return {};
}

// The refusal of a file the reader refuses only for its comments or trailing commas,
// followed by what the user changes by hand ("{refusal}; {advice}").
Error with_advice(const Error& refusal, const std::optional<HandEdit>& edit) {
  if (!edit) return refusal;
  return err(refusal.kind, refusal.message + "; " + edit->advice);
}

// The answer of a set-up to such a file (`read.failure`): the refusal with the advice,
// or, where the text to add can be given, the preview of that change carrying the refusal.
Result<Preview> refused_for_hand_edit(const HostAdapter& a, const fs::path& path, const RawDocument& read,
                                      const SetupOptions& o) {
  std::optional<HandEdit> edit = a.hand_edit_setup(read.doc, o);
  Error refusal = with_advice(*read.failure, edit);
  if (!edit || !edit->snippet) return refusal;
  // The diff is empty because nothing would be written, even with apply set. The caller receives a
  // successful Result and has to look at the preview's failure to see the refusal.
  Preview p = Preview::new_setup(o.host, o.apply, path.string(), o.scope, o.transport, o.auth, o.token_env, "");
  p.writes_performed = false;
  p.manual_snippet = std::move(edit->snippet);
  p.failure = std::move(refusal);
  return p;
}

}  // namespace

// Everything that can refuse runs before the write, in the same order with and without apply, so a
// dry run meets the same checks.
Result<Preview> setup(SetupOptions o) {
  auto a = adapter_for(o.host);
  if (auto c = scope_check(*a, o.scope); !c) return c.failure();
  if (o.host == Host::ClaudeCode) return hosts_claude_code::setup_cli(o);

  auto path = a->resolve_path(o);
  if (!path) return path.failure();
  auto entry = a->build_vorn_entry(o);
  if (!entry) return entry.failure();
  std::string old_text, new_text;
  std::optional<bool> format_preserved;
  if (host_file_present(*path)) {
    auto rd = a->read_document(*path);
    if (!rd) return rd.failure();
    // A file the reader only refuses for its comments: the user can add the entry by hand.
    if (rd->failure) return refused_for_hand_edit(*a, *path, *rd, o);
    if (auto c = a->merge_setup(rd->doc, *entry); !c) return c.failure();
    auto rendered = a->render_change(*path, rd->raw, rd->doc);
    if (!rendered) return rendered.failure();
    old_text = std::move(rd->raw);
    new_text = std::move(rendered->text);
    format_preserved = rendered->format_preserved;
  } else {
    // A new file: the diff has only added lines.
    Json doc = a->initial_document();
    if (auto c = a->merge_setup(doc, *entry); !c) return c.failure();
    auto t = a->write_document(*path, doc);
    if (!t) return t.failure();
    new_text = std::move(*t);
    if (o.host == Host::Codex) format_preserved = true;  // a new file: nothing to keep
  }

  // The dry run looks at the nodes the write takes and refuses as the write would.
  if (auto c = check_host_file(*path); !c) return write_refused(*path, c.failure());
  std::string diff = hosts_diff::unified_diff(old_text, new_text, label_of(*path));
  // Runs on the finished diff, before it goes into a preview and before the write, so a hit stops
  // both.
  if (auto msg = hosts_diff::assert_no_plaintext_token(diff, o.token_env)) return blocked(*msg);

  Preview p = Preview::new_setup(o.host, o.apply, path->string(), o.scope, o.transport, o.auth, o.token_env, diff);
  p.manual_snippet = a->manual_snippet(o);
  p.format_preserved = format_preserved;
  p.writes_performed = false;
  if (!o.apply) return p;
  if (auto w = write_host_file(*path, new_text); !w) return write_refused(*path, w.failure());
  p.writes_performed = true;
  return p;
}

Result<Preview> remove(RemoveOptions r) {
  auto a = adapter_for(r.host);
  if (auto c = scope_check(*a, r.scope); !c) return c.failure();
  if (r.host == Host::ClaudeCode) return hosts_claude_code::remove_cli(r);

  // resolve_path takes set-up options, so the fields a removal has are copied over and the rest
  // keep their defaults.
  SetupOptions o;
  o.project_root = r.project_root;
  o.config_root = r.config_root;
  o.scope = r.scope;
  o.apply = r.apply;
  o.host = r.host;
  auto path = a->resolve_path(o);
  if (!path) return path.failure();
  if (!host_file_present(*path)) {
    Preview p = Preview::new_remove(r.host, r.apply, path->string(), r.scope, "");
    p.writes_performed = false;
    return p;
  }
  auto rd = a->read_document(*path);
  if (!rd) return rd.failure();
  if (rd->failure) return with_advice(*rd->failure, a->hand_edit_remove(rd->doc));
  auto removed = a->merge_remove(rd->doc);
  if (!removed) return removed.failure();
  // Starts as the unchanged text, so when no entry is removed the diff compares equal texts and
  // the file is not rendered again.
  std::string new_text = rd->raw;
  std::optional<bool> format_preserved;
  if (*removed) {
    auto t = a->render_change(*path, rd->raw, rd->doc);
    if (!t) return t.failure();
    new_text = std::move(t->text);
    format_preserved = t->format_preserved;
    if (auto c = check_host_file(*path); !c) return write_refused(*path, c.failure());
  }
  std::string diff = hosts_diff::unified_diff(rd->raw, new_text, label_of(*path));
  Preview p = Preview::new_remove(r.host, r.apply, path->string(), r.scope, diff);
  p.format_preserved = format_preserved;
  p.writes_performed = false;
  // With nothing removed the file is not rewritten even under apply, and writes_performed stays
  // false.
  if (r.apply && *removed) {
    if (auto w = write_host_file(*path, new_text); !w) return write_refused(*path, w.failure());
    p.writes_performed = true;
  }
  return p;
}

}  // namespace vorn::hosts_adapters
