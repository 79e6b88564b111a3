#pragma once
// What a prompt holds of a routes table: the keywords found in it (substring or whole-word
// matching, lowercased) and the routes it names explicitly ("/id", "@id", "`id`").
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "core/routing/table.hpp"

namespace vorn::routing_matcher {

// A table made ready for matching: the route ids as characters and one automaton over
// every keyword's lowercase form, which finds in one pass over a prompt the keywords it
// holds. Refers to the routes it was built from, which must outlive it. Matching fills the
// automaton's links as the prompts reach them, so one matcher is used on one thread at a
// time.
struct Matcher {
  struct Index;  // matcher.cpp
  Matcher();
  Matcher(Matcher&&) noexcept;
  Matcher& operator=(Matcher&&) noexcept;
  ~Matcher();

  std::unique_ptr<Index> index;
};
Matcher build_matcher(const std::vector<routing_table::RouteDef>& routes);

// One keyword found: routes[route].keywords[keyword].
struct Found {
  uint32_t route = 0;
  uint32_t keyword = 0;
};

struct PromptMatch {
  std::vector<Found> keywords;  // each keyword once, in table order (a keyword listed twice: twice)
  std::vector<uint32_t> named;  // the routes the prompt names explicitly, in table order
};

// The keywords of `routes` that `prompt` holds and the routes it names; `matcher` built
// from `routes`.
PromptMatch match_prompt(const Matcher& matcher, const std::vector<routing_table::RouteDef>& routes,
                         std::string_view prompt);

}  // namespace vorn::routing_matcher
