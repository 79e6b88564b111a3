// The project's audit line: what an applied line records is what is read back from it,
// a line that does not pair its snapshots up records no change, and the answer names
// what did not land.
#include "core/audit_line.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/hash.hpp"

using namespace vorn;
namespace al = vorn::audit_line;

namespace {

using Bytes = std::optional<std::string>;

// Builds a line from (path, (bytes before, bytes after)) entries. An empty optional means no file
// on that side, so {nullopt, "{}"} is a file being created. The three lists are filled in the same
// pass, so index i speaks of one path in all of them.
Json applied_line(const std::vector<std::pair<std::string, std::pair<Bytes, Bytes>>>& paths) {
  al::Applied a{"cli", "workflow.set", "/p", "sha256:t", {}, {}, {}, {}, {}};
  for (const auto& [path, bytes] : paths) {
    a.changed_paths.push_back(path);
    // The flag tells the sides apart: false for the state before, true for the state after, whose
    // hashes the line keeps as beforeSha256 and afterSha256.
    a.before.push_back(al::snapshot(path, bytes.first, false));
    a.after.push_back(al::snapshot(path, bytes.second, true));
  }
  return al::applied(a);
}

// A missing file stays nullopt rather than becoming the hash of an empty string, so absent and
// empty files compare as different.
std::optional<std::string> sha(const Bytes& b) { return b ? std::optional(hash::sha256_hex(*b)) : std::nullopt; }

}  // namespace

TEST(AuditLine, AppliedLineReadsBackWhatItRecords) {
  // One path for each kind of change: created, rewritten and removed.
  const std::vector<std::pair<std::string, std::pair<Bytes, Bytes>>> paths = {
      {"made.json", {std::nullopt, "{}"}},
      {"changed.json", {"old", "new"}},
      {"gone.md", {"text", std::nullopt}},
  };
  const Json line = applied_line(paths);
  EXPECT_EQ(line["result"], "applied");
  EXPECT_EQ(line["projectRoot"], "/p");
  auto read = al::changes_of(line);
  ASSERT_TRUE(read);
  // Must stop the test on a mismatch, since the loop indexes both lists by the same i.
  ASSERT_EQ(read->size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ((*read)[i].path, paths[i].first);
    EXPECT_EQ((*read)[i].before, sha(paths[i].second.first)) << paths[i].first;
    EXPECT_EQ((*read)[i].after, sha(paths[i].second.second)) << paths[i].first;
  }
}

TEST(AuditLine, LineWhoseSnapshotsDoNotPairUpRecordsNoChange) {
  const Json good = applied_line({{"a.json", {"x", "y"}}, {"b.json", {std::nullopt, "z"}}});
  // The unspoiled line has to read back, or every refusal below could pass for an unrelated
  // reason.
  ASSERT_TRUE(al::changes_of(good));
  struct Case {
    const char* name;
    // Edits the line in place. The empty-path case blanks both sides so that they still match and
    // only the emptiness is left to refuse; the case without a sha member takes it from b.json,
    // which had no file before, so even an absent file must carry the member.
    void (*spoil)(Json&);
  } cases[] = {
      {"an answer", [](Json& j) { j["result"] = "not-applied"; }},
      {"no result", [](Json& j) { j.erase("result"); }},
      {"snapshots of different lengths", [](Json& j) { j["snapshotsAfter"].erase(1); }},
      {"paths that differ", [](Json& j) { j["snapshotsAfter"][0]["path"] = "other.json"; }},
      {"an empty path", [](Json& j) { j["snapshotsBefore"][0]["path"] = ""; j["snapshotsAfter"][0]["path"] = ""; }},
      {"no existed", [](Json& j) { j["snapshotsBefore"][0].erase("existed"); }},
      {"a file without its sha", [](Json& j) { j["snapshotsAfter"][0]["afterSha256"] = nullptr; }},
      {"no sha member", [](Json& j) { j["snapshotsBefore"][1].erase("beforeSha256"); }},
      {"snapshots not arrays", [](Json& j) { j["snapshotsBefore"] = Json::object(); }},
      {"not an object", [](Json& j) { j = Json::array(); }},
  };
  for (const auto& k : cases) {
    // A fresh copy for each case keeps one case's damage out of the next.
    Json line = good;
    k.spoil(line);
    EXPECT_FALSE(al::changes_of(line)) << k.name;
  }
}

TEST(AuditLine, AnswerNamesWhatDidNotLand) {
  const Json line = applied_line({{"a.json", {"x", "y"}}, {"b.json", {"x", "z"}}});
  const Json partly = al::answer("/elsewhere", line, {"b.json"}, true);
  EXPECT_EQ(partly["result"], "partly-applied");
  EXPECT_EQ(partly["projectRoot"], "/p");  // the line's own root
  EXPECT_EQ(partly["confirmationToken"], "sha256:t");
  EXPECT_EQ(partly["changedPaths"], Json::array({"a.json", "b.json"}));
  EXPECT_EQ(partly["notAppliedPaths"], Json::array({"b.json"}));
  // With both paths named as not landed and the flag false, the result is not-applied instead of
  // partly-applied.
  EXPECT_EQ(al::answer("/p", line, {"a.json", "b.json"}, false)["result"], "not-applied");

  // A line that names no root nor paths (cut short): the root the journal is under, and
  // no paths.
  const Json bare = al::answer("/root", Json{{"action", "workflow.set"}}, {"a.json"}, false);
  EXPECT_EQ(bare["projectRoot"], "/root");
  EXPECT_EQ(bare["actor"], "");
  EXPECT_EQ(bare["changedPaths"], Json::array());
  // a.json was passed as not landed, yet it is left out because the line itself lists no such
  // path.
  EXPECT_EQ(bare["notAppliedPaths"], Json::array());
}
