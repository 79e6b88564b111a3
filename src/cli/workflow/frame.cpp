// Shared pieces of the `workflow` command handlers.
#include "cli/workflow/frame.hpp"

#include "cli/paths.hpp"
#include "cli/printer.hpp"

namespace vorn::cli::workflow {

// Gives the workflow handlers a common root, reader, output and change hand-over, mostly by
// forwarding to the path helper, Io and the printer. The overloads that take a Result return its
// failure before printing anything, then pass the unwrapped value to the plain form.
std::filesystem::path project_root(const Args& args) { return to_abs_lexical(args.get_or("root", ".")); }

workspace::LocalFs project_fs(const Args& args) { return workspace::LocalFs(project_root(args)); }

void print_pretty(Io& io, const Json& report) { io.print_json(report); }

void print_raw(Io& io, std::string_view markdown) { io.print(markdown); }

void print_markdown_member(Io& io, const Json& report) {
  if (report.is_object()) {
    auto it = report.find("markdown");
    // A missing or non-string "markdown" falls through to the JSON form, so the report is still
    // shown.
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

Status print_outcome(Io& io, const Result<Reported>& outcome) {
  if (!outcome) return outcome.failure();
  // The unwrapped value is a plain Reported, so this picks the printer's overload and does not
  // call itself.
  return print_outcome(io, *outcome);
}

}  // namespace vorn::cli::workflow
