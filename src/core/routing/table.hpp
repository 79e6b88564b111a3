#pragma once
// The routes table (skills/router/routes.yaml): its line scanner, the built-in weak sets
// scoring applies, and the checks of a table.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/workspace.hpp"

namespace vorn::routing_table {

namespace fs = std::filesystem;

// One route of the table.
struct RouteDef {
  std::string id;                          // [a-z0-9-]+ as the scanner opens routes
  std::string summary;                     // empty when the file gives none
  // Trigger keywords, file order. The scanner's are views of the table text, which `text`
  // keeps for as long as the route is kept; keywords set otherwise must outlive the route.
  std::vector<std::string_view> keywords;
  std::vector<std::string> weak_keywords;  // declared weakKeywords, file order
  std::string skill_path;                  // as written
  fs::path resolved_skill_path;            // routes file's directory joined with skill_path
  size_t index = 0;                        // position in RoutesFile::routes
  std::shared_ptr<const std::string> text;
};

// The parsed routes table.
struct RoutesFile {
  std::optional<int64_t> version;
  std::vector<RouteDef> routes;
  fs::path path;  // as handed to parse_routes_yaml
};

// Reads <plugin_root>/skills/router/routes.yaml straight from the file system and parses
// it. The error is the system's description of the failed read.
Result<RoutesFile> load_routes(const fs::path& plugin_root);

// Line scanner of the routes-table subset; never fails, skips what it does not know.
RoutesFile parse_routes_yaml(std::string_view text, const fs::path& path);

// The weak set scoring applies to a route id; empty for ids without one.
const std::vector<std::string>& expected_weak_keywords_for_route(std::string_view route_id);

// Mismatches between each route's declared weakKeywords and the built-in weak sets.
std::vector<std::string> weak_keyword_audit(const std::vector<RouteDef>& routes);

// Problems of a parsed table, each one "routes.yaml: ..." text; empty when sound.
// `plugin_root` confines the skill files: a skill path that is absolute or resolves
// outside it is never looked up and counts as not found.
std::vector<std::string> validate_routes(const RoutesFile& file, const workspace::WorkspaceReader& reader,
                                         const fs::path& plugin_root);

// Whether a route's resolved skill path may be touched: `skill_path` relative and the
// lexically resolved path inside `plugin_root`.
bool skill_path_confined(const RouteDef& route, const fs::path& plugin_root);

}  // namespace vorn::routing_table
