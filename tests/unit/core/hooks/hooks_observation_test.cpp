// Unit tables for the two pure helpers of the hook friction observations:
// `sanitize_part`, the slug of a tool name or outcome word, and `mcp_call_outcome`, the
// outcome word of an afterMCPExecution payload.
#include <gtest/gtest.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <string>
#include <string_view>

#include "core/hooks/hooks.hpp"
#include "core/json.hpp"

using namespace vorn;

namespace {

// The documented rows and the edges of the five steps of the slug.
TEST(SanitizePart, Table) {
  struct Case {
    std::string text;
    size_t max;
    std::string slug;
  };
  const std::string letters120(120, 'x');
  const Case cases[] = {
      // The documented examples.
      {"Read", 96, "read"},
      {"mcp__vorn__workflow.graph", 96, "mcp__vorn__workflow-graph"},
      {"\xc3\x84rger Tool", 96, "rger-tool"},  // Ärger Tool: Ä lowers to ä, outside the set
      {"", 96, "unknown"},
      {"...", 96, "unknown"},
      {"---", 96, "unknown"},
      // Step 1: full lower-casing; only these characters lower to something kept.
      {"MCP__Vorn__Ping", 96, "mcp__vorn__ping"},
      {"\xe2\x84\xaa" "elvin", 96, "kelvin"},         // U+212A KELVIN SIGN lowers to k
      {"\xc4\xb0stanbul", 96, "i-stanbul"},           // U+0130 lowers to i + U+0307 (dropped)
      {"x\xc4\xb0", 96, "xi"},                        // the combining dot at the end is stripped
      {"\xe1\xba\x9e", 96, "unknown"},                // U+1E9E lowers to ß, not ASCII
      {"\xef\xbc\xa1\xef\xbc\xa2", 96, "unknown"},    // fullwidth A B lower to fullwidth a b
      {"\xe2\x84\xab", 96, "unknown"},                // U+212B ANGSTROM SIGN lowers to å
      // Step 2: every run outside [a-z0-9-_|] is one hyphen; the set itself stays.
      {"a b\tc/d.e\\f", 96, "a-b-c-d-e-f"},
      {"x|y_z-0", 96, "x|y_z-0"},
      {"a \xe4\xb8\xad\xe6\x96\x87 b", 96, "a-b"},  // Chinese letters and blanks: one run
      {"a\xff\xfe" "b", 96, "a-b"},                   // bytes that are not UTF-8
      // Step 3: runs of hyphens fold, also across a replaced run.
      {"a--b", 96, "a-b"},
      {"a.-.b", 96, "a-b"},
      {"a - b", 96, "a-b"},
      // Step 4: hyphens stripped at both ends only.
      {"  lead trail  ", 96, "lead-trail"},
      {"-_-", 96, "_"},
      {"--|--", 96, "|"},
      // Step 5: the cut comes after the strip, so it may end with a hyphen.
      {"ab-cd", 3, "ab-"},
      {"-ab-cd", 3, "ab-"},
      {"ab-cd", 2, "ab"},
      {letters120, 96, std::string(96, 'x')},
      {letters120, 80, std::string(80, 'x')},
      {"ended-with-error-flag", 32, "ended-with-error-flag"},
      {"ended-with-error-flag", 5, "ended"},
      // Step 6: an empty result is "unknown", also when the cut leaves nothing.
      {"Tool", 0, "unknown"},
      {"\xe2\x80\x94", 96, "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(hooks::sanitize_part(c.text, c.max), c.slug) << c.text << " / " << c.max;
}

// The slug's steps written out plainly over ICU's full lower-casing (root locale), the
// reference for step 1.
std::string reference_slug(std::string_view text, size_t max) {
  UErrorCode e = U_ZERO_ERROR;
  std::u16string in(text.size() + 1, u'\0');
  int32_t in_len = 0;
  u_strFromUTF8WithSub(in.data(), static_cast<int32_t>(in.size()), &in_len, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &e);
  in.resize(static_cast<size_t>(in_len));
  std::u16string low(in.size() * 3 + 4, u'\0');
  e = U_ZERO_ERROR;
  int32_t low_len = u_strToLower(low.data(), static_cast<int32_t>(low.size()), in.data(), in_len, "", &e);
  low.resize(static_cast<size_t>(low_len));
  std::string lowered;
  for (char16_t u : low) lowered.push_back(u < 0x80 ? static_cast<char>(u) : '\x80');  // non-ASCII: outside the set
  std::string step2;
  for (char ch : lowered) {
    bool keep = (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_' || ch == '|';
    if (keep) step2.push_back(ch);
    else if (step2.empty() || step2.back() != '\x01') step2.push_back('\x01');
  }
  std::string step3;
  for (char ch : step2) {
    char c = ch == '\x01' ? '-' : ch;
    if (c == '-' && !step3.empty() && step3.back() == '-') continue;
    step3.push_back(c);
  }
  size_t b = step3.find_first_not_of('-');
  std::string step4 = b == std::string::npos ? "" : step3.substr(b, step3.find_last_not_of('-') - b + 1);
  std::string step5 = step4.substr(0, max);
  return step5.empty() ? "unknown" : step5;
}

// Every code point alone and between two letters agrees with the reference: the one-pass
// slug lowers exactly what full Unicode lower-casing lowers into the kept set.
TEST(SanitizePart, EveryCodePointAgreesWithFullLowerCasing) {
  int checked = 0;
  for (UChar32 cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    char buf[4];
    int32_t n = 0;
    UBool bad = false;
    U8_APPEND(buf, n, 4, cp, bad);
    ASSERT_FALSE(bad);
    const std::string one(buf, static_cast<size_t>(n));
    for (const std::string& text : {one, "Q" + one + "z", one + one + "-A"}) {
      ASSERT_EQ(hooks::sanitize_part(text, 96), reference_slug(text, 96)) << "U+" << std::hex << cp;
    }
    ++checked;
  }
  EXPECT_EQ(checked, 0x110000 - 0x800);
}

Json payload(const char* text) {
  auto j = parse_json(text);
  EXPECT_TRUE(j.has_value()) << text;
  return j ? *j : Json();
}

// The four error signs in their order, with the truthiness rule on each kind
// of JSON value.
TEST(McpCallOutcome, Table) {
  constexpr const char* kFlag = "ended-with-error-flag";
  constexpr const char* kEnded = "ended";
  struct Case {
    const char* payload;
    const char* outcome;
  };
  const Case cases[] = {
      {"{}", kEnded},
      // The documented rows.
      {R"({"stderr": ""})", kFlag},
      {R"({"error": 0, "isError": false, "status": "ok"})", kEnded},
      {R"({"error": []})", kFlag},
      // 1. `error` truthy: null and absent are false, a boolean is itself, a number is
      // true unless zero, a string unless empty, an array or object always.
      {R"({"error": null})", kEnded},
      {R"({"error": false})", kEnded},
      {R"({"error": true})", kFlag},
      {R"({"error": 0.0})", kEnded},
      {R"({"error": -0.0})", kEnded},
      {R"({"error": -1})", kFlag},
      {R"({"error": 0.5})", kFlag},
      {R"({"error": 18446744073709551615})", kFlag},
      {R"({"error": ""})", kEnded},
      {R"({"error": "boom"})", kFlag},
      {R"({"error": "false"})", kFlag},
      {R"({"error": "0"})", kFlag},
      {R"({"error": {}})", kFlag},
      {R"({"error": [false]})", kFlag},
      // 2. `isError`, the same rule.
      {R"({"isError": true})", kFlag},
      {R"({"isError": 1})", kFlag},
      {R"({"isError": null})", kEnded},
      {R"({"isError": ""})", kEnded},
      {R"({"isError": {}})", kFlag},
      {R"({"error": false, "isError": true})", kFlag},
      // 3. `status` exactly the string "error".
      {R"({"status": "error"})", kFlag},
      {R"({"status": "Error"})", kEnded},
      {R"({"status": "error "})", kEnded},
      {R"({"status": "failed"})", kEnded},
      {R"({"status": true})", kEnded},
      {R"({"status": ["error"]})", kEnded},
      // 4. `stderr` any string, empty included; nothing else counts.
      {R"({"stderr": "warning"})", kFlag},
      {R"({"stderr": null})", kEnded},
      {R"({"stderr": 1})", kEnded},
      {R"({"stderr": ["x"]})", kEnded},
      {R"({"stderr": {}})", kEnded},
      // Names are case-sensitive; other members do not count.
      {R"({"Error": true, "iserror": true, "STATUS": "error", "stdErr": ""})", kEnded},
      {R"({"result": {"isError": true}})", kEnded},
      // A payload that is not an object has no members.
      {R"([{"error": true}])", kEnded},
      {R"("error")", kEnded},
      {"null", kEnded},
      {"7", kEnded},
  };
  for (const auto& c : cases) EXPECT_EQ(hooks::mcp_call_outcome(payload(c.payload)), c.outcome) << c.payload;
}

}  // namespace
