/*
 * Checks how a document id is turned into a file, how an id is read back from a file name, and how
 * a bulleted field is read from Markdown text. The lookups run against real folders: a tree is
 * filled with small files, the id is searched from its root, and the outcome is compared as one
 * string. The file contents are a bare "{}", since names, kinds and folders decide the lookup
 * here. The id and field checks work on strings alone and touch no disk.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <random>

#include "core/doc_lookup.hpp"
#include "support/temp_dir.hpp"

using namespace vorn;
namespace fs = std::filesystem;

namespace {

// tmp must stay declared before root: members are initialised in order of declaration, and root
// takes its value from tmp.path().
struct Tree {
  vorn::test::TempDir tmp{"doc-lookup"};
  fs::path root = tmp.path();
  void file(const std::string& rel) {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel) << "{}";
  }
  std::string find(const std::string& id) {
    auto found = doc_lookup::find_document_path(root, id);
    if (!found) return "error: " + found.error();
    return *found ? fs::relative(**found, root).string() : "<none>";
  }
};

// The files are created in the order listed, and expected holds the string that Tree::find gives.
struct LookupCase {
  std::vector<std::string> files;
  std::string id;
  std::string expected;
};

TEST(DocLookup, FindDocumentPathTable) {
  const std::string d = "docs/.vorn/draft/", s = "docs/.vorn/steps/";
  // The rows fix the order of preference: JSON beats Markdown even when it stands in the steps
  // folder, between two JSON files the draft folder wins, and within one folder the smaller name
  // wins. A number after the id marks a sub-Step only if it stands alone: "-2-sub" belongs to
  // S-VORN-0003-2, but "-2024plan" is part of the title of S-VORN-0003.
  const LookupCase cases[] = {
      {{d + "F-VORN-0001-login.json"}, "F-VORN-0001", d + "F-VORN-0001-login.json"},
      {{d + "F-VORN-0001.json"}, "F-VORN-0001", d + "F-VORN-0001.json"},
      {{d + "F-VORN-0001.md"}, "F-VORN-0001", d + "F-VORN-0001.md"},
      {{d + "F-VORN-10-x.json"}, "F-VORN-1", "<none>"},
      {{d + "F-VORN-0001-a.md", s + "F-VORN-0001-b.json"}, "F-VORN-0001", s + "F-VORN-0001-b.json"},
      {{d + "F-VORN-0001-a.json", s + "F-VORN-0001-b.json"}, "F-VORN-0001", d + "F-VORN-0001-a.json"},
      // A Step id names only its own files, never those of its sub-Steps.
      {{s + "S-VORN-0003-2-sub.json", s + "S-VORN-0003-main.json"}, "S-VORN-0003", s + "S-VORN-0003-main.json"},
      {{s + "S-VORN-0003-2-sub.json"}, "S-VORN-0003", "<none>"},
      {{s + "S-VORN-0003-2-sub.json", s + "S-VORN-0003-main.json"}, "S-VORN-0003-2", s + "S-VORN-0003-2-sub.json"},
      {{s + "S-VORN-0003-2.json"}, "S-VORN-0003-2", s + "S-VORN-0003-2.json"},
      {{s + "S-VORN-0003-2024plan.json"}, "S-VORN-0003", s + "S-VORN-0003-2024plan.json"},
      {{s + "S-VORN-0003-b.md", s + "S-VORN-0003-a.md"}, "S-VORN-0003", s + "S-VORN-0003-a.md"},
      {{d + "F-VORN-0001-x.txt", d + "F-VORN-0001x.json"}, "F-VORN-0001", "<none>"},
      {{d + "F-VORN-0001-a.json"}, "f-vorn-0001", "<none>"},
      {{"docs/research/R-VORN-0001-a.md"}, "R-VORN-0001", "<none>"},
      {{d + "F-VORN-0001-a.json"}, "", "<none>"},
      {{}, "F-VORN-0001", "<none>"},
      // A name that is not UTF-8 is never passed over, whichever id is looked up.
      {{d + "F-VORN-0001-\xff.json", d + "F-VORN-0001-z.md"}, "F-VORN-0001",
       "error: docs/.vorn/draft: file name is not UTF-8: F-VORN-0001-\\xff.json"},
      {{s + "S-VORN-0002-\xff.json", d + "F-VORN-0001-z.md"}, "F-VORN-0001",
       "error: docs/.vorn/steps: file name is not UTF-8: S-VORN-0002-\\xff.json"},
      // Subdirectories are not entered.
      {{d + "old/F-VORN-0001-a.json"}, "F-VORN-0001", "<none>"},
  };
  for (const auto& c : cases) {
    // Each row gets a tree of its own, so a file left from one row cannot answer the id of the
    // next.
    Tree t;
    for (const auto& f : c.files) t.file(f);
    EXPECT_EQ(t.find(c.id), c.expected) << "id " << c.id << " with " << c.files.size() << " files";
  }
}

TEST(DocLookup, DirectoryNamedLikeADocumentIsSkipped) {
  Tree t;
  fs::create_directories(t.root / "docs/.vorn/draft/F-VORN-0001-x.json");
  EXPECT_EQ(t.find("F-VORN-0001"), "<none>");
  // With the folder still in place, a Markdown file is found: the folder's .json name must not win
  // by the preference for JSON.
  t.file("docs/.vorn/draft/F-VORN-0001-y.md");
  EXPECT_EQ(t.find("F-VORN-0001"), "docs/.vorn/draft/F-VORN-0001-y.md");
}

// A numeric part after the main number stays in the id, so "S-VORN-0012-2-split.md" gives
// S-VORN-0012-2, while a title or an extension ends it. A name without an id gives nullopt, not an
// empty string.
TEST(DocLookup, IdFromFileName) {
  EXPECT_EQ(doc_lookup::id_from_file_name("S-VORN-0012-2-split.md"), "S-VORN-0012-2");
  EXPECT_EQ(doc_lookup::id_from_file_name("F-VORN-0007-intake-rules.md"), "F-VORN-0007");
  EXPECT_EQ(doc_lookup::id_from_file_name("F-VORN-0007.json"), "F-VORN-0007");
  EXPECT_EQ(doc_lookup::id_from_file_name("README.md"), std::nullopt);
}

// In expected, nullopt means that the field is absent, and "" that it is there with an empty
// value.
struct FieldCase {
  std::string text;
  std::string field;
  std::optional<std::string> expected;
};

TEST(DocLookup, ParseFieldTable) {
  // Field names are matched literally: "a.b" does not find "axb", and "a(b" is no broken pattern.
  // Backticks are stripped from a value that opens with a filled pair, dropping what follows, but
  // "`` and more" is kept whole. The blanks skipped after the colon include the line end, so an
  // empty `status` takes the whole next line as its value.
  const FieldCase cases[] = {
      {"- `status`: `draft` since May\n", "status", "draft"},
      {"- `status`: ` draft ` x\n", "status", "draft"},
      {"- `status`:   plain value  \n", "status", "plain value"},
      {"- `status`:value\n", "status", "value"},
      {"- `status`: ``\n", "status", ""},
      {"- `status`: `` and more\n", "status", "`` and more"},
      {"- `status`:\n- `owner`: ann\n", "status", "- `owner`: ann"},
      {"* `status`: x\n", "status", std::nullopt},
      {"-`status`: x\n", "status", std::nullopt},
      {"  - `status`: x\n", "status", std::nullopt},
      {"- `axb`: x\n", "a.b", std::nullopt},
      {"- `a.b`: x\n", "a.b", "x"},
      {"- `a(b`: x\n", "a(b", "x"},
      {"- `status`: x\r\n", "status", "x"},
      {"- `status`: first\n- `status`: second\n", "status", "first"},
      {"intro\n- `status`: later\n", "status", "later"},
      {"no bullets here", "status", std::nullopt},
      {"- `état`: ok\n", "état", "ok"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(doc_lookup::parse_field(c.text, c.field), c.expected) << c.text;
}

}  // namespace
