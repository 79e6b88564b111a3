#pragma once
// Href repair: `href` members of Feature and Step JSON documents that still name a
// Markdown file (".md") are rewritten to name the JSON file, one controlled change per
// document file.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/outcome.hpp"
#include "core/result.hpp"

namespace vorn::workflow_href {

namespace fs = std::filesystem;

// The text with every `"href": "….md"` member rewritten in the form `"href": "….json"`
// (each ".md" of the value becomes ".json"); everything outside the matches is kept
// byte for byte.
std::string fix_md_hrefs(std::string_view text);

// Report "workflow-href-fix" of the changes: one "workflow.href-fix" change per JSON file
// directly in docs/.vorn/draft and then docs/.vorn/steps whose text the rewrite changes,
// in listing order (a file linked out of the project is none of its documents). The
// report is the "fail" form with the error text of the first file that cannot be read as
// UTF-8 text, the no-change form, the proposals of a dry run, or, with `apply`, the
// guarded-apply result of every change given the confirmation text (the empty text when
// none), applied and followed by the ledger refresh as workflow_applied::apply_each does
// (`"ledgerRefreshed": false` when the ledger could not follow an applied change). The
// failure: the "fail" form's error after the workflow tag, or the run's. A document folder
// that is there and cannot be listed is the reader's error instead ("docs/.vorn/steps:
// Permission denied"), before any report and with nothing written (the ledger is not
// refreshed either).
Result<Reported> href_fix_report(const fs::path& root, bool apply, const std::optional<std::string>& confirm);

}  // namespace vorn::workflow_href
