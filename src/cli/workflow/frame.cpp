// Shared pieces of the `workflow` command handlers.
#include "cli/workflow/frame.hpp"

#include "cli/paths.hpp"
#include "cli/printer.hpp"
#include "core/workflow/fmt.hpp"

namespace vorn::cli::workflow {

std::string tagged(std::string_view detail) {
  std::string s(kErrorTag);
  s += detail;
  return s;
}

std::filesystem::path project_root(const Args& args) { return to_abs_lexical(args.get_or("root", ".")); }

workspace::LocalFs project_fs(const Args& args) { return workspace::LocalFs(project_root(args)); }

void print_pretty(Io& io, const Json& report) { io.print_json(report); }

void print_compact(Io& io, const Json& report) { io.print_compact(report); }

void print_canonical(Io& io, const Json& document) {
  io.print(workflow_fmt::to_canonical_string(document));
  io.print("\n");
}

void print_raw(Io& io, std::string_view markdown) { io.print(markdown); }

void print_markdown_member(Io& io, const Json& report) {
  if (report.is_object()) {
    auto it = report.find("markdown");
    if (it != report.end() && it->is_string()) {
      io.print(it->get_ref<const std::string&>());
      io.print("\n");
      return;
    }
  }
  io.print_json(report);
}

Status emit_change(const Args& args, Io& io, apply::ControlledChange change) {
  return emit_controlled(io, std::move(change), args.flag("apply"), args.get("confirm"));
}

Status emit_change(const Args& args, Io& io, Result<apply::ControlledChange> change) {
  if (!change) return change.failure();
  return emit_change(args, io, std::move(*change));
}

Status failed_writes_outcome(const Json& report, ErrorKind first_failure) {
  for (const Json* r : {&report, report.contains("handoffRepair") ? &report["handoffRepair"] : nullptr}) {
    if (!r || !r->is_object()) continue;
    auto f = r->find("failedWrites");
    if (f == r->end() || !f->is_array() || f->empty()) continue;
    const Json& first = f->front();
    const std::string error = first.value("error", std::string());
    // A lock that could not be taken carries the one lock refusal text already.
    if (first_failure == ErrorKind::lock_failed) return err(first_failure, error);
    const ErrorKind kind = first_failure == ErrorKind::none ? ErrorKind::other : first_failure;
    return err(kind, "write-failed: " + first.value("path", std::string()) + ": " + error);
  }
  return {};
}

}  // namespace vorn::cli::workflow
