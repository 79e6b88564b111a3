#include <gtest/gtest.h>

#include "core/workflow/time.hpp"

using namespace vorn;

namespace {

struct NormCase {
  const char* in;
  const char* out;
};

TEST(WorkflowTime, NormalizeToUtcMillisTable) {
  const NormCase cases[] = {
      {" 2026-06-14T08:05:09.042Z ", "2026-06-14T08:05:09.042Z"},
      {"2026-06-14", "2026-06-14T00:00:00.000Z"},
      {"2026-13-45", "2026-13-45T00:00:00.000Z"},                // shape only, no calendar check
      {"2026-13-45T99:99:99.999Z", "2026-13-45T99:99:99.999Z"},  // shape only
      {"2026-06-14T10:00:00+02:00", "2026-06-14T08:00:00.000Z"},
      {"2026-06-14T10:00:00-01:30", "2026-06-14T11:30:00.000Z"},
      {"2026-01-01T00:30:00+01:00", "2025-12-31T23:30:00.000Z"},  // crosses the year
      {"2026-06-14T10:00:00.123456Z", "2026-06-14T10:00:00.123Z"},
      {"2026-06-14T10:00:00.5Z", "2026-06-14T10:00:00.500Z"},
      {"2026-06-14T10:00:00Z", "2026-06-14T10:00:00.000Z"},
      {"2026-06-14t10:00:00z", "2026-06-14T10:00:00.000Z"},
      {"2026-06-14 10:00:00Z", "2026-06-14T10:00:00.000Z"},
      {"2026-6-4T8:5:9Z", "2026-06-04T08:05:09.000Z"},  // single-digit fields
      // A date-time without an offset is read as UTC.
      {"2026-06-14T10:00:00", "2026-06-14T10:00:00.000Z"},
      {"2026-06-14T10:00:00.25", "2026-06-14T10:00:00.250Z"},
      // Text that is no date is returned as given instead of gaining a midnight suffix.
      {"soon", "soon"},
      {"", ""},
      {"  ", "  "},
      {"2026-02-30T10:00:00Z", "2026-02-30T10:00:00Z"},  // no such day
      {"2026-06-14T24:00:00Z", "2026-06-14T24:00:00Z"},
      {"2026-06-14T10:00:00+2:00", "2026-06-14T10:00:00+2:00"},
      {"2026-06-14T10:00:00.Z", "2026-06-14T10:00:00.Z"},
      {"2024-02-29T12:00:00Z", "2024-02-29T12:00:00.000Z"},  // leap day
  };
  for (const auto& c : cases) EXPECT_EQ(workflow_time::normalize_to_utc_millis(c.in), c.out) << "input: " << c.in;
}

TEST(WorkflowTime, NextHandoffTable) {
  const NormCase cases[] = {
      {"  N/A (promoted)  ", "promoted"},
      {"n/a (promoted)", "n/a (promoted)"},
      {" N/A ", "N/A"},
      {"", ""},
      {" review ", "review"},
  };
  for (const auto& c : cases) EXPECT_EQ(workflow_time::normalize_next_handoff(c.in), c.out) << c.in;
}

}  // namespace
