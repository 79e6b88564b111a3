/*
 * Judges JSON texts as intake records and answers with an intake-validate report. Text, single
 * files and the fixtures folder share one path: validate_read() turns a failed read into a
 * finding, validate_text() parses and applies the record schema, and finalize_validate_report()
 * wraps the findings and checks the report itself. validate_tree() runs this per fixture and folds
 * each failing report into one finding of its own. The retired feedback check stands apart and
 * only wraps a listing of the local store.
 */
#include "core/intake/validate.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/beneath.hpp"
#include "core/intake/operations.hpp"
#include "core/intake/schema.hpp"
#include "core/intake/store.hpp"
#include "core/intake/stores/local_fs.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"

namespace vorn::intake_validate {

namespace {

Json finding(const char* code, std::string message) {
  Json f = Json::object();
  f["level"] = "error";
  f["code"] = code;
  // Messages may quote the judged input, so they are masked here, where the single-text and
  // single-file findings are made.
  f["message"] = secrets::mask_text(message);
  return f;
}

Json one_finding(const char* code, std::string message) {
  Json findings = Json::array();
  findings.push_back(finding(code, std::move(message)));
  return findings;
}

Json report_of(Json findings) {
  // The count is taken before `findings` is moved into the report; zero findings is the one case
  // that gives "pass".
  size_t n = findings.size();
  Json r = Json::object();
  r["report"] = "intake-validate";
  r["status"] = n == 0 ? "pass" : "fail";
  r["findings"] = std::move(findings);
  Json summary = Json::object();
  summary["errors"] = n;
  summary["warnings"] = 0;
  r["summary"] = std::move(summary);
  return r;
}

}  // namespace

Json finalize_validate_report(Json findings) {
  // Anything but an array counts as no findings.
  if (!findings.is_array()) findings = Json::array();
  Json r = report_of(std::move(findings));
  // The replacement report is returned without another schema check, so a report the schema
  // refuses cannot send this round in a loop.
  if (auto e = intake_schema::validate_validate_report(r)) return report_of(one_finding("internal-schema", *e));
  return r;
}

Json validate_text(std::string_view text) {
  Json v;
  std::string error;
  // A text that does not parse stops here, so a report from this function holds at most one
  // finding.
  if (!parse_json(text, v, error)) return finalize_validate_report(one_finding("json-parse", error));
  if (auto e = intake_schema::validate_record(v)) return finalize_validate_report(one_finding("schema-violation", *e));
  return finalize_validate_report(Json::array());
}

namespace {

// The report of the file at `path` as `read` gave it.
Json validate_read(const file_read::FileRead& read, const fs::path& path) {
  // Taken before the general case because its text comes from failure_text(), not from an error
  // number.
  if (read.failure == file_read::Failure::too_large)
    return finalize_validate_report(one_finding("io-error", file_read::failure_text(read, path)));
  if (!read.ok()) {
    int e = read.error;
    // A failed read that carries no error number is reported with the text of EISDIR.
    return finalize_validate_report(one_finding("io-error", path.string() + ": " + std::strerror(e ? e : EISDIR)));
  }
  if (!text::is_valid_utf8(read.bytes))
    return finalize_validate_report(one_finding("io-error", path.string() + ": stream did not contain valid UTF-8"));
  return validate_text(read.bytes);
}

}  // namespace

Json validate_file(const workspace::WorkspaceReader& reader, const fs::path& path) {
  return validate_read(reader.read_file(path), path);
}

Result<Json> validate_tree(const workspace::WorkspaceReader& reader, const fs::path& root) {
  Json findings = Json::array();
  fs::path dir = root / "fixtures/intake";
  auto listed = reader.list_dir(dir);
  if (!listed) return listed.failure();
  for (const fs::path& p : *listed) {
    std::string rel = text::replace_all(p.lexically_relative(root).generic_string(), "\\", "/");
    // Unlike finding(), this adds the path and does not mask, so callers must pass a message that
    // is already masked.
    auto add = [&](const char* code, std::string message) {
      Json f = Json::object();
      f["level"] = "error";
      f["code"] = code;
      f["path"] = rel;
      f["message"] = std::move(message);
      findings.push_back(std::move(f));
    };
    std::string name = p.filename().string();
    size_t dot = name.rfind('.');
    // The last dot decides and case counts: "a.b.json" is judged, while "a.JSON", "json" and the
    // bare name ".json" are passed over.
    if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "json") continue;
    // An entry that could not be looked at is that failed read, never one that is no file.
    auto regular = reader.regular_file(p);
    if (!regular) {
      add("read-failed", secrets::mask_text(regular.error()));
      continue;
    }
    // A folder or other non-file with a .json name is skipped without a finding.
    if (!*regular) continue;
    // A fixture that is there and could not be read is that failed read, not an invalid one.
    file_read::FileRead read = reader.read_file(p);
    // Only an io failure becomes read-failed. A file over the read limit goes on to
    // validate_read() and ends as fixture-invalid with an io-error inside.
    if (read.failure == file_read::Failure::io) {
      add("read-failed", secrets::mask_text(beneath::read_failure(rel, read.error).message));
      continue;
    }
    Json r = validate_read(read, p);
    if (r["status"] != "fail") continue;
    // The fixture's own findings, masked when they were made, travel as compact JSON text inside
    // this one message.
    add("fixture-invalid", dump_compact(r["findings"]));
  }
  return finalize_validate_report(std::move(findings));
}

Json feedback_check_deprecated(const workspace::WorkspaceReader&, const fs::path&, bool) {
  // The reader, root and archive flag are ignored: the listing comes from the local store in the
  // data folder.
  intake_stores_local_fs::LocalFsIntakeStore store(intake_store::data_dir(), intake_store::data_dir_is_fallback());
  intake_store::ListFilter filter;
  auto list = intake_operations::list(store, filter);
  Json intake_list;
  if (list) {
    intake_list = std::move(*list);
  } else {
    // A listing that fails still gives an intake-list report, with the reason in its status and no
    // items, so intakeList is present in either case.
    intake_list = Json::object();
    intake_list["schemaVersion"] = 1;
    intake_list["report"] = "intake-list";
    intake_list["status"] = "blocked-with-reason(" + list.error() + ")";
    intake_list["items"] = Json::array();
  }
  Json out = Json::object();
  out["deprecated"] = true;
  out["replacement"] = "vorn.intake.list";
  out["message"] =
      "vorn.feedback.check is deprecated; use vorn.intake.list for server intake inbox (not project docs/feedback/).";
  out["intakeList"] = std::move(intake_list);
  return out;
}

}  // namespace vorn::intake_validate
