/*
 * Turns a prompt into ranked route candidates, and those into a primary route, companions,
 * diagnostics and receipt text. The matcher's hits are merged per route, filtered against the
 * built-in weak sets, scored and sorted; result_from and route_diagnostics rely on that order,
 * since they take position 0 as the winner. Callers scoring many prompts can prepare the table
 * once, while the overload taking bare routes builds a matcher on each call.
 */
#include "core/routing/routing.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace vorn::routing {

PreparedRoutes prepare_routes(const std::vector<RouteDef>& routes) {
  PreparedRoutes out;
  out.routes = &routes;
  out.matcher = routing_matcher::build_matcher(routes);
  return out;
}

std::vector<ScoredCandidate> sorted_candidates(std::string_view prompt, const std::vector<RouteDef>& routes) {
  return sorted_candidates(prompt, prepare_routes(routes));
}

std::vector<ScoredCandidate> sorted_candidates(std::string_view prompt, const PreparedRoutes& table) {
  std::vector<ScoredCandidate> out;
  if (text::trim(prompt).empty()) return out;
  const auto& routes = *table.routes;
  const routing_matcher::PromptMatch found = routing_matcher::match_prompt(table.matcher, routes, prompt);

  // Both cursors only move forward, so the merge depends on named and keywords being in ascending
  // route order. An entry for an earlier route would never equal ri again and would block those
  // behind it.
  size_t next_found = 0, next_named = 0;
  for (size_t ri = 0; ri < routes.size(); ++ri) {
    const RouteDef& r = routes[ri];
    std::vector<std::string_view> matched;
    const bool is_explicit = next_named < found.named.size() && found.named[next_named] == ri;
    if (is_explicit) {
      ++next_named;
      matched.push_back(r.id);
    }
    for (; next_found < found.keywords.size() && found.keywords[next_found].route == ri; ++next_found)
      matched.push_back(r.keywords[found.keywords[next_found].keyword]);
    if (matched.empty()) continue;

    if (!is_explicit) {
      // The built-in set decides here, not the route's declared weak_keywords. For draft, matching
      // only "archive" drops the route; a further keyword outside the set, or naming the route,
      // keeps it.
      const auto& weak = routing_table::expected_weak_keywords_for_route(r.id);
      if (!weak.empty() && std::all_of(matched.begin(), matched.end(), [&](std::string_view m) {
            return std::find(weak.begin(), weak.end(), m) != weak.end();
          }))
        continue;
    }

    ScoredCandidate c;
    c.route_id = r.id;
    for (std::string_view m : matched) {
      // The score is added before the duplicate check, so a repeat raises it without being listed
      // again: two entries of "sdk" give 6 and one listed phrase.
      c.score += text::utf16_len(m);
      if (std::find(c.matched.begin(), c.matched.end(), m) == c.matched.end()) c.matched.emplace_back(m);
    }
    c.index = r.index;
    c.is_explicit = is_explicit;
    out.push_back(std::move(c));
  }

  std::stable_sort(out.begin(), out.end(), [](const ScoredCandidate& a, const ScoredCandidate& b) {
    if (a.is_explicit != b.is_explicit) return a.is_explicit;
    if (a.score != b.score) return a.score > b.score;
    return a.index < b.index;
  });
  return out;
}

MatchResult result_from(const std::vector<ScoredCandidate>& candidates) {
  MatchResult r;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (i == 0)
      r.primary = candidates[i].route_id;
    else
      r.companions.push_back(candidates[i].route_id);
    // A phrase matched by two routes appears here once for each of them.
    r.matched.insert(r.matched.end(), candidates[i].matched.begin(), candidates[i].matched.end());
  }
  return r;
}

std::pair<MatchResult, MatchDiagnostics> route_diagnostics(std::string_view prompt, const std::vector<RouteDef>& routes) {
  auto cands = sorted_candidates(prompt, routes);
  MatchDiagnostics d;
  if (cands.size() >= 2) {
    const auto& top = cands[0];
    const auto& second = cands[1];
    // An explicit top can score below the second, 3 against 9 for instance; the unsigned
    // subtraction would wrap, so the margin is 0 then.
    d.margin = top.score > second.score ? top.score - second.score : 0;
    // Explicit over non-explicit is decisive whatever the scores. Otherwise 10 against 8 is
    // ambiguous and 10 against 7 is not.
    if (!(top.is_explicit && !second.is_explicit) && d.margin <= 2) {
      d.ambiguous = true;
      d.runner_up = second.route_id;
    }
  }
  return {result_from(cands), std::move(d)};
}

Json MatchDiagnostics::to_json() const {
  Json j = Json::object();
  j["ambiguous"] = ambiguous;
  j["margin"] = margin;
  if (runner_up) j["runnerUp"] = *runner_up;
  return j;
}

std::string build_receipt_skeleton(const std::optional<std::string>& primary, const std::vector<std::string>& companions,
                                   const MatchDiagnostics& diag) {
  std::vector<std::string> lines;
  lines.emplace_back("### VORN routing receipt");
  lines.push_back(primary ? "Primary skill: " + *primary + " [layer=plugin, status=active]" : "Primary skill: none");
  if (companions.empty()) {
    lines.emplace_back("Companion skills: none");
  } else {
    std::vector<std::string> parts;
    for (const auto& c : companions) parts.push_back(c + " [layer=plugin]");
    lines.push_back("Companion skills: " + text::join(parts, ", "));
  }
  lines.emplace_back("Axis coordinate: not-applicable + skipped-with-reason(awaiting-axis-context)");
  if (primary) {
    // An unambiguous primary adds neither a hint nor an override line.
    if (diag.ambiguous) {
      lines.push_back("Machine hint: " + *primary + " (ambiguous, runnerUp=" + diag.runner_up.value_or("unknown") +
                      ", margin=" + std::to_string(diag.margin) + ")");
      lines.emplace_back("Routing override: none");
    }
  } else {
    lines.emplace_back("Machine hint: none");
    lines.emplace_back("Routing override: semantic");
  }
  return text::join(lines, "\n");
}

}  // namespace vorn::routing
