// `intake submit|get|list|report|upload-blob|export|triage|mark-status|validate` and the
// retired `feedback check`.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/cli.hpp"
#include "cli/paths.hpp"
#include "core/file_read.hpp"
#include "core/intake/operations.hpp"
#include "core/intake/store.hpp"
#include "core/intake/submission.hpp"
#include "core/intake/validate.hpp"
#include "core/routing/table.hpp"
#include "core/text.hpp"
#include "core/workspace.hpp"
#include "embed/catalogue.hpp"

namespace vorn::cli {

namespace {

namespace fs = std::filesystem;
using intake_store::IntakeStore;
using intake_store::ListFilter;

// Marks errors from store operations, routes, validation and blob reads. Failures to read or parse
// JSON input, and to open the store, are returned without it.
constexpr const char* kTag = "[vorn-intake] ";

// The text of a failed input read, "read file: " and the reason: a missing or unreadable
// file keeps the system's words; a FIFO, device or directory, and a file past the cap,
// are named as such ("read file: D: not a regular file", "read file: input too large: D").
std::string read_failure(const file_read::FileRead& r, const fs::path& p) {
  // Only these two kinds are worded from `r.error` as a system error number; the others are
  // described by their kind.
  if (r.failure == file_read::Failure::missing || r.failure == file_read::Failure::io)
    return std::string("read file: ") + std::strerror(r.error);
  if (r.failure == file_read::Failure::not_regular) return "read file: " + p.string() + ": not a regular file";
  return "read file: " + file_read::failure_text(r, p);
}

// The JSON text of `submit` and `validate`: standard input when --stdin is set, else the
// file; both capped, and the file opened without blocking.
Result<std::string> read_json_input(const std::optional<std::string>& path, bool use_stdin) {
  // Standard input wins when a path is given as well; the path is then not opened.
  if (use_stdin) {
    auto r = file_read::read_fd(0, file_read::kInputCap);
    if (r.failure == file_read::Failure::too_large) return err("stdin read: input too large: stdin");
    if (!r.ok()) return err(std::string("stdin read: ") + std::strerror(r.error));
    // Checked before the text reaches a JSON parser, so that bad bytes get a message of their own.
    if (!text::is_valid_utf8(r.bytes)) return err("stdin read: stream did not contain valid UTF-8");
    // The move is spelled out because `bytes` is a member of a local, which a plain return would
    // copy.
    return std::move(r.bytes);
  }
  if (!path) return err("provide --payload/--file or --stdin");
  auto r = file_read::read_file(*path);
  if (!r.ok()) return err(read_failure(r, *path));
  if (!text::is_valid_utf8(r.bytes)) return err("read file: stream did not contain valid UTF-8");
  return std::move(r.bytes);
}


// Without the option the place of the store is left to `intake_store_from_env`.
std::optional<fs::path> data_dir_arg(const Args& args) {
  if (auto d = args.get("data-dir")) return fs::path(*d);
  return std::nullopt;
}

Result<std::unique_ptr<IntakeStore>> open_store(const Args& args) {
  return intake_store::intake_store_from_env(data_dir_arg(args));
}

// The common end of the handlers that work on the store: a failure becomes a tagged error with
// nothing printed, a success is printed as JSON.
Status answer(Result<Json> r, Io& io) {
  if (!r) return err(kTag + r.error());
  io.print_json(*r);
  return {};
}

// Options not given are passed on as absent, not as empty strings. The values are not checked
// here.
ListFilter filter_of(const Args& args) {
  ListFilter f;
  f.intake_kind = args.get("intake-kind");
  f.status = args.get("status");
  f.project_id = args.get("project-id");
  f.include_closed = args.flag("include-closed");
  return f;
}

// The input is read and parsed before the store is opened, so a missing file or broken JSON fails
// without touching the store. The routes are loaded last, just before the submission that needs
// them.
Status intake_submit(const Args& args, Io& io) {
  auto text = read_json_input(args.get("payload"), args.flag("stdin"));
  if (!text) return text.failure();
  Json payload;
  std::string error;
  if (!parse_json(*text, payload, error)) return err("invalid JSON payload: " + error);
  auto store = open_store(args);
  if (!store) return store.failure();
  auto routes = routing_table::load_routes(assets::assets_plugin_root());
  if (!routes) return err(std::string(kTag) + "routes: " + routes.error());
  // `**store` goes through the Result and then the unique_ptr; the store lives until the handler
  // returns. The payload is moved from and must not be used after this call.
  return answer(intake_submission::submit(**store, std::move(payload), routes->routes), io);
}

// The grammar marks the id as required; the empty fallback only gives `get_or` a value to return.
// The same holds for the other handlers that take an id.
Status intake_get(const Args& args, Io& io) {
  auto store = open_store(args);
  if (!store) return store.failure();
  return answer(intake_operations::get(**store, args.get_or("id", "")), io);
}

Status intake_list(const Args& args, Io& io) {
  auto store = open_store(args);
  if (!store) return store.failure();
  return answer(intake_operations::list(**store, filter_of(args)), io);
}

// Takes the same filter as `intake_list`, so both cover the same selection of options.
Status intake_report(const Args& args, Io& io) {
  auto store = open_store(args);
  if (!store) return store.failure();
  return answer(intake_operations::report(**store, filter_of(args)), io);
}

Status intake_upload_blob(const Args& args, Io& io) {
  const std::string file = args.get_or("file", "");
  // One byte past the limit is enough for the store to refuse the blob; a larger file is
  // never read whole, and a FIFO or device not at all.
  file_read::Options opts;
  opts.max_bytes = intake_operations::kMaxBlobBytes + 1;
  auto r = file_read::read_file(file, opts);
  std::string bytes;
  if (r.failure == file_read::Failure::too_large) {
    // The store refuses any blob past the limit; these bytes stand for the larger file.
    bytes.assign(intake_operations::kMaxBlobBytes + 1, '\0');
  } else if (!r.ok()) {
    return err(std::string(kTag) + read_failure(r, file));
  } else {
    bytes = std::move(r.bytes);
  }
  // Opened after the read, so an unreadable file is reported before the store is touched.
  auto store = open_store(args);
  if (!store) return store.failure();
  return answer(intake_operations::upload_blob(**store, bytes, args.get_or("mime-type", "application/octet-stream")), io);
}

Status intake_export(const Args& args, Io& io) {
  auto store = open_store(args);
  if (!store) return store.failure();
  return answer(intake_operations::export_proposal(**store, args.get_or("id", "")), io);
}

Status intake_triage(const Args& args, Io& io) {
  auto store = open_store(args);
  if (!store) return store.failure();
  return answer(intake_operations::triage_proposal(**store, args.get_or("id", "")), io);
}

// The new status goes on as typed; no list of accepted values is kept here.
Status intake_mark_status(const Args& args, Io& io) {
  auto store = open_store(args);
  if (!store) return store.failure();
  return answer(intake_operations::mark_status(**store, args.get_or("id", ""), args.get_or("status", "")), io);
}

// Checks either one text or a whole tree. With `--file` or `--stdin` only that text is validated
// and the root plays no part; otherwise the tree under the root is read through `LocalFs`.
Status intake_validate_cmd(const Args& args, Io& io) {
  fs::path root = to_abs_lexical(args.get_or("root", "."));
  Json report;
  auto file = args.get("file");
  if (file || args.flag("stdin")) {
    auto text = read_json_input(file, args.flag("stdin"));
    if (!text) return text.failure();
    report = intake_validate::validate_text(*text);
  } else {
    const workspace::LocalFs reader(root);
    auto checked = intake_validate::validate_tree(reader, root);
    if (!checked) return err(kTag + checked.error());
    report = std::move(*checked);
  }
  // Printed before the status is looked at, so that a failed validation still shows its report.
  io.print_json(report);
  auto st = report.find("status");
  // The type is tested before `get`, which needs a string. Only "fail" makes the command fail; a
  // report with another status, or with none, ends in success.
  if (st != report.end() && st->is_string() && st->get<std::string>() == "fail")
    return err(std::string(kTag) + "validate failed");
  return {};
}

// Returns success whatever the report says, unlike `intake_validate_cmd`; a caller has to read the
// JSON.
Status feedback_check(const Args& args, Io& io) {
  fs::path root = to_abs_lexical(args.get_or("root", "."));
  const workspace::LocalFs reader(root);
  io.print_json(intake_validate::feedback_check_deprecated(reader, root, args.flag("include-archive")));
  return {};
}

}  // namespace

// Each key is the command and subcommand as the grammar spells them, joined by one space.
VORN_REGISTER_HANDLER("intake submit", intake_submit);
VORN_REGISTER_HANDLER("intake get", intake_get);
VORN_REGISTER_HANDLER("intake list", intake_list);
VORN_REGISTER_HANDLER("intake report", intake_report);
VORN_REGISTER_HANDLER("intake upload-blob", intake_upload_blob);
VORN_REGISTER_HANDLER("intake export", intake_export);
VORN_REGISTER_HANDLER("intake triage", intake_triage);
VORN_REGISTER_HANDLER("intake mark-status", intake_mark_status);
VORN_REGISTER_HANDLER("intake validate", intake_validate_cmd);
VORN_REGISTER_HANDLER("feedback check", feedback_check);

}  // namespace vorn::cli
