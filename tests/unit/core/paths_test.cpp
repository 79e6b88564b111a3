#include "core/paths.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace paths = vorn::paths;
using paths::LeadingParent;
using paths::RelForm;

TEST(PathsLexicallyNormal, LeadingParentKeptOrDropped) {
  struct Case {
    const char* in;
    const char* keep;  // links that may point outside their start (docs tree report, writes)
    const char* drop;  // paths read as confined to their start (terminology, workflow links)
  } cases[] = {
      {"a/./b/../c", "a/c", "a/c"},
      {"a/../../b", "../b", "b"},
      {"../x", "../x", "x"},
      {"../../x/..", "../..", ""},
      {"a/b/..", "a", "a"},
      {"a/./b//c/", "a/b/c", "a/b/c"},
      {"", "", ""},
      {".", "", ""},
      {"a/..", "", ""},
      // Above the root of an absolute path there is nothing: "/.." is "/".
      {"/../x", "/x", "/x"},
      {"/..", "/", "/"},
      {"/a/..", "/", "/"},
      {"//a///b/./", "/a/b", "/a/b"},
      {"/r/docs/../../../etc", "/etc", "/etc"},
      // Names that only look like "." or "..", and paths that are their own normal form.
      {"a/.b/..c/...", "a/.b/..c/...", "a/.b/..c/..."},
      {"/srv/store/records/2026/06/INT-VORN-500.json", "/srv/store/records/2026/06/INT-VORN-500.json",
       "/srv/store/records/2026/06/INT-VORN-500.json"},
      {"/", "/", "/"},
      {"a/.", "a", "a"},
      {"./a", "a", "a"},
      {"a/b/", "a/b", "a/b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paths::lexically_normal(c.in, LeadingParent::keep).string(), c.keep) << c.in;
    EXPECT_EQ(paths::lexically_normal(c.in, LeadingParent::drop).string(), c.drop) << c.in;
  }
  EXPECT_EQ(paths::names("/a/../b/c", LeadingParent::keep), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(paths::names("../a/b/", LeadingParent::keep), (std::vector<std::string>{"..", "a", "b"}));
  EXPECT_EQ(paths::names("../a/b/", LeadingParent::drop), (std::vector<std::string>{"a", "b"}));
}

// Every path of up to seven characters from "a", "." and "/": the normal form is the
// names joined after "/" for an absolute path, however the path is spelled.
TEST(PathsLexicallyNormal, EverySmallPathIsItsNamesJoined) {
  std::vector<std::string> all{""};
  for (size_t len = 0, from = 0; len < 7; ++len) {
    const size_t to = all.size();
    for (size_t i = from; i < to; ++i)
      for (char c : {'a', '.', '/'}) all.push_back(all[i] + c);
    from = to;
  }
  for (const auto& p : all) {
    for (auto leading : {LeadingParent::keep, LeadingParent::drop}) {
      std::string expected = !p.empty() && p.front() == '/' ? "/" : "";
      const auto names = paths::names(p, leading);
      for (size_t i = 0; i < names.size(); ++i) expected += (i ? "/" : "") + names[i];
      EXPECT_EQ(paths::lexically_normal(p, leading).string(), expected) << p;
    }
  }
}

TEST(PathsRel, UnderAndOutsideTheRoot) {
  struct Case {
    const char* root;
    const char* path;
    const char* joined;  // RelForm::as_joined
    const char* names;   // RelForm::names
  } cases[] = {
      {"/p", "/p/docs/a.json", "docs/a.json", "docs/a.json"},
      {"/p/", "/p/docs/a.json", "docs/a.json", "docs/a.json"},
      {"/p", "/p", "", ""},
      // Whole components only: /pq does not lie under /p.
      {"/p", "/pq/a.json", "/pq/a.json", "/pq/a.json"},
      {"/p/x", "/p", "/p", "/p"},
      {"/p", "/p/a\\b.json", "a/b.json", "a/b.json"},
      {"/p", "/q/a\\b.json", "/q/a/b.json", "/q/a/b.json"},
      // A trailing "/" stays in the joined form only.
      {"/p", "/p/docs/", "docs/", "docs"},
      {"/p/", "/p/docs/", "docs/", "docs"},
      // "." and ".." are not resolved: the text is the path's own.
      {"/p", "/p/./a/../b", "./a/../b", "./a/../b"},
      {"/p", "/p//a", "a", "a"},
      {"", "rel/a", "rel/a", "rel/a"},
      {"/p", "/p/bad\xff.md", "bad\xEF\xBF\xBD.md", "bad\xEF\xBF\xBD.md"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paths::rel(c.root, c.path), c.joined) << c.root << " " << c.path;
    EXPECT_EQ(paths::rel(c.root, c.path, RelForm::names), c.names) << c.root << " " << c.path;
  }
}

// The test every "is it under the root" question of the program goes through: whole
// components, the rest as the path holds it, nothing for a path outside.
TEST(PathsUnder, WholeComponentsAndTheRestAsThePathHoldsIt) {
  struct Case {
    const char* root;
    const char* path;
    const char* joined;  // RelForm::as_joined; nullptr: not under the root
    const char* names;   // RelForm::names
  } cases[] = {
      {"/p", "/p/q/a.json", "q/a.json", "q/a.json"},
      {"/p", "/pq/a.json", nullptr, nullptr},  // a longer name, not a folder of the root
      {"/p/", "/p/q/a.json", "q/a.json", "q/a.json"},
      {"/p/", "/pq/a.json", nullptr, nullptr},
      {"/p", "/p", "", ""},
      {"/p", "/p/", "", ""},
      {"/p/q", "/p", nullptr, nullptr},
      {"/p", "/", nullptr, nullptr},
      {"/", "/p/a", "p/a", "p/a"},
      {"/p", "/p/docs/", "docs/", "docs"},
      {"/p", "/p//a", "a", "a"},
      {"/p", "/p/./a/../b", "./a/../b", "./a/../b"},
      {"p", "p/a", "a", "a"},
      {"p", "/p/a", nullptr, nullptr},
      {"", "a/b", "a/b", "a/b"},
      // The text is the path's own: a backslash and invalid UTF-8 stay (rel mends them).
      {"/p", "/p/a\\b", "a\\b", "a\\b"},
      {"/p", "/p/bad\xff.md", "bad\xff.md", "bad\xff.md"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.root) + " " + c.path);
    const auto joined = paths::under(c.root, c.path);
    const auto names = paths::under(c.root, c.path, RelForm::names);
    if (c.joined == nullptr) {
      EXPECT_FALSE(joined) << *joined;
      EXPECT_FALSE(names) << *names;
      continue;
    }
    ASSERT_TRUE(joined);
    ASSERT_TRUE(names);
    EXPECT_EQ(*joined, c.joined);
    EXPECT_EQ(*names, c.names);
  }
}

TEST(PathsSlashText, DirnameAndRelative) {
  EXPECT_EQ(paths::dirname_slash("docs/README.md"), "docs");
  EXPECT_EQ(paths::dirname_slash("/README.md"), "");
  EXPECT_EQ(paths::dirname_slash("README.md"), ".");
  struct Case {
    const char* dir;
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      {"docs", "docs/ref/README.md", "ref/README.md"},
      {".", "docs/ref/README.md", "docs/ref/README.md"},
      {"a/b", "a/c/x.md", "../c/x.md"},
      {"docs", "docs", ""},
      {"./docs//x/..", "docs/research/README.md", "research/README.md"},
      {"..", "x", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(paths::relative_slash(c.dir, c.path), c.expected) << c.dir << " " << c.path;
}
