// workflow next and workflow query through the built binary.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/harness.hpp"

using vorn::e2e::run_vorn;
using vorn::e2e::TempDir;

namespace {

// Builds a small tree of one Feature and one Step that point at each other, then asks the binary
// for recommendations, query results and a read plan over it. The Step is review-passed and ready
// to promote, which makes it the top recommendation, while the Feature is merely designed. Each
// test writes its own copy of the tree into a temporary directory, so none depends on another. The
// ids and titles written here reappear in the expected outputs, so a change to the tree means
// changing those too.
void write_tree(const TempDir& t) {
  t.write("docs/.vorn/draft/F-VORN-0001-login.json",
          R"({"kind":"feature","featureId":"F-VORN-0001","title":"Login","status":"designed","nextHandoff":"implement",)"
          R"("sections":{"step-breakdown":{"sectionStatus":"done","items":{"steps":[{"stepId":"S-VORN-0001"}]}}}})");
  t.write("docs/.vorn/steps/S-VORN-0001-form.json",
          R"({"kind":"step","stepId":"S-VORN-0001","title":"Form","status":"review-passed","nextHandoff":"promote",)"
          R"("sourceFeature":{"id":"F-VORN-0001","href":"../draft/F-VORN-0001-login.json"},)"
          R"("sections":{"implementation-ready-brief":{"sectionStatus":"done","items":{"readiness":{"readiness":"Yes"}}}}})");
}

}  // namespace

TEST(WorkflowNextE2e, JsonAndMarkdownForms) {
  TempDir t;
  write_tree(t);
  const std::string root = t.path().string();
  auto j = run_vorn({"workflow", "next", "--root", root});
  ASSERT_EQ(j.status, 0) << j.err;
  EXPECT_EQ(j.out.substr(0, 2), "{\n");
  EXPECT_EQ(j.out.back(), '\n');
  // The id has to follow the opening brace directly, so this pins the key order and the
  // indentation as well as the chosen Step.
  EXPECT_NE(j.out.find("\"primaryRecommendation\": {\n    \"id\": \"S-VORN-0001\""), std::string::npos) << j.out;
  EXPECT_NE(j.out.find("\"score\": 245"), std::string::npos);

  auto md = run_vorn({"workflow", "next", "--root", root, "--format", "markdown"});
  ASSERT_EQ(md.status, 0) << md.err;
  EXPECT_EQ(md.out, "# Workflow next\n\n**Primary**: `S-VORN-0001` (step) score=245\n\n");

  // Only the exact word selects Markdown.
  for (const char* f : {"md", "Markdown"}) {
    auto r = run_vorn({"workflow", "next", "--root", root, "--format", f});
    EXPECT_EQ(r.out.substr(0, 1), "{") << f;
  }

  // A limit of 0 removes the primary recommendation too, leaving the bare heading.
  auto lim = run_vorn({"workflow", "next", "--root", root, "--limit", "0", "--format", "markdown"});
  EXPECT_EQ(lim.out, "# Workflow next\n\n");
  // With Steps out of scope the Feature becomes primary at 40, although the Step's 245 beats it in
  // the default scope.
  auto scope = run_vorn({"workflow", "next", "--root", root, "--scope", "feature", "--format", "markdown"});
  EXPECT_EQ(scope.out, "# Workflow next\n\n**Primary**: `F-VORN-0001` (feature) score=40\n\n");
  // No document in the tree has this Feature id, and that gives an empty summary, not an error.
  auto feat = run_vorn({"workflow", "next", "--root", root, "--feature", "F-VORN-0002", "--format", "markdown"});
  EXPECT_EQ(feat.out, "# Workflow next\n\n");
}

TEST(WorkflowQueryE2e, DocumentFilterAndRefusal) {
  TempDir t;
  write_tree(t);
  const std::string root = t.path().string();
  // The filter would exclude this Step, yet its title is still returned: when `--id` and `--path`
  // are both given, they decide the answer.
  auto d = run_vorn({"workflow", "query", "--id", "S-VORN-0001", "--path", "$.title", "--root", root,
                     "--filter", "kind=feature"});
  ASSERT_EQ(d.status, 0) << d.err;
  EXPECT_EQ(d.out,
            "{\n  \"report\": \"workflow-query\",\n  \"status\": \"ok\",\n  \"id\": \"S-VORN-0001\",\n"
            "  \"path\": \"$.title\",\n  \"pointer\": \"/title\",\n  \"result\": \"Form\"\n}\n");

  // An id alone is refused, though the same id with a filter is accepted in the cases below.
  auto refused = run_vorn({"workflow", "query", "--id", "S-VORN-0001", "--root", root});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "query requires --id and --path, or --filter\n");

  struct Case {
    std::vector<std::string> extra;
    std::string ids;
  };
  // Each `ids` lists the expected matches in output order, each followed by a comma. A filter
  // without `=` narrows nothing, so `nothing` still lists both documents.
  const std::vector<Case> cases = {
      {{}, "F-VORN-0001,S-VORN-0001,"},
      {{"--path", "$.title"}, "F-VORN-0001,S-VORN-0001,"},
      {{"--filter", "kind=feature"}, "F-VORN-0001,"},
      {{"--filter", "status=review-passed"}, "S-VORN-0001,"},
      {{"--filter", "status="}, ""},
      {{"--filter", "nothing"}, "F-VORN-0001,S-VORN-0001,"},
      {{"--id", "S-VORN-0001", "--filter", "kind=step"}, "S-VORN-0001,"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"workflow", "query", "--root", root};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = run_vorn(args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string got;
    // The searched text is 7 characters long and an id such as `S-VORN-0001` is 11, hence the two
    // numbers. Its opening quote keeps keys like `featureId` from matching.
    for (size_t p = r.out.find("\"id\": \""); p != std::string::npos; p = r.out.find("\"id\": \"", p + 1))
      got += r.out.substr(p + 7, 11) + ",";
    EXPECT_EQ(got, c.ids) << r.out;
  }

  // The requested field appears under the path exactly as typed, `$.nextHandoff`, and not under
  // the bare field name.
  auto fields = run_vorn({"workflow", "query", "--root", root, "--filter", "kind=step", "--fields", "$.nextHandoff"});
  EXPECT_NE(fields.out.find("\"kind\": \"step\",\n      \"$.nextHandoff\": \"promote\"\n"), std::string::npos)
      << fields.out;
}

TEST(WorkflowPlanReadE2e, FormsAndNotFound) {
  TempDir t;
  write_tree(t);
  const std::string root = t.path().string();
  auto j = run_vorn({"workflow", "plan-read", "--id", "S-VORN-0001", "--root", root});
  ASSERT_EQ(j.status, 0) << j.err;
  EXPECT_NE(j.out.find("\"recommendedSequence\""), std::string::npos);
  auto md = run_vorn({"workflow", "plan-read", "--id", "S-VORN-0001", "--root", root, "--format", "markdown"});
  EXPECT_EQ(md.out.substr(0, 33), "# Read plan for `S-VORN-0001`\n\n1.");
  // The length counts bytes: the dash takes three in UTF-8, which brings this ending to 41.
  EXPECT_EQ(md.out.substr(md.out.size() - 41), "getSection** \u2014 Section `dependencies`\n\n");
  // An unknown id still exits with 0, and the answer is JSON even though Markdown was asked for,
  // so callers have to read `status`.
  auto nf = run_vorn({"workflow", "plan-read", "--id", "S-VORN-0042", "--root", root, "--format", "markdown"});
  EXPECT_EQ(nf.status, 0);
  EXPECT_EQ(nf.out, "{\n  \"report\": \"workflow-plan-read\",\n  \"status\": \"not-found\",\n  \"id\": \"S-VORN-0042\"\n}\n");
}
