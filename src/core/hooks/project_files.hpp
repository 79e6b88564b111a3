#pragma once
// The project's own files: `.env`, the preflight configuration, the friction inbox and
// ledgers are read only where they stay inside the project directory (through
// workspace::LocalFs confined to the project). A link at one of them (or among its
// directories) that leads out of the project makes it count as absent, so a `.env`
// linked to a credentials file elsewhere is never read; this says why one is absent.
#include <filesystem>

namespace vorn::hooks_project_files {

namespace fs = std::filesystem;

// Whether `rel` beneath `root`, followed through its links and the links among its
// directories, ends outside the root. A root that does not exist, or nothing at the
// path, leads nowhere outside (a missing file is left to the reader).
bool leads_outside(const fs::path& root, const fs::path& rel);

}  // namespace vorn::hooks_project_files
