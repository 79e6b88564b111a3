#pragma once
// The local intake store's journal (core/journal): .lock and audit.jsonl under its root,
// the audit line of a change written before its first file takes its name, and the lines
// of changes that did not land answered by "notApplied" lines. Its lines record no SHA-256
// of their files: the note's staged files do, and a line without a usable note is judged
// by whether its change is in the store.
#include <filesystem>
#include <string>

#include "core/journal.hpp"
#include "core/result.hpp"

namespace vorn::intake_stores_local_journal {

namespace fs = std::filesystem;

// Writes the audit line of a change of the store before its first file takes its name
// (see core/journal), its room reserved first.
Status record_change(const fs::path& root, journal::Change& change, const std::string& first);
// The store's journal files, looked at before the store makes its folders: a refused
// write makes nothing.
Status check_journal(const fs::path& root);
// The store's lock, taken; the holder before it that did not finish is completed or
// answered first.
Result<journal::Lock> take_lock(const fs::path& root);

}  // namespace vorn::intake_stores_local_journal
