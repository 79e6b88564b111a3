/*
 * Reads a field value out of workflow document text, brings timestamps to one UTC form and finds a
 * document's file by its id. The functions keep nothing between calls except compiled patterns in
 * statics, so no order of calls is needed. Both timestamp functions format a time point cast to
 * milliseconds, and that cast is what makes %S print three decimals.
 */
#include "core/workflow_ledger_support.hpp"

#include <date/date.h>
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "core/regex.hpp"
#include "core/text.hpp"

namespace vorn::workflow_ledger::support {

namespace fs = std::filesystem;
using regex::Regex;

std::optional<std::string> parse_field(std::string_view text, std::string_view name) {
  std::string needle = "- `" + std::string(name) + "`:";
  // A plain search spares compiling a pattern for an absent field; the pattern still decides, as
  // the needle may also sit in mid-line.
  if (text.find(needle) == std::string_view::npos) return std::nullopt;
  auto re = Regex::must("^- `" + regex::escape(name) + R"(`:\s*(.*)$)", regex::kMultiline);
  auto m = re.find(text);
  if (!m) return std::nullopt;
  std::string_view v = text::trim(m->str(1));
  static const auto lead = Regex::must("^`([^`]+)`");
  static const auto whole = Regex::must("^`([^`]*)`$");
  // Text after the closing backquote is dropped, so `done` (see notes) gives done.
  if (auto b = lead.find(v)) return std::string(text::trim(b->str(1)));
  // Only an empty pair of backquotes gets this far, since lead needs a character between them; the
  // result is then an empty string, not nullopt.
  if (auto b = whole.find(v)) return std::string(text::trim(b->str(1)));
  return std::string(v);
}

std::string utc_millis_now() {
  auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
  return date::format("%Y-%m-%dT%H:%M:%SZ", now);
}

namespace {
int num(std::string_view s) {
  int v = 0;
  // Callers pass digit groups of at most four characters, so there is no sign to handle and no
  // overflow.
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}
}  // namespace

std::string normalize_to_utc_millis(std::string_view value) {
  std::string_view t = text::trim(value);
  static const auto canonical = Regex::must(R"(^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z$)");
  static const auto date_only = Regex::must(R"(^[0-9]{4}-[0-9]{2}-[0-9]{2}$)");
  static const auto rfc3339 = Regex::must(
      R"(^([0-9]{4})-([0-9]{2})-([0-9]{2})[Tt ]([0-9]{2}):([0-9]{2}):([0-9]{2})(\.[0-9]+)?([Zz]|([+-])([0-9]{2}):([0-9]{2}))$)");
  if (canonical.is_match(t)) return std::string(t);
  if (date_only.is_match(t)) return std::string(t) + "T00:00:00.000Z";
  if (auto m = rfc3339.find(t)) {
    using namespace std::chrono;
    date::year_month_day ymd{date::year{num(m->str(1))}, date::month{static_cast<unsigned>(num(m->str(2)))},
                             date::day{static_cast<unsigned>(num(m->str(3)))}};
    int hh = num(m->str(4)), mm = num(m->str(5)), ss = num(m->str(6));
    // Second 60 is let through as a leap second and rolls over: 23:59:60 becomes 00:00:00 of the
    // next day.
    if (ymd.ok() && hh < 24 && mm < 60 && ss < 61) {
      long long millis = 0;
      if (m->has(7)) {
        std::string frac(m->str(7).substr(1));
        // Pads, then cuts without rounding: 5 becomes 500 and 123987 becomes 123.
        frac = (frac + "000").substr(0, 3);
        millis = num(frac);
      }
      auto tp = date::sys_days(ymd) + hours(hh) + minutes(mm) + seconds(ss) + milliseconds(millis);
      if (m->has(9)) {
        auto off = hours(num(m->str(10))) + minutes(num(m->str(11)));
        // Local time is UTC plus the offset, so a plus sign is subtracted: 01:30 at +02:00 is
        // 23:30Z of the day before.
        if (m->str(9) == "+") tp -= off;
        else tp += off;
      }
      return date::format("%Y-%m-%dT%H:%M:%SZ", time_point_cast<milliseconds>(tp));
    }
  }
  return std::string(t) + "T00:00:00.000Z";
}

std::optional<fs::path> find_document_path(const fs::path& root, std::string_view id) {
  if (!text::starts_with(id, "F-VORN-") && !text::starts_with(id, "S-VORN-")) return std::nullopt;
  std::vector<fs::path> candidates;
  for (const char* sub : {"docs/.vorn/draft", "docs/.vorn/steps"}) {
    fs::path dir = root / sub;
    DIR* d = ::opendir(dir.c_str());
    if (!d) continue;
    bool bad_name = false;
    while (struct dirent* e = ::readdir(d)) {
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      if (!text::is_valid_utf8(name)) {
        // One undecodable name ends the whole lookup, even if it is unrelated to the id; the flag
        // delays the return until the directory is closed.
        bad_name = true;
        break;
      }
      if (!text::ends_with(name, ".json") && !text::ends_with(name, ".md")) continue;
      if (name.size() <= id.size() || name.substr(0, id.size()) != id) continue;
      // The id must end here, so F-VORN-1 does not pick up F-VORN-12.json; the size test above
      // keeps this index in range.
      char next = name[id.size()];
      if (next != '-' && next != '.') continue;
      fs::path p = dir / std::string(name);
      struct stat st;
      if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      candidates.push_back(p);
    }
    ::closedir(d);
    if (bad_name) return std::nullopt;
  }
  if (candidates.empty()) return std::nullopt;
  // With equal extensions the smaller path wins, so draft comes before steps, whatever order
  // readdir gave.
  std::stable_sort(candidates.begin(), candidates.end(), [](const fs::path& a, const fs::path& b) {
    bool ja = a.extension() == ".json", jb = b.extension() == ".json";
    if (ja != jb) return ja;
    return a < b;
  });
  return candidates.front();
}

std::optional<Json> parse_markdown_document(std::string_view text, const fs::path& path, const fs::path& root) {
  return std::nullopt;
}

}  // namespace vorn::workflow_ledger::support
