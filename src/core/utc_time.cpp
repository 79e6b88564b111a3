/*
 * Splits an instant into calendar date and time of day with std::chrono and prints both as UTC
 * text.
 */
#include "core/utc_time.hpp"

#include <cstdio>

namespace vorn::utc_time {

using namespace std::chrono;

std::string millis_text(Millis t) {
  // Rounding down keeps the time of day non-negative before 1970: -1 ms reads
  // 1969-12-31T23:59:59.999Z.
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<milliseconds> tod{t - day};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(tod.hours().count()), static_cast<int>(tod.minutes().count()),
                static_cast<int>(tod.seconds().count()), static_cast<int>(tod.subseconds().count()));
  return buf;
}

bool has_four_digit_year(Millis t) {
  // The upper bound is exclusive: 10000-01-01T00:00 is already out.
  return t >= sys_days{year{0} / January / 1} && t < sys_days{year{10000} / January / 1};
}

std::string now_millis_text() { return millis_text(floor<milliseconds>(system_clock::now())); }

}  // namespace vorn::utc_time
