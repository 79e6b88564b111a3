#pragma once
// Href repair: `href` members of Feature and Step JSON documents that still name a
// Markdown file (".md") are rewritten to name the JSON file, one controlled change per
// document file.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/apply.hpp"
#include "core/json.hpp"
#include "core/outcome.hpp"
#include "core/result.hpp"

namespace vorn::workflow_href {

namespace fs = std::filesystem;

// The text with every `"href": "….md"` member rewritten in the form `"href": "….json"`
// (each ".md" of the value becomes ".json"); everything outside the matches is kept
// byte for byte.
std::string fix_md_hrefs(std::string_view text);

// One "workflow.href-fix" change per JSON file directly in docs/.vorn/draft and then
// docs/.vorn/steps whose text the rewrite changes, in listing order. Reads the files
// directly; writes nothing. Fails on the first folder that is there and cannot be listed
// (the reader's error, "docs/.vorn/steps: Permission denied") or file that cannot be read
// as UTF-8 text.
Result<std::vector<apply::ControlledChange>> href_fix(const fs::path& root);

// Report "workflow-href-fix": the "fail" form with the error text, the no-change form,
// the proposals of a dry run, or, with `apply`, the guarded-apply result of every change
// given the confirmation text (the empty text when none), applied and followed by the
// ledger refresh as workflow_applied::apply_each does (`"ledgerRefreshed": false` when
// the ledger could not follow an applied change). The failure: the "fail" form's error
// after the workflow tag, or the run's. A document folder that is there and cannot be
// listed is the reader's error instead, before any report and with nothing written (the
// ledger is not refreshed either).
Result<Outcome> href_fix_report(const fs::path& root, bool apply, const std::optional<std::string>& confirm);

}  // namespace vorn::workflow_href
