#pragma once
// Sections of JSON Feature and Step documents that still hold Markdown: a legacy `body`,
// or an `items` object that carries its content as one `prose` text.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/apply.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace vorn::workflow_items {

// Report "workflow-items-audit": one slot {id, path, section, bytes | legacyBody} per such
// section of the JSON files directly under docs/.vorn/draft and docs/.vorn/steps, in
// directory order. A document folder that cannot be listed is the error.
Result<Json> items_audit_prose(const std::filesystem::path& root);

// The structured section that replaces one slot's section value. A prose slot (an `items`
// object with a non-blank `prose` text) is parsed from that text, with a differing
// non-blank `body` beside it appended so that neither text is lost; members of the old
// `items` that the parse did not produce stay, and when the parse yields no content at
// all the old `items`, `prose` included, stay as they were. Keys of the section other
// than `sectionStatus`, `items`, `body` and `format` are kept after the two. Any other
// section is converted as a legacy section (its `body`).
Json migrate_section(const Json& section, std::string_view kind, std::string_view section_id);

// One "workflow.items-migrate" change per audit slot that passes the filters (exact
// `id` and `section`, absent filters pass everything), each computed independently from
// the document as it is on disk: that section rebuilt (migrate_section), every section
// normalised and the prose deepened, rendered canonically. A slot whose document cannot be
// loaded again by its id ends the whole call with that error text. Writes nothing.
Result<std::vector<apply::ControlledChange>> items_migrate(const std::filesystem::path& root,
                                                           const std::optional<std::string>& id,
                                                           const std::optional<std::string>& section);

}  // namespace vorn::workflow_items
