/*
 * Checks how the registry of promoted nodes is built, compared and written. registry_document lays
 * out the JSON, would_change compares it with the stored text while setting the time stamp aside,
 * and emit_registry scans the project and then either reports or writes. Tests of emit_registry
 * run on a RegistryTree, which is empty or filled from a fixture folder, and read the written file
 * back through it. Failed writes come back as reports with status fail, so the tests can call
 * value() on them too.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "core/regex.hpp"
#include "core/workflow/registry.hpp"
#include "support/slurp.hpp"
#include "support/temp_dir.hpp"
#include "support/json_expect.hpp"

using vorn::test::keys_of;
using namespace vorn;
namespace fs = std::filesystem;
namespace wr = vorn::workflow_registry;

namespace {

struct RegistryTree {
  vorn::test::TempDir tmp{"vorn-registry"};
  // The project is a subfolder of the temporary folder, so a test can place files outside the root
  // that are still inside the temporary folder. base must come before root, in the order the
  // declaration gives.
  fs::path base = tmp.path(), root = tmp.mkdir("project");
  explicit RegistryTree(const char* fixture = nullptr) {
    if (fixture) fs::copy(fs::path(VORN_FIXTURES) / "registry" / fixture, root, fs::copy_options::recursive);
  }
  static std::string read(const fs::path& p) { return vorn::test::slurp(p); }
  std::string registry() const { return read(root / wr::kTarget); }
  void put(const std::string& rel, const std::string& text) const {
    // Creates missing parent folders first, so a test can add a file to an empty project. Binary
    // mode keeps the text byte for byte.
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel, std::ios::binary) << text;
  }
};

// Builds a fresh list on each call, so a test can change one entry without touching the others.
Json sample_entries() {
  return Json::parse(R"([{"id":"S-VORN-0001","kind":"step","status":"promoted","path":"docs/.vorn/steps/S-VORN-0001-a.json"}])");
}

}  // namespace

TEST(WorkflowRegistryDocument, KeysInOrder) {
  Json doc = wr::registry_document("2026-01-02T03:04:05.006Z", Json::array());
  // The exact text fixes the key order and the two-space layout, and shows that no newline follows
  // the last brace.
  EXPECT_EQ(dump_pretty(doc),
            "{\n  \"schemaVersion\": 1,\n  \"generatedAt\": \"2026-01-02T03:04:05.006Z\",\n"
            "  \"source\": \"workflow-ledger\",\n  \"entries\": []\n}");
}

TEST(WorkflowRegistryWouldChange, ComparesEverythingButTheStamp) {
  const Json doc = wr::registry_document("2026-01-02T03:04:05.006Z", sample_entries());
  const std::string same = dump_pretty(doc);
  // Same entries with another stamp: the one difference that must not count as a change.
  const std::string older = dump_pretty(wr::registry_document("2025-12-31T23:59:59.999Z", sample_entries()));
  Json other_entries = sample_entries();
  other_entries[0]["path"] = "docs/.vorn/steps/S-VORN-0001-b.json";
  const std::string other = dump_pretty(wr::registry_document("2026-01-02T03:04:05.006Z", other_entries));
  Json moved = Json::object();  // the stamp in another place changes the file text
  moved["schemaVersion"] = 1;
  moved["source"] = "workflow-ledger";
  moved["generatedAt"] = "2025-12-31T23:59:59.999Z";
  moved["entries"] = sample_entries();
  // Works on a copy, since doc itself is what every case is compared with.
  Json unstamped = doc;
  unstamped.erase("generatedAt");

  struct Case {
    const char* name;
    std::optional<std::string> stored;
    bool changes;
  } cases[] = {
      {"no file", std::nullopt, true},
      {"empty file", std::string(), true},
      {"identical", same, false},
      {"older stamp only", older, false},
      {"final newline", older + "\n", false},
      {"white space around", "\n  " + older + " \n\n", false},
      {"an entry differs", other, true},
      {"compact layout", doc.dump(), true},
      {"stamp moved", dump_pretty(moved), true},
      {"no stamp", dump_pretty(unstamped), true},
      {"not JSON", std::string("{ broken"), true},
      {"a list", std::string("[]"), true},
  };
  // The comparison is on text and not on parsed values: compact layout or a moved stamp counts as
  // a change even with equal data. Only the stamp value and white space around the whole text are
  // ignored. Stored text that is missing, broken, not an object or without a stamp counts as
  // changed.
  for (const auto& c : cases) EXPECT_EQ(wr::would_change(c.stored, doc), c.changes) << c.name;
}

TEST(WorkflowRegistryEmit, DryRunWritesNothing) {
  RegistryTree empty;
  Json r = wr::emit_registry(empty.root, false).value();
  // wouldChange belongs to the dry run alone; the apply report ends at entryCount.
  EXPECT_EQ(keys_of(r), (std::vector<std::string>{"report", "status", "mode", "target", "entryCount", "wouldChange"}));
  EXPECT_EQ(r["report"], "workflow-registry-emit");
  EXPECT_EQ(r["status"], "ok");
  EXPECT_EQ(r["mode"], "dry-run");
  EXPECT_EQ(r["target"], "docs/.vorn/promoted-registry.json");
  EXPECT_EQ(r["entryCount"], 0);
  EXPECT_EQ(r["wouldChange"], true);
  // Not even the folder may appear, since a dry run must leave the project as it was.
  EXPECT_FALSE(fs::exists(empty.root / "docs"));

  RegistryTree t("basic");
  Json f = wr::emit_registry(t.root, false).value();
  EXPECT_EQ(f["entryCount"], 4);
  EXPECT_EQ(f["wouldChange"], true);
  EXPECT_FALSE(fs::exists(t.root / wr::kTarget));
}

TEST(WorkflowRegistryEmit, ApplyWritesPromotedNodesInIdOrder) {
  RegistryTree t("basic");
  // The ledger file is not read: its stale entries do not reach the registry.
  t.put("docs/.vorn/workflow-ledger.json",
        R"({"entries":{"S-VORN-0099":{"kind":"step","status":"promoted","path":"x.json"}}})");
  Json r = wr::emit_registry(t.root, true).value();
  EXPECT_EQ(keys_of(r), (std::vector<std::string>{"report", "status", "mode", "target", "entryCount"}));
  EXPECT_EQ(r["mode"], "apply");
  EXPECT_EQ(r["entryCount"], 4);

  std::string text = t.registry();
  // The stamp is taken when the registry is emitted, so it is read from the output and checked for
  // its form, with three digits of milliseconds. The raw string needs the "re" delimiter because
  // the pattern itself contains a parenthesis followed by a quote.
  static const auto stamp = regex::Regex::must(R"re("generatedAt": "(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")re");
  auto m = stamp.find(text);
  ASSERT_TRUE(m) << text;
  std::string expected = RegistryTree::read(fs::path(VORN_FIXTURES) / "registry/basic.expected.json");
  // Puts the captured stamp in place of the 7 characters of "<stamp>", after which the whole file
  // can be compared exactly, including entry order and layout.
  expected.replace(expected.find("<stamp>"), 7, std::string(m->str(1)));
  EXPECT_EQ(text, expected);

  // Nothing changed since: the dry run says so although its stamp is newer.
  Json again = wr::emit_registry(t.root, false).value();
  EXPECT_EQ(again["wouldChange"], false);

  // A promoted Step that the stored registry does not list must turn the answer back to true.
  t.put("docs/.vorn/steps/S-VORN-0003-audit.json",
        R"({"kind":"step","stepId":"S-VORN-0003","status":"promoted"})");
  EXPECT_EQ(wr::emit_registry(t.root, false).value()["wouldChange"], true);
}

TEST(WorkflowRegistryEmit, ApplyOnEmptyProjectCreatesTheFolder) {
  RegistryTree t;
  Json r = wr::emit_registry(t.root, true).value();
  EXPECT_EQ(r["status"], "ok");
  EXPECT_EQ(r["entryCount"], 0);
  Json doc = Json::parse(t.registry());
  EXPECT_EQ(doc["entries"], Json::array());
  // The file ends at the closing brace, without a final newline.
  EXPECT_EQ(t.registry().back(), '}');
}

TEST(WorkflowRegistryEmit, FailedWriteIsAFailReport) {
  RegistryTree t("basic");
  fs::create_directories(t.root / wr::kTarget);  // a directory where the file goes
  // The failure arrives inside the report and not as a failed Result, so value() works here.
  Json r = wr::emit_registry(t.root, true).value();
  EXPECT_EQ(keys_of(r), (std::vector<std::string>{"report", "status", "error"}));
  EXPECT_EQ(r["status"], "fail");
  EXPECT_NE(r["error"].get<std::string>().find("promoted-registry.json"), std::string::npos) << r.dump();
}

TEST(WorkflowRegistryEmit, NeverWritesThroughALinkOutOfTheRoot) {
  // docs/.vorn itself leads outside the project: the write is refused.
  {
    RegistryTree t;
    fs::create_directories(t.base / "outside");
    fs::create_directories(t.root / "docs");
    // Only docs/.vorn is the link; docs is a real folder. The target path therefore looks as if it
    // were inside the root until the link is resolved.
    fs::create_directory_symlink(t.base / "outside", t.root / "docs/.vorn");
    Json r = wr::emit_registry(t.root, true).value();
    EXPECT_EQ(r["status"], "fail");
    EXPECT_NE(r["error"].get<std::string>().find("path-outside-root"), std::string::npos) << r.dump();
    // An empty folder shows that no partial or temporary file was left behind either.
    EXPECT_TRUE(fs::is_empty(t.base / "outside"));
  }
  // The registry file is a link to a file outside: the link is replaced, the file kept.
  {
    RegistryTree t("basic");
    std::ofstream(t.base / "victim.txt") << "keep";
    fs::create_symlink(t.base / "victim.txt", t.root / wr::kTarget);
    Json r = wr::emit_registry(t.root, true).value();
    EXPECT_EQ(r["status"], "ok");
    // Writing through the link would have overwritten this text. The link check below shows that
    // the path now holds a file of its own.
    EXPECT_EQ(RegistryTree::read(t.base / "victim.txt"), "keep");
    EXPECT_FALSE(fs::is_symlink(t.root / wr::kTarget));
    EXPECT_EQ(Json::parse(t.registry())["entries"].size(), 4u);
  }
}
