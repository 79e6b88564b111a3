// Documents built to crash or stall a check: very deep nesting and a FIFO named like a
// document.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "e2e/harness.hpp"

using vorn::e2e::run_vorn;
using vorn::e2e::TempDir;

TEST(HostileDocsE2e, DeepNestingIsAFindingNotACrash) {
  TempDir t;
  const int depth = 100000;
  std::string doc = R"({"kind":"step","stepId":"S-VORN-0009","owner":)";
  doc += std::string(depth, '[') + std::string(depth, ']') + "}";
  t.write("docs/.vorn/steps/S-VORN-0009-x.json", doc);
  auto r = run_vorn({"workflow", "validate", "--root", t.path().string()});
  EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status;
  EXPECT_NE(r.out.find("nesting deeper than 1000 levels"), std::string::npos) << r.out.substr(0, 400);
  EXPECT_LT(r.out.size(), 20000u);
}

// The FIFO is neither waited on (the run ends within the harness's deadline) nor reported:
// the audit is the one of the real document alone.
TEST(HostileDocsE2e, FifoNamedLikeADocumentIsSkipped) {
  TempDir t;
  t.write("docs/.vorn/steps/S-VORN-0001-a.json",
          R"({"kind":"step","stepId":"S-VORN-0001","sections":{"goal":{"sectionStatus":"done","items":{"prose":"Ship the export."}}}})");
  ASSERT_EQ(::mkfifo((t.path() / "docs/.vorn/steps/S-VORN-0009-x.json").c_str(), 0600), 0);
  auto r = run_vorn({"workflow", "items", "audit", "--prose-blob", "--root", t.path().string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, R"({
  "report": "workflow-items-audit",
  "status": "ok",
  "proseBlobCount": 1,
  "slots": [
    {
      "id": "S-VORN-0001",
      "path": "docs/.vorn/steps/S-VORN-0001-a.json",
      "section": "goal",
      "bytes": 16
    }
  ]
}
)");
}
