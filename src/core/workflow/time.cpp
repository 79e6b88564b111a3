#include "core/workflow/time.hpp"

#include <chrono>
#include <optional>

#include "core/regex.hpp"
#include "core/text.hpp"
#include "core/utc_time.hpp"

namespace vorn::workflow_time {

namespace {

using namespace std::chrono;

const regex::Regex& utc_millis_re() {
  static const auto re = regex::Regex::must(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$)");
  return re;
}

const regex::Regex& date_only_re() {
  static const auto re = regex::Regex::must(R"(^\d{4}-\d{2}-\d{2}$)");
  return re;
}

// A small cursor over ASCII text.
struct Cursor {
  std::string_view s;
  size_t i = 0;
  bool done() const { return i >= s.size(); }
  bool eat(char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  // Between `min` and `max` ASCII digits; -1 when fewer than `min`.
  long digits(size_t min, size_t max) {
    size_t start = i;
    long v = 0;
    while (i < s.size() && i - start < max && s[i] >= '0' && s[i] <= '9') v = v * 10 + (s[i++] - '0');
    if (i - start < min) return -1;
    return v;
  }
  // A dot and one or more digits, as milliseconds truncated (0 when absent); false when a
  // dot is not followed by a digit.
  bool fraction(long& ms) {
    ms = 0;
    if (!eat('.')) return true;
    size_t start = i;
    int n = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (n < 3) {
        ms = ms * 10 + (s[i] - '0');
        ++n;
      }
      ++i;
    }
    if (i == start) return false;
    for (; n < 3; ++n) ms *= 10;
    return true;
  }
};

struct Fields {
  long y, mo, d, h, mi, sec, ms;
};

std::optional<sys_time<milliseconds>> to_time(const Fields& f, long offset_minutes) {
  if (f.y < 0 || f.mo < 1 || f.mo > 12 || f.d < 1 || f.h > 23 || f.mi > 59 || f.sec > 59) return std::nullopt;
  year_month_day ymd{year{static_cast<int>(f.y)}, month{static_cast<unsigned>(f.mo)},
                     day{static_cast<unsigned>(f.d)}};
  if (!ymd.ok()) return std::nullopt;
  return sys_days{ymd} + hours{f.h} + minutes{f.mi} + seconds{f.sec} + milliseconds{f.ms} -
         minutes{offset_minutes};
}

// RFC 3339 date-time: fixed-width fields, "T", "t" or a blank between date and time, an
// optional fraction and a required offset ("Z", "z" or +HH:MM / -HH:MM).
std::optional<sys_time<milliseconds>> parse_rfc3339(std::string_view t) {
  Cursor c{t};
  Fields f{};
  if ((f.y = c.digits(4, 4)) < 0 || !c.eat('-') || (f.mo = c.digits(2, 2)) < 0 || !c.eat('-') ||
      (f.d = c.digits(2, 2)) < 0)
    return std::nullopt;
  if (!c.eat('T') && !c.eat('t') && !c.eat(' ')) return std::nullopt;
  if ((f.h = c.digits(2, 2)) < 0 || !c.eat(':') || (f.mi = c.digits(2, 2)) < 0 || !c.eat(':') ||
      (f.sec = c.digits(2, 2)) < 0 || !c.fraction(f.ms))
    return std::nullopt;
  long offset = 0;
  if (c.eat('Z') || c.eat('z')) {
    offset = 0;
  } else {
    int sign = c.eat('+') ? 1 : (c.eat('-') ? -1 : 0);
    if (!sign) return std::nullopt;
    long oh = c.digits(2, 2);
    if (oh < 0 || !c.eat(':')) return std::nullopt;
    long om = c.digits(2, 2);
    if (om < 0 || oh > 23 || om > 59) return std::nullopt;
    offset = sign * (oh * 60 + om);
  }
  if (!c.done()) return std::nullopt;
  return to_time(f, offset);
}

// Date and time without an offset, read as UTC: fields of one or two digits (the year up
// to four), "T" between date and time, an optional fraction and an optional final "Z".
std::optional<sys_time<milliseconds>> parse_plain_utc(std::string_view t) {
  Cursor c{t};
  Fields f{};
  if ((f.y = c.digits(1, 4)) < 0 || !c.eat('-') || (f.mo = c.digits(1, 2)) < 0 || !c.eat('-') ||
      (f.d = c.digits(1, 2)) < 0 || !c.eat('T') || (f.h = c.digits(1, 2)) < 0 || !c.eat(':') ||
      (f.mi = c.digits(1, 2)) < 0 || !c.eat(':') || (f.sec = c.digits(1, 2)) < 0 || !c.fraction(f.ms))
    return std::nullopt;
  c.eat('Z');
  if (!c.done()) return std::nullopt;
  return to_time(f, 0);
}

}  // namespace

std::string normalize_to_utc_millis(std::string_view value) {
  std::string_view t = text::trim(value);
  if (utc_millis_re().is_match(t)) return std::string(t);
  if (date_only_re().is_match(t)) return std::string(t) + "T00:00:00.000Z";
  if (auto tp = parse_rfc3339(t)) return utc_time::millis_text(*tp);
  if (auto tp = parse_plain_utc(t)) return utc_time::millis_text(*tp);
  return std::string(value);
}

std::string normalize_next_handoff(std::string_view value) {
  std::string_view t = text::trim(value);
  if (t == "N/A (promoted)") return "promoted";
  return std::string(t);
}

}  // namespace vorn::workflow_time
