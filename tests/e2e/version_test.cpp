/*
 * Checks the whole output of `vorn --version`, so a new version number must be entered here too.
 */
#include <gtest/gtest.h>

#include "e2e/harness.hpp"

using vorn::e2e::run_vorn;

TEST(Entry, VersionPrintsNameAndVersion) {
  auto r = run_vorn({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "vorn 0.1.22\n");
  EXPECT_EQ(r.err, "");
}
