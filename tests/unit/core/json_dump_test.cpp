// The answer printer's text must be the text the JSON library itself writes (indent 2 and
// compact, UTF-8 kept, invalid UTF-8 replaced): stored documents and hashes rely on it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.hpp"

namespace vorn {
namespace {

std::string lib_pretty(const Json& v) { return v.dump(2, ' ', false, Json::error_handler_t::replace); }
std::string lib_compact(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

TEST(JsonDump, SameTextAsTheLibrary) {
  std::vector<std::string> strings = {
      "", "plain", "quote \" and backslash \\", "slash /", "\b\f\n\r\t", std::string("nul \0 end", 9),
      "\x01\x1f\x7f", "caf\xC3\xA9 \xE6\xB2\xBB\xE7\x90\x86 \xF0\x9F\x98\x80",
      "bad \xFF byte", "cut \xE6\xB2", "\xC0\xAF overlong", "\xED\xA0\x80 surrogate", "\xF4\x90\x80\x80 too high",
      "\xE6\xB2\xBB\xFF\xE7\x90\x86", "trailing \xC3",
      // Long runs, with the bytes that need escaping at every offset of an eight-byte word.
      "0123456789abcdef\"ghijklmno\x1f" "pqrstuv\\wxyz0123456\x7f" "89\nABCDEFG\x19" "HIJ",
      "\xE6\xB2\xBB\xE7\x90\x86\xE6\xB2\xBB\xE7\x90\x86\t\xE6\xB2\xBB\xE7\x90\x86 \xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\x01",
  };
  for (size_t at = 0; at < 17; ++at)
    for (const char special : {'"', '\\', '\x01', '\x1f', ' ', '\x7f'}) {
      std::string s(24, 'x');
      s[at] = special;
      strings.push_back(s);
    }
  Json all = Json::object();
  Json arr = Json::array();
  for (size_t i = 0; i < strings.size(); ++i) {
    arr.push_back(strings[i]);
    all[strings[i]] = Json(static_cast<int64_t>(i));
  }
  Json numbers = Json::array({0, -1, 1, INT64_MIN, INT64_MAX, UINT64_MAX, 0.0, -0.0, 1.5, 1e300, 3.0, 1e-7, 123456789.125});
  Json nested = Json::parse(R"({"a":{},"b":[],"c":[{}],"d":[[],[1,[2,{"e":null}]]],"f":true,"g":false,"h":null})");
  const std::vector<Json> cases = {Json(nullptr), Json(true), Json(42), Json("top"), Json("\xFF"), Json::object(),
                                   Json::array(), arr, all, numbers, nested,
                                   Json::array({all, nested, Json::object({{"k", arr}})})};
  for (const Json& v : cases) {
    EXPECT_EQ(dump_pretty(v), lib_pretty(v));
    EXPECT_EQ(dump_compact(v), lib_compact(v));
  }
}

}  // namespace
}  // namespace vorn
