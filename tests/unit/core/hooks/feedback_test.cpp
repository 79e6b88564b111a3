#include "core/hooks/feedback.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "support/temp_dir.hpp"

using namespace vorn;
using namespace vorn::hooks_feedback;

namespace {

using vorn::test::TempDir;

const char* kReadme = "# Feedback corpus\n\nSee legacy-usage-observations.md.\n";
const char* kTemplate = "- `feedbackKind`:\n- `outcome`:\n- `changeRequested`:\n- `privacyReview`:\n";

std::string unified(const std::string& id, const std::string& status, const std::string& extra = "") {
  return "- `feedbackId`: `" + id + "`\n- `status`: " + status +
         "\n- `recordType`: project-feedback\n- `feedbackKind`: k\n- `pluginTarget`: p\n- `privacyReview`: ok\n"
         "- `changeRequested`: c\n- `suggestedHandoff`: h\n" + extra;
}

Json run(const TempDir& d, bool archive = true) { return check(workspace::LocalFs{}, d.path(), archive).value(); }

}  // namespace

TEST(FeedbackField, MetadataLineRule) {
  struct Case {
    const char* text;
    std::optional<std::string> want;
  } cases[] = {
      {"- `status`: `open`\n", "open"},
      {"- `status`:   closed  \n", "closed"},
      {"- `status`: `open` (later)\n", "`open` (later)"},
      {"- `status`: `open`  \n", "`open`"},
      {"- `status`: `open`\r\n", "`open`"},
      {"- `status`:\n\n   next\n", "next"},
      {"- `status`:", ""},
      {"  - `status`: x\n", std::nullopt},
      {"- `statusX`: x\n", std::nullopt},
      {"- `status`: first\n- `status`: second\n", "first"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_field(c.text, "status"), c.want) << c.text;
  EXPECT_EQ(parse_field("- `a.b`: 1\n- `axb`: 2\n", "a.b"), "1");
  EXPECT_EQ(parse_field("- `axb`: 2\n", "a.b"), std::nullopt);
}

TEST(FeedbackCheck, MissingFolderIsBlocked) {
  TempDir d;
  EXPECT_EQ(run(d).dump(),
            R"~({"report":"plugin-feedback-check","status":"blocked-with-reason(feedback-directory-missing)","feedbackDir":"docs/feedback"})~");
}

TEST(FeedbackCheck, CleanEmptyCorpus) {
  TempDir d;
  d.write("docs/feedback/README.md", kReadme);
  d.write("docs/feedback/FB-VORN-000-template.md", kTemplate);
  EXPECT_EQ(run(d).dump(),
            R"({"report":"plugin-feedback-check","mode":"read-only","feedbackDir":"docs/feedback","totals":{"active":0,"archived":0,"open":0,"closed":0,"archiveCandidates":0,"issues":0,"warnings":0},"nextFeedbackId":"FB-VORN-001","openFeedback":[],"archiveCandidates":[],"archivedNow":[],"issues":[],"warnings":[]})");
}

TEST(FeedbackCheck, CorpusFiles) {
  TempDir d;
  d.write("docs/feedback/FB-VORN-000-template.md", "- `feedbackKind`\n");
  Json r = run(d);
  EXPECT_EQ(r["issues"], Json::parse(R"(["docs/feedback/README.md is missing",
    "docs/feedback/FB-VORN-000-template.md missing unified core fields",
    "docs/feedback/README.md must link retired UO evidence to legacy-usage-observations.md"])"));
  TempDir e;
  e.write("docs/feedback/README.md", "plain\n");
  e.write("docs/feedback/FB-VORN-000-template.md", "");
  EXPECT_EQ(run(e)["issues"], Json::parse(R"(["docs/feedback/README.md must describe Feedback as a unified corpus",
    "docs/feedback/README.md must link retired UO evidence to legacy-usage-observations.md"])"));
}

TEST(FeedbackCheck, DocumentTestsOneToEight) {
  TempDir d;
  d.write("docs/feedback/README.md", kReadme);
  d.write("docs/feedback/FB-VORN-000-template.md", kTemplate);
  d.write("docs/feedback/FB-VORN-001-empty.md", "");
  d.write("docs/feedback/FB-VORN-002-bad.md", unified("FB-VORN-009", "Closed"));
  d.write("docs/feedback/FB-VORN-003-closed.md", unified("FB-VORN-003", "closed", "- `closureReason`: N/A\n"));
  d.write("docs/feedback/FB-VORN-004-ok.md", unified("FB-VORN-004", "closed", "- `closureReason`: n/a\n"));
  d.write("docs/feedback/FB-VORN-005-legacy.md",
          "- `feedbackId`: FB-VORN-005\n- `status`: open\n- `pluginTarget`: p\n- `suggestionType`: s\n"
          "- `nextAction`: act\n\n## Compatibility Notes\n");
  d.write("docs/feedback/FB-VORN-006-crlf.md",
          "- `feedbackId`: FB-VORN-006\n- `status`: open\n- `pluginTarget`: p\n- `suggestionType`: s\n"
          "## Compatibility Notes\r\n");
  d.write("docs/feedback/FB-VORN-007-dup.md", unified("FB-VORN-004", "open"));
  d.write("docs/feedback/FB-VORN-008-dup.md", unified("FB-VORN-004", "observed"));
  d.write("docs/feedback/archive/FB-VORN-012-old.md", unified("FB-VORN-012", "open"));
  d.write("docs/feedback/archive/FB-VORN-013-done.md", unified("FB-VORN-013", "closed", "- `closureReason`: done\n"));
  for (const char* skipped : {"FB-VORN-07-x.md", "FB-VORN-0007-x.md", "FB-VORN-077-.md", "FB-VORN-077-x.MD",
                              "FB-VORN-000-notes.md", "legacy-usage-observations.md"})
    d.write(std::string("docs/feedback/") + skipped, "");
  Json r = run(d);
  EXPECT_EQ(r["issues"], Json::parse(R"([
    "docs/feedback/FB-VORN-001-empty.md: missing metadata feedbackId, status, pluginTarget",
    "docs/feedback/FB-VORN-001-empty.md: must be unified Feedback or legacy-compatible with compatibility note",
    "docs/feedback/FB-VORN-001-empty.md: feedbackId missing does not match filename FB-VORN-001",
    "docs/feedback/FB-VORN-002-bad.md: feedbackId FB-VORN-009 does not match filename FB-VORN-002",
    "docs/feedback/FB-VORN-002-bad.md: status must be open, observed, candidate, or closed, got Closed",
    "docs/feedback/FB-VORN-003-closed.md: closed feedback requires closureReason",
    "docs/feedback/FB-VORN-006-crlf.md: must be unified Feedback or legacy-compatible with compatibility note",
    "docs/feedback/FB-VORN-007-dup.md: feedbackId FB-VORN-004 does not match filename FB-VORN-007",
    "docs/feedback/FB-VORN-007-dup.md: duplicate feedbackId FB-VORN-004 also used by docs/feedback/FB-VORN-004-ok.md",
    "docs/feedback/FB-VORN-008-dup.md: feedbackId FB-VORN-004 does not match filename FB-VORN-008",
    "docs/feedback/FB-VORN-008-dup.md: duplicate feedbackId FB-VORN-004 also used by docs/feedback/FB-VORN-004-ok.md",
    "docs/feedback/archive/FB-VORN-012-old.md: archived feedback must have status closed"])"))
      << r["issues"].dump(2);
  EXPECT_EQ(r["warnings"], Json::parse(R"(["docs/feedback/FB-VORN-003-closed.md: closed feedback is archive-candidate",
    "docs/feedback/FB-VORN-004-ok.md: closed feedback is archive-candidate"])"));
  EXPECT_EQ(r["totals"].dump(),
            R"({"active":8,"archived":2,"open":4,"closed":3,"archiveCandidates":2,"issues":12,"warnings":2})");
  EXPECT_EQ(r["nextFeedbackId"], "FB-VORN-014");
  EXPECT_EQ(r["openFeedback"][0].dump(),
            R"({"feedbackId":"FB-VORN-005","file":"docs/feedback/FB-VORN-005-legacy.md","triageTarget":"unknown","nextAction":"act"})");
  EXPECT_EQ(run(d, false)["nextFeedbackId"], "FB-VORN-009");
}

TEST(FeedbackCheck, NextIdPadsToThreeDigitsAndGrows) {
  TempDir d;
  d.write("docs/feedback/README.md", kReadme);
  d.write("docs/feedback/FB-VORN-999-last.md", unified("FB-VORN-999", "open"));
  EXPECT_EQ(run(d)["nextFeedbackId"], "FB-VORN-1000");
  TempDir e;
  e.write("docs/feedback/README.md", kReadme);
  e.write("docs/feedback/FB-VORN-009-a.md", unified("FB-VORN-009", "open"));
  EXPECT_EQ(run(e)["nextFeedbackId"], "FB-VORN-010");
}
