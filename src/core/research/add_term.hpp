#pragma once
// The add-term dry-run proposal: the candidate record a term would get in the candidate
// ledger and its Markdown, checked against the candidate rules (core/research/terminology).
// Never writes.
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vorn::research_add_term {

struct AddTermInput {
  std::string term;
  std::string summary;
  std::vector<std::string> sources;
  std::vector<std::string> authorities;
  std::string scope;
  std::string source_type;
};

// Trimmed, non-empty, first occurrence kept.
std::vector<std::string> unique_trimmed(const std::vector<std::string>& v);

// The dry-run proposal object (markdown, candidate, mode, writes), or one of
// "invalid sourceType: {}", "invalid scope: {}", "missing required term".
Result<Json> build_add_term_proposal(const AddTermInput& in);

}  // namespace vorn::research_add_term
