#pragma once
// Small readers shared by the workflow modules: the file of a Feature or Step document by
// its id, the refusal of a document folder's name that is not UTF-8, and the value of a
// Markdown metadata bullet "- `name`: value".
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/workspace.hpp"

namespace vorn::doc_lookup {

// Searches docs/.vorn/draft and then docs/.vorn/steps under `root` for a regular file whose
// name starts with the id followed by "-" or "." and ends in ".json" or ".md", and whose
// own id (read from the name) is exactly `id`: S-VORN-0003 never resolves to the file of
// S-VORN-0003-2. JSON files come before Markdown files, then paths in byte order.
// Reads the file system directly, confined to the project (a document linked out of it
// is absent); absent when nothing matches or the id is not a Feature or Step id. A folder
// that is there and cannot be listed is the reader's error, one that lists a name that is
// not UTF-8 name_not_utf8: no answer is given from half the folders.
Result<std::optional<std::filesystem::path>> find_document_path(const std::filesystem::path& root,
                                                                std::string_view id);

// The draft and steps folders of one project listed once, for callers that look up many
// ids: the candidate files of each id, in listing order (draft first), `markdown` telling
// a ".md" from a ".json" file.
struct DocumentIndex {
  struct Candidate {
    bool markdown;
    std::filesystem::path path;
  };
  std::unordered_map<std::string, std::vector<Candidate>> by_id;
  workspace::LocalFs reader;  // the project's files, confined to it
};

// Lists docs/.vorn/draft and docs/.vorn/steps under `root` (a missing folder lists nothing;
// one that is there and cannot be listed is the reader's error, one that lists a name
// that is not UTF-8 name_not_utf8).
Result<DocumentIndex> index_documents(const std::filesystem::path& root);

// The answer `find_document_path(root, id)` gives for the listed folders: the same
// candidates, the same regular-file test (made now) and the same order, and the same error
// for a candidate that cannot be looked at.
Result<std::optional<std::filesystem::path>> find_document_path(const DocumentIndex& index, std::string_view id);

// The document id a file name carries: "F-VORN-" or "S-VORN-" and the characters up to the
// next "-" or "."; a Step name "S-VORN-####-N-..." carries the sub-Step id "S-VORN-####-N".
// Absent for names of neither kind.
std::optional<std::string> id_from_file_name(std::string_view name);

// `name` as messages show a file name that may not be UTF-8: each byte that is no part of
// a UTF-8 character, and each control character, written "\xHH" (lower-case
// hexadecimal), a backslash "\\", the rest as it stands ("F-VORN-0007-caf\xe9.json").
std::string escaped_name(std::string_view name);

// The error of a document folder that lists a name that is not UTF-8, which no reader of
// the folder's documents passes over: "{shown}: file name is not UTF-8: {escaped_name}".
Error name_not_utf8(const std::filesystem::path& shown, std::string_view name);

// The value of the first line "- `field`: value" in `markdown` (multi-line anchors; the
// white space after the colon may run over line ends). A value that starts with a
// backquoted word yields that word; a value of exactly two backquotes yields "".
std::optional<std::string> parse_field(std::string_view markdown, std::string_view field);

}  // namespace vorn::doc_lookup
