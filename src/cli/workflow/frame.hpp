#pragma once
// What every `workflow` command handler shares: the project root, the local reader, the
// output forms and the hand-over of controlled changes to the printer.
#include <filesystem>
#include <string>
#include <string_view>

#include "cli/cli.hpp"
#include "cli/printer.hpp"
#include "core/apply.hpp"
#include "core/json.hpp"
#include "core/outcome.hpp"
#include "core/result.hpp"
#include "core/workspace.hpp"

namespace vorn::cli::workflow {

// The project root of a case: `--root` made absolute with to_abs_lexical. Only the root
// is resolved; other path options are the case's business.
std::filesystem::path project_root(const Args& args);

// The local reader handed to core operations that take a WorkspaceReader, confined to
// the project root of the case.
workspace::LocalFs project_fs(const Args& args);

// Output forms.
void print_pretty(Io& io, const Json& report);            // two-space JSON, "\n"
void print_raw(Io& io, std::string_view markdown);        // exactly as produced
void print_markdown_member(Io& io, const Json& report);   // report.markdown + "\n", else pretty

// Prints a report (pretty) and fails with the failure it carries, if any (cli/printer).
using cli::print_outcome;
// An error before any report (a folder that cannot be listed) is the command's error as it
// stands, with nothing printed.
Status print_outcome(Io& io, const Result<Reported>& outcome);

// Hands a built change to the printer with the command's --apply flag and --confirm text.
Status emit_change(const Args& args, Io& io, apply::ControlledChange change);
// The same for a core operation that may have failed to build its change: its error text
// passes through unchanged.
Status emit_change(const Args& args, Io& io, Result<apply::ControlledChange> change);

}  // namespace vorn::cli::workflow
