// `vorn skill get`: one compact JSON line from the embedded catalogue.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/json.hpp"
#include "e2e/harness.hpp"
#include "support/json_expect.hpp"
#include "support/slurp.hpp"

using vorn::test::keys_of;
using vorn::Json;
using vorn::e2e::run_vorn;

namespace {

// Reads the asset from the directory named by the VORN_ASSETS_DIR macro, giving the expected text
// independently of the command's output. A program built from older assets would therefore fail
// these comparisons.
std::string asset(const std::string& rel) { return vorn::test::slurp(std::string(VORN_ASSETS_DIR) + "/" + rel); }

}  // namespace

TEST(SkillGetCmd, PrintsOneCompactLineWithoutReferences) {
  auto r = run_vorn({"skill", "get", "--name", "design"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Has to be fatal, because calling back() on an empty string is undefined.
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.back(), '\n');
  // The first newline must also be the last character, so the markdown's own line breaks have to
  // be escaped within the JSON string.
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line";
  auto j = vorn::parse_json(r.out);
  ASSERT_TRUE(j.has_value());
  EXPECT_EQ(keys_of(*j), (std::vector<std::string>{"skill_name", "markdown"}));
  EXPECT_EQ(j->at("skill_name"), "design");
  EXPECT_EQ(j->at("markdown"), asset("skills/design/SKILL.md"));
  EXPECT_EQ(r.out, vorn::dump_compact(*j) + "\n");
}

TEST(SkillGetCmd, IncludeReferencesFollowsMarkdown) {
  auto r = run_vorn({"skill", "get", "--include-references", "--name", "discourse"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto j = vorn::parse_json(r.out);
  ASSERT_TRUE(j.has_value());
  EXPECT_EQ(keys_of(*j), (std::vector<std::string>{"skill_name", "markdown", "references"}));
  EXPECT_EQ(j->at("references"),
            Json::parse(R"([{"path":"feature-document-template.md",
                             "uri":"vorn://skills/discourse/references/feature-document-template.md"},
                            {"path":"structured-user-choice.md",
                             "uri":"vorn://skills/discourse/references/structured-user-choice.md"}])"));
  EXPECT_EQ(keys_of(j->at("references")[0]), (std::vector<std::string>{"path", "uri"}));

  // A skill with no references still gets the key, with an empty array, when the flag is given.
  // Callers can tell this from a run without the flag, where the key is absent.
  auto router = run_vorn({"skill", "get", "--name", "router", "--include-references"});
  ASSERT_EQ(router.status, 0) << router.err;
  EXPECT_NE(router.out.find(R"("references":[])"), std::string::npos) << router.out;
}

// The name index maps to skills/index.json instead of a SKILL.md, and its JSON arrives as a string
// under markdown, not as a nested object.
TEST(SkillGetCmd, IndexIsServedAsItsJsonText) {
  auto r = run_vorn({"skill", "get", "--name", "index"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto j = vorn::parse_json(r.out);
  ASSERT_TRUE(j.has_value());
  EXPECT_EQ(j->at("markdown"), asset("skills/index.json"));
}

TEST(SkillGetCmd, ErrorsGoToStderrWithExitOne) {
  struct Case {
    std::string name;
    std::string err;
  };
  // Names containing a slash are rejected as malformed, while well-formed unknown names fail the
  // allowlist. Design is refused although design exists, so the lookup is case-sensitive.
  const std::vector<Case> cases = {
      {"../design", "blocked-with-reason(invalid-uri): invalid skill name: ../design\n"},
      {"a/b", "blocked-with-reason(invalid-uri): invalid skill name: a/b\n"},
      {"no-such-skill", "blocked-with-reason(not-in-allowlist): vorn://skills/no-such-skill\n"},
      {"Design", "blocked-with-reason(not-in-allowlist): vorn://skills/Design\n"},
  };
  for (const auto& c : cases) {
    auto r = run_vorn({"skill", "get", "--name", c.name, "--include-references"});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

TEST(SkillGetCmd, MissingNameIsAUsageError) {
  auto r = run_vorn({"skill", "get"});
  // Status 2 marks a wrong command line, as opposed to status 1 for a name that was given but
  // refused.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
}

TEST(SkillGetCmd, ServesEmbeddedCopyNotTheDisk) {
  // The plugin root does not take part: pointing it elsewhere changes nothing.
  vorn::e2e::TempDir empty;
  vorn::e2e::RunOptions opts;
  // The directory holds no skills, so a command that read from the plugin root could not return
  // the design text.
  opts.env["VORN_PLUGIN_ROOT"] = empty.path().string();
  auto r = run_vorn({"skill", "get", "--name", "design"}, opts);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(vorn::parse_json(r.out)->at("markdown"), asset("skills/design/SKILL.md"));
}
