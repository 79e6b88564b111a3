#pragma once
// Points in time as UTC text to the millisecond: "2026-06-14T08:05:09.042Z".
#include <chrono>
#include <string>

namespace vorn::utc_time {

using Millis = std::chrono::sys_time<std::chrono::milliseconds>;

// The instant as UTC text to the millisecond. The year has at least four digits, as
// printf's "%04d" gives it: an instant outside the years 0000 to 9999 reads "-001-…" or
// "10000-…" (see has_four_digit_year). Defined for the years of std::chrono::year.
std::string millis_text(Millis t);

// Whether the instant lies in the years 0000 to 9999, the ones with a four-digit text.
bool has_four_digit_year(Millis t);

// The current system time as millis_text, sub-millisecond digits truncated.
std::string now_millis_text();

}  // namespace vorn::utc_time
