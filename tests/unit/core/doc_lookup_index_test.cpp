// The listed-once document index answers every id exactly as the per-call lookup does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/doc_lookup.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace vorn;

namespace {

std::string shown(const fs::path& root, const std::optional<fs::path>& p) {
  return p ? p->lexically_relative(root).string() : "<none>";
}

}  // namespace

TEST(DocumentIndex, AgreesWithPerCallLookup) {
  const vorn::test::TempDir tmp{"vorn-docindex"};
  const fs::path root = tmp.path();
  const std::vector<std::string> files = {
      "docs/.vorn/draft/F-VORN-0001-login.json",
      "docs/.vorn/draft/F-VORN-0001-login.md",
      "docs/.vorn/draft/F-VORN-0002.md",
      "docs/.vorn/steps/F-VORN-0002-in-steps.md",  // Markdown in both folders: the smaller path wins
      "docs/.vorn/steps/S-VORN-0003-b.json",
      "docs/.vorn/steps/S-VORN-0003-a.json",
      "docs/.vorn/steps/S-VORN-0003-2-child.json",  // a sub-Step, never the file of S-VORN-0003
      "docs/.vorn/draft/S-VORN-0004-misplaced.md",
      "docs/.vorn/steps/S-VORN-0004-x.json",
      "docs/.vorn/steps/S-VORN-0005-notes.txt",
      "docs/.vorn/steps/S-VORN-00066-long.json",
      "docs/.vorn/steps/s-vorn-0007-lower.json",
  };
  for (const auto& f : files) {
    fs::create_directories((root / f).parent_path());
    std::ofstream(root / f) << "{}";
  }
  fs::create_directories(root / "docs/.vorn/steps/S-VORN-0008-dir.json");  // a folder, not a file
  // The link points at an existing file, so S-VORN-0009 must be found, and under the link's name
  // rather than its target's.
  fs::create_symlink(root / "docs/.vorn/steps/S-VORN-0004-x.json", root / "docs/.vorn/steps/S-VORN-0009-link.json");
  fs::create_symlink(root / "nowhere.json", root / "docs/.vorn/steps/S-VORN-0010-dangling.json");

  const auto index = doc_lookup::index_documents(root).value();
  // Besides ids with a file, the list holds ids with none, an empty id and ids cut off after a
  // hyphen. This loop proves agreement only: a mistake shared by both lookups would pass it, which
  // is why the checks after it pin some answers.
  for (const std::string id :
       {"F-VORN-0001", "F-VORN-0002", "S-VORN-0003", "S-VORN-0003-2", "S-VORN-0004", "S-VORN-0005", "S-VORN-0006",
        "S-VORN-00066", "S-VORN-0007", "S-VORN-0008", "S-VORN-0009", "S-VORN-0010", "S-VORN-0011", "R-VORN-0001",
        "", "F-VORN-", "S-VORN-0003-"}) {
    EXPECT_EQ(shown(root, doc_lookup::find_document_path(index, id).value()),
              shown(root, doc_lookup::find_document_path(root, id).value()))
        << id;
  }
  // The -b file was created first, yet -a wins: the choice follows the names and not the order of
  // creation.
  EXPECT_EQ(shown(root, doc_lookup::find_document_path(index, "S-VORN-0003").value()),
            "docs/.vorn/steps/S-VORN-0003-a.json");
  EXPECT_EQ(shown(root, doc_lookup::find_document_path(index, "F-VORN-0002").value()), "docs/.vorn/draft/F-VORN-0002.md");
  EXPECT_EQ(shown(root, doc_lookup::find_document_path(index, "S-VORN-0009").value()),
            "docs/.vorn/steps/S-VORN-0009-link.json");
  EXPECT_EQ(shown(root, doc_lookup::find_document_path(index, "S-VORN-0008").value()), "<none>");
  // A root that does not exist gives an empty index and no error.
  EXPECT_TRUE(doc_lookup::index_documents(root / "missing").value().by_id.empty());
}
