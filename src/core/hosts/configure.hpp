#pragma once
// `configure`: an MCP client configuration written from the companion package's
// templates, with the endpoint URL filled in. No dry run: targets are written at once.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace vorn::hosts_configure {

namespace fs = std::filesystem;

struct ConfigureOptions {
  std::string client;
  std::string url;
  std::string scope = "global";
  std::optional<fs::path> dir;
  std::optional<fs::path> skill_dir;
  bool force = false;
};

struct ConfigureOutcome {
  std::vector<std::string> lines;    // one confirmation line per written target, each ending in "\n"
  std::optional<Error> failure;      // set when the command failed (after the lines above)
};

ConfigureOutcome configure(const ConfigureOptions& o);

// VORN_PACKAGE_ROOT; else three levels above the executable's directory when that holds
// `resources`; else the build-time fallback directory two levels up; else ".".
fs::path package_root();
Result<std::string> render_template(const fs::path& path, const std::string& url);

// The existing Codex text with its `vorn` server section replaced by `body`; the error
// is "configure would write invalid TOML to {}: {}".
Result<std::string> replace_codex_section(const std::string& existing, const std::string& body,
                                          const fs::path& target);

}  // namespace vorn::hosts_configure
