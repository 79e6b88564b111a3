// `hir-qap validate` and `hir-qap project`.
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "cli/cli.hpp"
#include "core/hirqap/project.hpp"
#include "core/hirqap/validate.hpp"
#include "core/text.hpp"
#include "core/file_read.hpp"

namespace vorn::cli {

namespace {

// The document text: all of standard input with --stdin (which wins over --file), else
// the whole file named by --file, taken as typed. Both are read up to the input cap; a
// file is read only when it is a regular file, without blocking on a FIFO or a device.
Result<std::string> read_document(const Args& args) {
  file_read::FileRead r;
  std::string shown = "stdin";
  if (args.flag("stdin")) {
    r = file_read::read_fd(0, file_read::kInputCap);
    if (r.failure == file_read::Failure::io) return err("read stdin: " + std::string(std::strerror(r.error)));
  } else {
    auto file = args.get("file");
    if (!file) return err("specify --file or --stdin");
    r = file_read::read_file(*file);
    shown = *file;
    // A missing or unreadable file is named by the system's text alone.
    if (r.failure == file_read::Failure::missing || r.failure == file_read::Failure::io)
      return err(std::strerror(r.error ? r.error : EIO));
  }
  if (!r.ok()) return err(file_read::failure_text(r, shown));
  if (!text::is_valid_utf8(r.bytes)) return err("stream did not contain valid UTF-8");
  return std::move(r.bytes);
}

Status hir_qap_validate(const Args& args, Io& io) {
  auto text = read_document(args);
  if (!text) return text.failure();
  auto report = hirqap_validate::validate_text(*text, args.flag("gate"));
  if (!report) return report.failure();
  io.print_json(*report);
  auto status = report->find("status");
  if (status != report->end() && status->is_string() && status->get_ref<const std::string&>() == "fail")
    return err("[vorn-hir-qap] validation failed");
  return {};
}

Status hir_qap_project(const Args& args, Io& io) {
  auto text = read_document(args);
  if (!text) return text.failure();
  Json doc;
  std::string error;
  if (!parse_json(*text, doc, error)) return err("Invalid JSON: " + error);
  auto projected = hirqap_project::project(doc, args.get_or("to", ""), args.get("feature-id"));
  if (!projected) return projected.failure();
  io.print(*projected);
  return {};
}

}  // namespace

VORN_REGISTER_HANDLER("hir-qap validate", hir_qap_validate);
VORN_REGISTER_HANDLER("hir-qap project", hir_qap_project);

}  // namespace vorn::cli
