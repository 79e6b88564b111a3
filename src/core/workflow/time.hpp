#pragma once
// Points in time as UTC text to the millisecond: "2026-06-14T08:05:09.042Z".
#include <string>
#include <string_view>

namespace vorn::workflow_time {

// Normalises a date or date-time found in a document to UTC-millis text:
//   already UTC-millis            -> unchanged (trimmed)
//   a bare date YYYY-MM-DD        -> that date at midnight UTC
//   RFC 3339 with an offset       -> converted to UTC
//   a date-time without an offset -> taken as UTC (also single-digit fields, with or
//                                    without a final "Z")
//   anything else                 -> the argument unchanged (no date is invented)
std::string normalize_to_utc_millis(std::string_view value);

// "N/A (promoted)" (after trimming) becomes "promoted"; anything else is returned trimmed.
std::string normalize_next_handoff(std::string_view value);

}  // namespace vorn::workflow_time
