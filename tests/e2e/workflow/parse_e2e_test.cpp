// workflow parse, fmt and items audit through the built binary.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/harness.hpp"

using vorn::e2e::run_vorn;
using vorn::e2e::TempDir;
namespace fs = std::filesystem;

namespace {
// Drives the commands that turn Markdown documents into JSON, keep that JSON in canonical layout
// and audit its sections for prose. Each test writes small documents into a temporary root, runs
// the binary on them, then checks the exit status, the output and the files left behind. The Step
// text below is the valid Markdown source that the conversion tests start from. Writing depends on
// `--apply` for `parse`, whereas `fmt` rewrites files unless `--check` is given.
const char* kStep =
    "# S\n\n- `stepId`: `S-VORN-0001`\n- `createdAt`: 2024-01-01\n- `updatedAt`: 2024-01-01\n\n## Goal\n\nDo it.\n";
}

TEST(WorkflowParseE2e, FmtCheckCanonicalAndNot) {
  TempDir t;
  t.write("docs/.vorn/steps/S-VORN-0001-s.md", kStep);
  auto w = run_vorn({"workflow", "parse", "--all", "--apply", "--root", t.path().string()});
  ASSERT_EQ(w.status, 0) << w.err;
  // A converted document is canonical, with or without a final newline.
  auto c = run_vorn({"workflow", "fmt", "--check", "--root", t.path().string()});
  EXPECT_EQ(c.status, 0) << c.err;
  // The added newline is the sole difference from the converter's output, so this pass shows that
  // the check tolerates it.
  t.write("docs/.vorn/steps/S-VORN-0001-s.json", t.read("docs/.vorn/steps/S-VORN-0001-s.json") + "\n");
  EXPECT_EQ(run_vorn({"workflow", "fmt", "--check", "--root", t.path().string()}).status, 0);

  // Compact layout, and a legacy body section: both not canonical.
  t.write("docs/.vorn/draft/F-VORN-0001-a.json",
          R"({"schemaVersion":4,"kind":"feature","featureId":"F-VORN-0001","sections":{}})");
  t.write("docs/.vorn/draft/F-VORN-0002-b.json",
          "{\n  \"schemaVersion\": 5,\n  \"kind\": \"step\",\n  \"sections\": {\n    \"goal\": {\n      \"body\": \"x\"\n    }\n  }\n}");
  // Both files must be named in one run: the check goes on after the first document that is not
  // canonical and gives its summary error as well.
  auto bad = run_vorn({"workflow", "fmt", "--check", "--root", t.path().string()});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("not canonical: "), std::string::npos);
  EXPECT_NE(bad.err.find("F-VORN-0001-a.json"), std::string::npos);
  EXPECT_NE(bad.err.find("F-VORN-0002-b.json"), std::string::npos);
  EXPECT_NE(bad.err.find("fmt-check-failed"), std::string::npos);
  EXPECT_TRUE(bad.out.empty());

  // fmt rewrites them; afterwards the check passes and a version-5 document stays 5.
  auto f = run_vorn({"workflow", "fmt", "--root", t.path().string()});
  ASSERT_EQ(f.status, 0) << f.err;
  EXPECT_EQ(run_vorn({"workflow", "fmt", "--check", "--root", t.path().string()}).status, 0);
  const std::string b = t.read("docs/.vorn/draft/F-VORN-0002-b.json");
  EXPECT_NE(b.find("\"schemaVersion\": 5"), std::string::npos);
  // The legacy `body` text moves into `statement`, so formatting changes structure as well as
  // layout.
  EXPECT_NE(b.find("\"statement\": \"x\""), std::string::npos);
  // The rewritten file ends without a newline, although the check accepts one.
  EXPECT_NE(b.back(), '\n');

  // Invalid JSON stops the run with the reader's message.
  t.write("docs/.vorn/steps/S-VORN-0009-z.json", "{");
  auto inv = run_vorn({"workflow", "fmt", "--check", "--root", t.path().string()});
  EXPECT_EQ(inv.status, 1);
  // Unreadable input is a different failure from a layout mismatch, so the summary error of the
  // check must not appear.
  EXPECT_EQ(inv.err.find("fmt-check-failed"), std::string::npos);
}

TEST(WorkflowParseE2e, ParseCommandRules) {
  TempDir t;
  t.write("docs/.vorn/steps/S-VORN-0001-s.md", kStep);
  const std::string root = t.path().string();
  auto none = run_vorn({"workflow", "parse", "--root", root});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "specify --from-md <path> or --all\n");

  // Without `--apply` the converted document goes to standard output and `--out` creates nothing.
  auto dry = run_vorn({"workflow", "parse", "--from-md", "docs/.vorn/steps/S-VORN-0001-s.md", "--out", "o.json", "--root", root});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.out.substr(0, 2), "{\n");
  EXPECT_EQ(dry.out.back(), '\n');
  EXPECT_FALSE(fs::exists(t.path() / "o.json"));

  auto out = run_vorn({"workflow", "parse", "--from-md", "docs/.vorn/steps/S-VORN-0001-s.md", "--out", "o.json", "--apply", "--root", root});
  ASSERT_EQ(out.status, 0) << out.err;
  // The relative `o.json` is resolved against the root and reported as an absolute path.
  EXPECT_NE(out.out.find("\"written\": \"" + (t.path() / "o.json").string() + "\""), std::string::npos);

  // Confinement: --from-md and --out stay in the root; --out must be JSON.
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{"--from-md", "/etc/hostname"},
        std::vector<std::string>{"--from-md", "../x.md"},
        std::vector<std::string>{"--from-md", "docs/.vorn/steps/S-VORN-0001-s.md", "--out", "../escape.json", "--apply"},
        std::vector<std::string>{"--from-md", "docs/.vorn/steps/S-VORN-0001-s.md", "--out", "o.txt", "--apply"}}) {
    std::vector<std::string> a = {"workflow", "parse", "--root", root};
    a.insert(a.end(), extra.begin(), extra.end());
    auto r = run_vorn(a);
    EXPECT_EQ(r.status, 1) << extra[1];
    // `rfind` with position 0 can match only at the start, so this is a prefix test: the message
    // has to begin with `parse-failed: `.
    EXPECT_EQ(r.err.rfind("parse-failed: ", 0), 0u) << r.err;
  }
  // `../escape.json` would land in the parent of the root, so that is where a stray file is looked
  // for.
  EXPECT_FALSE(fs::exists(t.path().parent_path() / "escape.json"));
  // A symbolic link at the target is replaced, never written through.
  fs::create_symlink("/tmp/vorn-parse-link-target-should-not-exist.json", t.path() / "link.json");
  auto link = run_vorn({"workflow", "parse", "--from-md", "docs/.vorn/steps/S-VORN-0001-s.md", "--out", "link.json", "--apply", "--root", root});
  EXPECT_EQ(link.status, 0) << link.err;
  // The link dangles, so writing through it would have created this file.
  EXPECT_FALSE(fs::exists("/tmp/vorn-parse-link-target-should-not-exist.json"));

  // --all --apply keeps an existing JSON document and reports it as skipped.
  t.write("docs/.vorn/steps/S-VORN-0001-s.json", "{\"edited\": true}");
  auto all = run_vorn({"workflow", "parse", "--all", "--apply", "--root", root});
  ASSERT_EQ(all.status, 0) << all.err;
  // The existing text is no converted Step, so finding it byte for byte shows that it was neither
  // overwritten nor reformatted.
  EXPECT_EQ(t.read("docs/.vorn/steps/S-VORN-0001-s.json"), "{\"edited\": true}");
  EXPECT_NE(all.out.find("\"reason\": \"json-exists\""), std::string::npos);

  // A failing file fails the run after the report.
  t.write("docs/.vorn/steps/S-VORN-0002-bad.md", std::string("\xff\xfe", 2));
  // The bytes 0xff 0xfe are not valid UTF-8, so this document cannot be read as text. Even so the
  // report still reaches standard output, and the error line goes to standard error.
  auto fail = run_vorn({"workflow", "parse", "--all", "--root", root});
  EXPECT_EQ(fail.status, 1);
  EXPECT_NE(fail.out.find("\"status\": \"fail\""), std::string::npos);
  EXPECT_EQ(fail.err, "parse-all-failed\n");
}

TEST(WorkflowParseE2e, ItemsAudit) {
  TempDir t;
  // Two of these four sections count. `goal` has prose of 15 bytes and `scope` has a body but no
  // items. `inputs` has items beside its body and its prose is blank, and `use-case` has a
  // statement instead of prose, so neither is listed.
  t.write("docs/.vorn/steps/S-VORN-0001-a.json",
          R"({"stepId":"S-VORN-0001","sections":{"goal":{"items":{"prose":"fifteen bytes!!"}},"scope":{"body":""},)"
          R"("inputs":{"items":{"prose":"  "},"body":"x"},"use-case":{"items":{"statement":"s"}}}})");
  // None of the next three files may add a slot: one keeps its sections in an array, one lies in
  // an archive folder and one is Markdown. The count of 2 would rise if any were audited.
  t.write("docs/.vorn/steps/S-VORN-0002-b.json", R"({"stepId":"S-VORN-0002","sections":[{"id":"goal","body":"x"}]})");
  t.write("docs/.vorn/steps/archive/S-VORN-0003-c.json", R"({"stepId":"S","sections":{"goal":{"body":"x"}}})");
  t.write("docs/.vorn/steps/S-VORN-0004-d.md", "## Goal\nx\n");
  auto r = run_vorn({"workflow", "items", "audit", "--prose-blob", "--root", t.path().string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n  \"report\": \"workflow-items-audit\",\n  \"status\": \"ok\",\n  \"proseBlobCount\": 2,\n  \"slots\": [\n"
            "    {\n      \"id\": \"S-VORN-0001\",\n      \"path\": \"docs/.vorn/steps/S-VORN-0001-a.json\",\n"
            "      \"section\": \"goal\",\n      \"bytes\": 15\n    },\n"
            "    {\n      \"id\": \"S-VORN-0001\",\n      \"path\": \"docs/.vorn/steps/S-VORN-0001-a.json\",\n"
            "      \"section\": \"scope\",\n      \"legacyBody\": true\n    }\n  ]\n}\n");
  auto refused = run_vorn({"workflow", "items", "audit", "--root", t.path().string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "items audit requires --prose-blob\n");
}
