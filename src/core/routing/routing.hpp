#pragma once
// Prompt scoring over the routes table (`table`, matched by `matcher`): the ranked
// candidates, the match result and its diagnostics, and the routing receipt skeleton.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/routing/matcher.hpp"
#include "core/routing/table.hpp"

namespace vorn::routing {

// The route scoring takes, by the name its callers use.
using routing_table::RouteDef;

struct ScoredCandidate {
  std::string route_id;
  std::vector<std::string> matched;  // id first when explicit, then keywords; no repeats
  uint64_t score = 0;                // UTF-16 length of the matched phrases, repeats counted
  size_t index = 0;
  bool is_explicit = false;
};

struct MatchResult {
  std::optional<std::string> primary;
  std::vector<std::string> companions;
  std::vector<std::string> matched;
};

struct MatchDiagnostics {
  bool ambiguous = false;
  uint64_t margin = 0;
  std::optional<std::string> runner_up;

  // {"ambiguous", "margin", "runnerUp"?}
  Json to_json() const;
};

// Ranked candidates: explicit mentions first, then higher score, then lower index.
std::vector<ScoredCandidate> sorted_candidates(std::string_view prompt, const std::vector<RouteDef>& routes);

// A table made ready for scoring, once per process or per replay of many prompts, with
// its matcher. Refers to `routes`, which must outlive it. Scoring fills the matcher's
// links as the prompts reach them, so one table is scored on one thread at a time.
struct PreparedRoutes {
  const std::vector<RouteDef>* routes = nullptr;
  routing_matcher::Matcher matcher;
};
PreparedRoutes prepare_routes(const std::vector<RouteDef>& routes);
std::vector<ScoredCandidate> sorted_candidates(std::string_view prompt, const PreparedRoutes& table);
MatchResult result_from(const std::vector<ScoredCandidate>& candidates);
std::pair<MatchResult, MatchDiagnostics> route_diagnostics(std::string_view prompt,
                                                           const std::vector<RouteDef>& routes);

// Markdown lines of the routing receipt, joined by "\n", no trailing newline.
std::string build_receipt_skeleton(const std::optional<std::string>& primary,
                                   const std::vector<std::string>& companions, const MatchDiagnostics& diag);

}  // namespace vorn::routing
