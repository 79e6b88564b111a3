// The one UTC text of an instant, over the calendar's edges.
#include "core/utc_time.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/regex.hpp"

namespace utc_time = vorn::utc_time;
using std::chrono::floor;
using std::chrono::milliseconds;
using std::chrono::system_clock;

namespace {

utc_time::Millis at_ms(long long ms) { return utc_time::Millis{milliseconds{ms}}; }

}  // namespace

TEST(UtcTime, MillisTextOverTheCalendarsEdges) {
  struct Case {
    long long ms;  // since 1970-01-01T00:00:00Z
    const char* text;
    bool four_digits;
  };
  // Negative counts must round down, not towards zero: -1 belongs to the last millisecond of the
  // day before, hence .999 and not a negative fraction. Each end of the four-digit range stands
  // beside its neighbour one millisecond outside, where the text grows a sign or a fifth digit and
  // the flag turns false.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00.000Z", true},
      {1, "1970-01-01T00:00:00.001Z", true},
      {-1, "1969-12-31T23:59:59.999Z", true},
      {-5, "1969-12-31T23:59:59.995Z", true},
      {1781481600500, "2026-06-15T00:00:00.500Z", true},
      {951782400000, "2000-02-29T00:00:00.000Z", true},     // leap day of a 400-year
      {4107542399999, "2100-02-28T23:59:59.999Z", true},    // no leap day in 2100
      {4107542400000, "2100-03-01T00:00:00.000Z", true},
      {-62167219200000, "0000-01-01T00:00:00.000Z", true},  // the first instant of four digits
      {-62167219200001, "-001-12-31T23:59:59.999Z", false},
      {253402300799999, "9999-12-31T23:59:59.999Z", true},  // the last one
      {253402300800000, "10000-01-01T00:00:00.000Z", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(utc_time::millis_text(at_ms(c.ms)), c.text);
    EXPECT_EQ(utc_time::has_four_digit_year(at_ms(c.ms)), c.four_digits);
  }
}

TEST(UtcTime, NowIsTheSystemTimeTruncatedToTheMillisecond) {
  static const auto re = vorn::regex::Regex::must(R"(^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z$)");
  const std::string before = utc_time::millis_text(floor<milliseconds>(system_clock::now()));
  const std::string now = utc_time::now_millis_text();
  const std::string after = utc_time::millis_text(floor<milliseconds>(system_clock::now()));
  EXPECT_TRUE(re.is_match(now)) << now;
  // With the fixed width that the pattern checks, and fields running from year to millisecond, the
  // order of the strings is the order of the instants. Equality is allowed because all three
  // readings may fall within one millisecond.
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}
