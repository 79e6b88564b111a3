// `hir-qap validate` and `hir-qap project`.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "cli/cli.hpp"
#include "core/hirqap/project.hpp"
#include "core/hirqap/validate.hpp"
#include "core/text.hpp"
#include "core/workspace.hpp"

namespace vorn::cli {

namespace {

// The document text: all of standard input with --stdin (which wins over --file), else
// the whole file named by --file, taken as typed.
Result<std::string> read_document(const Args& args) {
  std::string text;
  if (args.flag("stdin")) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) text.append(buf, n);
    if (std::ferror(stdin)) return err(std::string("read stdin: ") + std::strerror(errno ? errno : EIO));
    if (!text::is_valid_utf8(text)) return err("stream did not contain valid UTF-8");
    return text;
  }
  auto file = args.get("file");
  if (!file) return err("specify --file or --stdin");
  errno = 0;
  auto bytes = workspace::read_bytes(*file);
  if (!bytes) return err(std::strerror(errno ? errno : EIO));
  if (!text::is_valid_utf8(*bytes)) return err("stream did not contain valid UTF-8");
  return std::move(*bytes);
}

Status hir_qap_validate(const Args& args, Io& io) {
  auto text = read_document(args);
  if (!text) return err(text.error());
  auto report = hirqap_validate::validate_text(*text, args.flag("gate"));
  if (!report) return err(report.error());
  io.print_json(*report);
  auto status = report->find("status");
  if (status != report->end() && status->is_string() && status->get_ref<const std::string&>() == "fail")
    return err("[vorn-hir-qap] validation failed");
  return {};
}

Status hir_qap_project(const Args& args, Io& io) {
  auto text = read_document(args);
  if (!text) return err(text.error());
  Json doc;
  std::string error;
  if (!parse_json(*text, doc, error)) return err("Invalid JSON: " + error);
  auto projected = hirqap_project::project(doc, args.get_or("to", ""), args.get("feature-id"));
  if (!projected) return err(projected.error());
  io.print(*projected);
  return {};
}

}  // namespace

VORN_REGISTER_HANDLER("hir-qap validate", hir_qap_validate);
VORN_REGISTER_HANDLER("hir-qap project", hir_qap_project);

}  // namespace vorn::cli
