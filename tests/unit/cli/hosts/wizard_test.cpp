/*
 * Checks how typed wizard answers become a host, a scope or a yes/no, and with which text a bad
 * answer is refused. The parsers are called directly with one string at a time, so no case depends
 * on another.
 */
#include "cli/hosts/wizard.hpp"

#include <gtest/gtest.h>

using namespace vorn;
using hosts_types::Host;

namespace {

TEST(WizardAnswers, HostChoice) {
  struct Case {
    const char* in;
    // No host means the answer must be refused. A plus sign and leading zeros are accepted, while
    // a number too large to hold is refused like any other out-of-range choice.
    std::optional<Host> host;
  } cases[] = {
      {"1", Host::Codex}, {"+2", Host::Cursor}, {"CURSOR", Host::Cursor}, {"5", Host::ClaudeCode},
      {"Claude-Code", Host::ClaudeCode}, {"vscode", Host::Vscode}, {"0", std::nullopt}, {"6", std::nullopt},
      {"2.0", std::nullopt}, {"-1", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt},
      {"99999999999999999999999", std::nullopt}, {"000003", Host::Windsurf},
  };
  for (const auto& c : cases) {
    auto r = cli::parse_host_choice(c.in);
    if (c.host) {
      ASSERT_TRUE(r.ok()) << c.in;
      EXPECT_EQ(*r, *c.host) << c.in;
    } else {
      ASSERT_FALSE(r.ok()) << c.in;
      EXPECT_EQ(r.error(), std::string("invalid client choice: ") + c.in);
    }
  }
}

TEST(WizardAnswers, ScopeAndYesNo) {
  EXPECT_EQ(*cli::parse_scope_choice("2"), "project");
  EXPECT_EQ(*cli::parse_scope_choice("global"), "global");
  // Unlike host names, scope words are case-sensitive.
  EXPECT_EQ(cli::parse_scope_choice("Project").error(), "invalid scope choice: Project");
  EXPECT_TRUE(*cli::parse_yes_no("Y", false));
  EXPECT_TRUE(*cli::parse_yes_no("yEs", false));
  EXPECT_FALSE(*cli::parse_yes_no("n", true));
  EXPECT_TRUE(*cli::parse_yes_no("", true));
  EXPECT_FALSE(*cli::parse_yes_no("", false));
  // This error quotes the answer in lower case, not as typed.
  EXPECT_EQ(cli::parse_yes_no("MAYBE", true).error(), "expected y/n, got: maybe");
}

}  // namespace
