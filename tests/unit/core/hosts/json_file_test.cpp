// The checks a JSON host file passes before it is written back from its parsed form.
#include "core/hosts/json_file.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.hpp"

using namespace vorn;

namespace {

TEST(HostsJsonFile, RoundTripFaults) {
  struct Case {
    const char* text;
    const char* fault;  // nullptr: the text survives
  } cases[] = {
      {"{\"a\": 1, \"b\": {\"a\": 2}}", nullptr},  // one name in two objects
      {"[{\"a\": 1}, {\"a\": 2}]", nullptr},
      {"{\"a\": 1,\n\"a\": 2}", "duplicate key \"a\" at line 2"},
      {"{\"x\": {\"k\": [1, {\"k\": 0}], \"k\": 3}}", "duplicate key \"k\" at line 1"},
      {"{\"a\\u0062\": 1, \"ab\": 2}", "duplicate key \"ab\" at line 1"},  // the same name spelled two ways
      {"{\"s\": \"\\\"a\\\": 1, \\\"a\\\": 2\"}", nullptr},                  // inside a string
      {"[18446744073709551615, -9223372036854775808, 0, -0, 1.5, 1.50, 15e-1, 0.1, 1e300, 2.5E+3]", nullptr},
      {"[18446744073709551616]", "number 18446744073709551616 cannot be kept exactly at line 1"},
      {"[-9223372036854775809]", "number -9223372036854775809 cannot be kept exactly at line 1"},
      {"[1e20, 100000000000000000000]", nullptr},  // exactly a double
      {"[\n0.30000000000000000001]", "number 0.30000000000000000001 cannot be kept exactly at line 2"},
      {"[1e-400]", "number 1e-400 cannot be kept exactly at line 1"},
  };
  for (const auto& c : cases) {
    auto got = hosts_json_file::round_trip_fault(c.text);
    if (c.fault) {
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(*got, c.fault);
    } else {
      EXPECT_FALSE(got) << c.text << ": " << *got;
    }
  }
}

TEST(HostsJsonFile, CommentsAndTrailingCommas) {
  struct Case {
    const char* text;
    size_t line, column;  // 0: not a commented file
  } cases[] = {
      {"{\n  // c\n  \"a\": 1\n}", 2, 3},
      {"{\"a\": 1 /* c */}", 1, 9},
      {"{\"a\": [1, 2,],\n}", 1, 12},
      {"{\"a\": 1, // c\n}", 1, 8},           // the trailing comma comes first
      {"{\"u\": \"http://x//y\", }", 1, 20},  // slashes inside a string are no comment
      {"{\"é\": \"日本\" /* c */}", 1, 12},      // columns count characters, not bytes
      {"{\"a\": 1,, }", 0, 0},                // still broken without them
      {"{\"a\": 1 /* open", 0, 0},
      {"{\"a\": }", 0, 0},
      {"", 0, 0},
  };
  for (const auto& c : cases) {
    auto read = hosts_json_file::read_commented(c.text);
    if (c.line == 0) {
      EXPECT_FALSE(read) << c.text;
      continue;
    }
    ASSERT_TRUE(read) << c.text;
    EXPECT_EQ(read->at.line, c.line) << c.text;
    EXPECT_EQ(read->at.column, c.column) << c.text;
  }
}

}  // namespace
