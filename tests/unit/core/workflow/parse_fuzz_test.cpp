// Bounded random input for the Markdown parser and the section parsers: no crash, no
// hang, and output that is valid JSON and stable under normalisation.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "core/json.hpp"
#include "core/workflow/fmt.hpp"
#include "core/workflow/parse.hpp"
#include "core/workflow/section_ids.hpp"
#include "core/workflow/section_items.hpp"
#include "support/timing.hpp"

using vorn::Json;

namespace {
// Mixes arbitrary bytes with the tokens the readers react to, so that both paths of
// every reader are reached.
std::string random_text(std::mt19937& rng) {
  // 27 entries, indices 0 to 26, and the numbers in the loop below depend on that count: adding or
  // removing a token means changing the 26, 27 and 35 there too.
  static const char* tokens[] = {"## ", "### ", "#### ", "- ", "* ", "|", "| a | b |\n", "|---|---|\n", "`", "`x`: `y`",
                                 "\n", "\r\n", " ", "Option A: n", "goal", "Scope", "目标", "范围内", "5.1", "\xe3\x80\x80",
                                 "```", "http://x", "docs/", "- `stepId`: S-VORN-0001\n", "[a](../b.md#c)", "\xff", "\x00"};
  std::string s;
  std::uniform_int_distribution<int> len(0, 80), pick(0, 35), byte(0, 255);
  int n = len(rng);
  for (int i = 0; i < n; ++i) {
    int p = pick(rng);
    // Picks 0 to 26 take a token and 27 to 35 a raw byte, so about one piece in four (9 of 36) is
    // arbitrary. Index 26 is the NUL token, which char_traits would measure as length 0; its
    // length is forced to 1 so that the byte really lands in the text.
    if (p < 27) s += std::string(tokens[p], p == 26 ? 1 : std::char_traits<char>::length(tokens[p]));
    else s.push_back(static_cast<char>(byte(rng)));
  }
  return s;
}
}  // namespace

TEST(WorkflowParseFuzz, RandomInputsGiveValidJson) {
  std::mt19937 rng(20261215);
  // Running out of time ends the loop without failing the test, so a slow machine simply covers
  // fewer inputs.
  const auto deadline = std::chrono::steady_clock::now() + vorn::test::scaled(std::chrono::seconds(20));
  const char* kinds[] = {"feature", "step", "other"};
  for (int i = 0; i < 3000 && std::chrono::steady_clock::now() < deadline; ++i) {
    const std::string text = random_text(rng);
    // Odd rounds get a Step file name and even rounds a Feature one, so the kind can be inferred
    // even when the text names no id.
    auto doc = vorn::workflow_parse::parse_md_content(text, i % 2 ? "/r/docs/.vorn/steps/S-VORN-0001-x.md"
                                                                  : "/r/docs/.vorn/draft/F-VORN-0001-x.md",
                                                      "/r");
    ASSERT_TRUE(doc.ok());
    const std::string out = vorn::workflow_fmt::to_canonical_string(*doc);
    auto back = vorn::parse_json(out);
    ASSERT_TRUE(back.has_value()) << out;
    Json prepared = vorn::workflow_fmt::prepare_document(*back);
    // Preparing a document that is already prepared must change nothing.
    EXPECT_EQ(vorn::workflow_fmt::prepare_document(prepared), prepared);
    for (const char* kind : kinds) {
      for (auto id : vorn::workflow_section_ids::section_ids(kind)) {
        // The whole raw text is passed as if it were one section's body, so the item readers also
        // meet headings and broken bytes.
        Json items = vorn::workflow_section_items::parse_items_for_section(kind, id, text);
        ASSERT_TRUE(items.is_object());
        ASSERT_TRUE(vorn::parse_json(vorn::dump_pretty(items)).has_value());
      }
    }
  }
}
