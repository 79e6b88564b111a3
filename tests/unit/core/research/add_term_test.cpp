/*
 * Checks how one add-term request is turned into a proposal or refused: which bad field is named
 * first, and what JSON candidate and Markdown a good one gives. The refused input is mended one
 * field at a time, so a later check shows on the next call.
 */
#include "core/research/add_term.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/slurp.hpp"

using namespace vorn;
using namespace vorn::research_add_term;

namespace {

TEST(AddTerm, ValidationOrderAndGolden) {
  // sourceType is compared untrimmed, so the leading blank in " manual" is an error and stays
  // visible in the message.
  AddTermInput in{"  ", "", {}, {}, "Plugin", " manual"};
  EXPECT_EQ(build_add_term_proposal(in).error(), "invalid sourceType:  manual");
  in.source_type = "manual";
  EXPECT_EQ(build_add_term_proposal(in).error(), "invalid scope: Plugin");
  in.scope = "unknown";
  EXPECT_EQ(build_add_term_proposal(in).error(), "missing required term");

  // Source paths are trimmed, blanks dropped and repeats folded with case kept: these five strings
  // leave three.
  AddTermInput ok{"  route `receipt\"  ", " ", {"docs/a.md", " docs/a.md ", "", "docs/b.md", "Docs/A.md"},
                  {"skills/router/routes.yaml"}, "plugin", "conversation"};
  auto p = build_add_term_proposal(ok);
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ((*p)["candidate"]["sourceRefs"], Json::parse(R"(["docs/a.md","docs/b.md","Docs/A.md"])"));
  EXPECT_EQ((*p)["candidate"]["recommendedNextAction"], "draft-entry");
  EXPECT_EQ((*p)["markdown"].get<std::string>(), vorn::test::slurp(std::string(VORN_FIXTURES) + "/research/add-term.golden.md"));

  // One blank path leaves the list empty, and manual-dry-run takes its place.
  auto empty = build_add_term_proposal({"t", "", {" "}, {}, "unknown", "manual"});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ((*empty)["candidate"]["sourceRefs"], Json::parse(R"(["manual-dry-run"])"));
  EXPECT_EQ((*empty)["candidate"]["recommendedNextAction"], "ask-maintainer");
  EXPECT_NE((*empty)["markdown"].get<std::string>().find("### Authority Chain\n\n- pending maintainer selection\n"),
            std::string::npos);
}

}  // namespace
