/*
 * Builds the report over a set of index lines: the lines themselves, totals by kind and status,
 * and a summary of routing mix-ups. load_routing_records_for_index runs first and fetches the full
 * records, since the routes are read from a record's issue and not from its index line.
 * build_report_response then counts the lines, moves them into the answer and adds the routing
 * summary when there is one. Counts are kept in order of first appearance, which settles ties when
 * they are sorted.
 */
#include "core/intake/report.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "core/intake/answers.hpp"
#include "core/intake/members.hpp"
#include "core/intake/schema.hpp"

namespace vorn::intake_report {

using intake_members::member;
using intake_members::string_member_is;
using intake_answers::checked;
using intake_answers::envelope;

// Only lines of kind issue with a string id cost a load. One failed load ends the whole call, so
// the report never rests on part of the records.
Result<std::vector<Json>> load_routing_records_for_index(const std::vector<Json>& lines, const RecordLoader& load) {
  std::vector<Json> out;
  for (const auto& line : lines) {
    if (!string_member_is(line, "intakeKind", "issue")) continue;
    const std::string* id = string_member(line, "id");
    if (!id) continue;
    auto record = load(*id);
    if (!record) return record.failure();
    const Json* issue = member(*record, "issue");
    if (issue && string_member_is(*issue, "confusionType", "routing")) out.push_back(std::move(*record));
  }
  return out;
}

namespace {

// Counts kept in order of first appearance.
struct CountTable {
  std::vector<std::pair<std::string, uint64_t>> entries;
  // A new key starts at zero. The reference points into the vector and may dangle after the next
  // call that adds a key, so use it at once, as the ++ callers do.
  uint64_t& at(const std::string& key) {
    for (auto& e : entries)
      if (e.first == key) return e.second;
    entries.emplace_back(key, 0);
    return entries.back().second;
  }
  Json to_object() const {
    Json o = Json::object();
    for (const auto& [k, n] : entries) o[k] = n;
    return o;
  }
};

struct PairCount {
  std::string expected, actual;
  uint64_t count = 0;
};

// The order of the two routes matters: a to b and b to a are counted apart. As with
// CountTable::at, the reference is good only until the next insertion.
uint64_t& pair_slot(std::vector<PairCount>& pairs, const std::string& e, const std::string& a) {
  for (auto& p : pairs)
    if (p.expected == e && p.actual == a) return p.count;
  pairs.push_back({e, a, 0});
  return pairs.back().count;
}

// One record without an issue, or a routing issue lacking either route, gives up the whole summary
// rather than giving counts that leave it out.
std::optional<Json> routing_summary(const std::vector<Json>& records) {
  std::vector<PairCount> pairs;
  CountTable runner_ups;
  uint64_t ambiguous = 0;
  for (const auto& rec : records) {
    const Json* issue = member(rec, "issue");
    if (!issue) return std::nullopt;
    if (!string_member_is(*issue, "confusionType", "routing")) continue;
    const std::string* e = string_member(*issue, "expectedRoute");
    const std::string* a = string_member(*issue, "actualRoute");
    if (!e || !a) return std::nullopt;
    ++pair_slot(pairs, *e, *a);
    // Issues without routingEvidence add to their pair's count but not to ambiguousCount.
    if (const Json* ev = member(*issue, "routingEvidence")) {
      const Json* amb = member(*ev, "ambiguous");
      if (amb && amb->is_boolean() && amb->get<bool>()) {
        ++ambiguous;
      } else {
        const Json* margin = member(*ev, "margin");
        // Only a whole-number margin of 3 or more makes a case clear; 2, 3.5 or no margin counts
        // as ambiguous, even where ambiguous is false. Unsigned values are tested first because
        // is_number_integer is true for them too, and a huge one read as int64_t could turn
        // negative.
        bool clear = margin && (margin->is_number_unsigned() ? margin->get<uint64_t>() >= 3
                                                              : margin->is_number_integer() && margin->get<int64_t>() >= 3);
        if (!clear) ++ambiguous;
      }
      if (const std::string* ru = string_member(*ev, "runnerUp")) ++runner_ups.at(*ru);
    }
  }
  std::vector<PairCount> sorted = pairs;
  // A stable sort keeps equal counts in order of first appearance: counts 1, 2, 1 for pairs p, q,
  // r give q, p, r.
  std::stable_sort(sorted.begin(), sorted.end(), [](const PairCount& x, const PairCount& y) { return x.count > y.count; });
  Json by_pair = Json::array();
  for (const auto& p : sorted) {
    Json o = Json::object();
    o["expectedRoute"] = p.expected;
    o["actualRoute"] = p.actual;
    o["count"] = p.count;
    by_pair.push_back(std::move(o));
  }
  auto ru_sorted = runner_ups.entries;
  std::stable_sort(ru_sorted.begin(), ru_sorted.end(), [](const auto& x, const auto& y) { return x.second > y.second; });
  Json top = Json::array();
  for (const auto& [name, n] : ru_sorted) {
    Json o = Json::object();
    o["runnerUp"] = name;
    o["count"] = n;
    top.push_back(std::move(o));
  }
  Json candidates = Json::array();
  for (const auto& rec : records) {
    const Json* issue = member(rec, "issue");
    if (!issue || !string_member_is(*issue, "confusionType", "routing")) continue;
    const std::string* e = string_member(*issue, "expectedRoute");
    const std::string* a = string_member(*issue, "actualRoute");
    if (!e || !a) continue;
    // The first loop has already counted this pair, so the call only looks it up and adds nothing.
    uint64_t n = pair_slot(pairs, *e, *a);
    const char* reason = nullptr;
    // A pair seen twice is a candidate whatever its impact; a pair seen once needs impact blocked.
    // The count is tested first, so a repeated pair that is also blocked gives the count as its
    // reason.
    if (n >= 2)
      reason = "pair-count>=2";
    else if (string_member_is(*issue, "impact", "blocked"))
      reason = "impact=blocked";
    else
      continue;
    // A repeated pair comes by once per record, and only its first record may add the candidate.
    bool seen = false;
    for (const auto& c : candidates)
      if (c["expectedRoute"] == *e && c["actualRoute"] == *a) seen = true;
    if (seen) continue;
    Json o = Json::object();
    o["expectedRoute"] = *e;
    o["actualRoute"] = *a;
    o["count"] = n;
    o["reason"] = reason;
    candidates.push_back(std::move(o));
  }
  Json summary = Json::object();
  summary["ambiguousCount"] = ambiguous;
  summary["byPair"] = std::move(by_pair);
  summary["topRunnerUps"] = std::move(top);
  summary["escalationCandidates"] = std::move(candidates);
  return summary;
}

}  // namespace

Result<Json> build_report_response(std::vector<Json> lines, const std::optional<std::vector<Json>>& routing,
                                   const ListFilter& filter) {
  CountTable kinds, statuses;
  for (const auto& line : lines) {
    const std::string* k = string_member(line, "intakeKind");
    // Lines whose member is missing or not a string are counted under "unknown", so the counts of
    // each table add up to the total.
    ++kinds.at(k ? *k : "unknown");
    const std::string* s = string_member(line, "status");
    ++statuses.at(s ? *s : "unknown");
  }
  // The total and both tables must be taken before the swap below, which leaves lines empty.
  const size_t total = lines.size();
  Json out = envelope("intake-report");
  out["items"] = Json::array();
  out["items"].get_ref<Json::array_t&>().swap(lines);
  Json totals = Json::object();
  totals["total"] = total;
  totals["byKind"] = kinds.to_object();
  totals["byStatus"] = statuses.to_object();
  out["totals"] = std::move(totals);
  // With no routing records, or when routing_summary gives up, the member is left out and the
  // report is still answered.
  if (routing && !routing->empty())
    if (auto summary = routing_summary(*routing)) out["routingSummary"] = std::move(*summary);
  Json fa = filter.filters_applied();
  if (!fa.empty()) out["filtersApplied"] = std::move(fa);
  return checked(std::move(out), intake_schema::validate_list_report_response);
}

}  // namespace vorn::intake_report
