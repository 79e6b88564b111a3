/*
 * Reads ids and serials out of Feature, Step and research file names and compares them with the
 * fields inside the documents. The audit takes the Features first, since their serials form the
 * set that Step bases are looked up in, then the Steps with their sourceFeature links, then the
 * research documents. A folder that cannot be listed ends the audit with an error, while a
 * document that cannot be read becomes a finding and the run goes on. The serials gathered on the
 * way also feed the contiguity checks and the proposed next ids. The next Step id is the
 * exception: it is counted from the file names without an audit.
 */
#include "core/workflow/numbering.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "core/json_scan.hpp"
#include "core/doc_lookup.hpp"
#include "core/paths.hpp"
#include "core/regex.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"

#include "core/workflow/doc.hpp"

namespace vorn::workflow_numbering {

namespace {

// Pads to at least four digits and never cuts: 7 gives "0007" and 12345 gives "12345". The longest
// 64-bit number has 20 digits, so the buffer is large enough.
std::string serial_text(uint64_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04llu", static_cast<unsigned long long>(n));
  return buf;
}

// Accepts decimal digits and nothing else, so a sign, a space or an empty text gives no value.
// Leading zeros are fine: "0012" is 12.
std::optional<uint32_t> parse_u32(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Testing after each digit keeps v small enough that the next multiplication by ten cannot
    // wrap in 64 bits. "4294967295" passes and "4294967296" is refused.
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

// The name is what the file-name parsers take; rel_path is joined to the root for reading and is
// the path shown in findings.
struct Listed {
  std::string name;
  std::string rel_path;
};

// Feature (is_feature) or Step documents directly in `dir`, a Markdown file hidden by its
// JSON twin, sorted by file name.
Result<std::vector<Listed>> list_docs(const workspace::WorkspaceReader& reader, const fs::path& root,
                                      const fs::path& dir, bool is_feature) {
  auto docs = workflow_doc::list_dir_doc_names(reader, root, dir,
                                               is_feature ? workflow_doc::DocKind::Feature : workflow_doc::DocKind::Step);
  if (!docs) return docs.failure();
  std::vector<Listed> out;
  for (auto& d : *docs) out.push_back(Listed{d.basename, d.rel_path});
  return out;
}

Finding make(const char* code, std::string path, std::string message, const char* fix) {
  return Finding{code, std::move(path), std::move(message), fix};
}

}  // namespace

// The whole rest must be a number: with the prefix "F-VORN-", "F-VORN-0012" gives 12, while
// "F-VORN-0012-a" gives nothing.
std::optional<uint32_t> parse_num_suffix(std::string_view text, std::string_view prefix) {
  if (!text::starts_with(text, prefix)) return std::nullopt;
  return parse_u32(text.substr(prefix.size()));
}

// "F-VORN-0012-login.json" gives the id "F-VORN-0012" and the serial 12. A fifth digit fails,
// because a dash is due right after the fourth, and so does a name without a slug.
std::optional<FeatureName> parse_feature_filename(std::string_view name) {
  static const auto re = regex::Regex::must(R"(^(F-VORN-\d{4})-.+\.(md|json)$)");
  auto m = re.find(name);
  if (!m) return std::nullopt;
  std::string id(m->str(1));
  auto serial = parse_num_suffix(id, "F-VORN-");
  if (!serial) return std::nullopt;
  return FeatureName{id, *serial};
}

// "S-VORN-0012-3-login.json" gives the id "S-VORN-0012-3", base 12 and sub 3. A number counts as
// the sub only when another dash and a slug follow it: in "S-VORN-0012-3.json" the 3 is the slug,
// the id is "S-VORN-0012" and sub stays empty.
std::optional<StepName> parse_step_filename(std::string_view name) {
  static const auto re = regex::Regex::must(R"(^(S-VORN-\d{4}(?:-\d+)?)-.+\.(md|json)$)");
  static const auto id_re = regex::Regex::must(R"(^S-VORN-(\d{4})(?:-(\d+))?$)");
  auto m = re.find(name);
  if (!m) return std::nullopt;
  std::string id(m->str(1));
  auto im = id_re.find(id);
  if (!im) return std::nullopt;
  auto base = parse_u32(im->str(1));
  if (!base) return std::nullopt;
  StepName s{id, *base, std::nullopt};
  if (im->has(2)) s.sub = parse_u32(im->str(2));
  return s;
}

// In JSON a field is a top-level string member, except sourceFeature, which is an object whose
// href is returned. In Markdown sourceFeature gives the target of its link, and other fields go
// through the shared field parser. Either way the caller gets a path for sourceFeature, not an id.
std::optional<std::string> document_field(std::string_view text, std::string_view file_name, std::string_view field) {
  if (text::ends_with(file_name, ".json")) {
    // Only the member read here is built; the rest of the document is checked and skipped.
    const std::string key(field);
    // The names listed here must cover the lookups below: a member left out of the list is not
    // built and would look absent.
    const json_scan::Keep source{"", false, {{"sourceFeature", false, {{"href", true, {}}}}}};
    const json_scan::Keep member{"", false, {{key.c_str(), true, {}}}};
    auto doc = json_scan::read_kept(text, field == "sourceFeature" ? source : member);
    if (!doc || !doc->is_object()) return std::nullopt;
    const Json* v = nullptr;
    if (field == "sourceFeature") {
      auto sf = doc->find("sourceFeature");
      if (sf == doc->end() || !sf->is_object()) return std::nullopt;
      auto h = sf->find("href");
      if (h != sf->end()) v = &*h;
    } else if (auto it = doc->find(std::string(field)); it != doc->end()) {
      v = &*it;
    }
    // A member of another type, such as a number or null, counts as absent, so the audit reports
    // it as missing.
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
  }
  if (field == "sourceFeature") {
    static const auto link = regex::Regex::must(R"(\[[^\]]+\]\(([^)]+)\))");
    for (auto line : text::lines(text)) {
      // The first line with this prefix decides. If it holds no link the field is absent, even
      // when a later line would have one.
      if (!text::starts_with(line, "- `sourceFeature`:")) continue;
      auto m = link.find(line);
      if (!m) return std::nullopt;
      std::string_view target = text::trim(m->str(1));
      // The fragment is not part of the file path: "../draft/F-VORN-0001-a.json#goal" becomes
      // "../draft/F-VORN-0001-a.json", which can be looked up on disk.
      if (auto hash = target.find('#'); hash != std::string_view::npos) target = target.substr(0, hash);
      return std::string(target);
    }
    return std::nullopt;
  }
  return doc_lookup::parse_field(text, field);
}

namespace {

// Both members are independent: a document may give one and lack the other, and the audit has a
// separate finding for each gap.
struct StepFields {
  std::optional<std::string> id;
  std::optional<std::string> source;
};

// The stepId and the sourceFeature target of a Step document, as document_field gives
// each; a JSON document is read once for both.
StepFields step_fields(std::string_view text, std::string_view file_name) {
  if (!text::ends_with(file_name, ".json"))
    return {document_field(text, file_name, "stepId"), document_field(text, file_name, "sourceFeature")};
  // The two names are fixed, so one static list serves every call; document_field has to build its
  // list from the field it is given.
  static const json_scan::Keep keep{"", false, {{"stepId", true, {}}, {"sourceFeature", false, {{"href", true, {}}}}}};
  StepFields out;
  auto doc = json_scan::read_kept(text, keep);
  // JSON that does not parse leaves both members empty, so the audit reports the id and the link
  // as missing.
  if (!doc || !doc->is_object()) return out;
  if (auto it = doc->find("stepId"); it != doc->end() && it->is_string()) out.id = it->get<std::string>();
  if (auto sf = doc->find("sourceFeature"); sf != doc->end() && sf->is_object())
    if (auto h = sf->find("href"); h != sf->end() && h->is_string()) out.source = h->get<std::string>();
  return out;
}

}  // namespace

// Works on a sorted copy without repeats, so neither the order of the files nor a duplicate id
// looks like a gap: 3, 1, 1, 2 passes. No serials at all passes too.
std::optional<Finding> validate_sequential(std::string_view label, const std::vector<uint32_t>& serials) {
  if (serials.empty()) return std::nullopt;
  std::vector<uint32_t> s = serials;
  std::sort(s.begin(), s.end());
  s.erase(std::unique(s.begin(), s.end()), s.end());
  // A label other than "Draft" is reported against the research folder, so a further kind of
  // document needs its own path here.
  std::string path = label == "Draft" ? "docs/.vorn/draft" : "docs/research";
  // After sorting, the front is the smallest serial. A 0000 is caught here as well as a start
  // above 1.
  if (s.front() != 1)
    return make("numbering-sequence-not-from-one", path,
                std::string(label) + " numbering must start at 0001, but minimum is " + serial_text(s.front()),
                "Renumber documents to start at 0001 with no leading gap.");
  // Returns at the first gap: 1, 2, 4, 7 reports the one between 0002 and 0004, and the next shows
  // up once that is closed.
  for (size_t i = 1; i < s.size(); ++i)
    if (s[i] != s[i - 1] + 1)
      return make("numbering-sequence-gap", path,
                  std::string(label) + " numbering has a gap between " + serial_text(s[i - 1]) + " and " +
                      serial_text(s[i]),
                  "Fill the gap or renumber the sequence to be contiguous from 0001.");
  return std::nullopt;
}

Json finding_json(Finding f) { return workflow_validate::finding_json(std::move(f)); }

// Runs the three passes over one shared list of findings, which keeps their order in the report.
// The folders are listed before any document is read, so a listing error is returned instead of a
// partial report.
Result<Json> audit(const workspace::WorkspaceReader& reader, const fs::path& root) {
  std::vector<Finding> findings;
  const fs::path draft = root / "docs/.vorn/draft";
  const fs::path steps = root / "docs/.vorn/steps";
  const fs::path research = root / "docs/research";
  auto draft_docs = list_docs(reader, root, draft, true);
  if (!draft_docs) return draft_docs.failure();
  auto step_docs = list_docs(reader, root, steps, false);
  if (!step_docs) return step_docs.failure();
  auto research_listed = reader.list_dir(research);
  if (!research_listed) return research_listed.failure();

  // Holds one entry for each Feature that was read and whose name parsed, duplicates included. The
  // contiguity check, the Step lookup and the next id all draw on it.
  std::vector<uint32_t> feature_serials;
  std::map<std::string, std::string> feature_ids;
  size_t features = 0;
  for (const auto& d : *draft_docs) {
    auto read = workspace::read_text_or_failure(reader, root / d.rel_path, d.rel_path);
    if (!read) {
      // An unreadable document adds no serial, so a gap or a Step without a Feature may be
      // reported as a consequence of this one finding.
      findings.push_back(workflow_validate::read_failed_finding(d.rel_path, read.failure()));
      continue;
    }
    std::string text = read->value_or("");
    auto parsed = parse_feature_filename(d.name);
    if (!parsed) {
      findings.push_back(make("feature-filename-invalid", d.rel_path,
                              "Feature filename `" + d.name + "` must match F-VORN-####-<slug>.json",
                              "Rename to F-VORN-####-<slug>.json with a four-digit zero-padded serial."));
      continue;
    }
    auto id = document_field(text, d.name, "featureId");
    // A missing or differing featureId does not end the checks. From here on the id of the file
    // name counts, so the serial is still recorded.
    if (!id)
      findings.push_back(make("feature-id-missing", d.rel_path, d.rel_path + " is missing `- `featureId`:`",
                              "Add featureId matching the filename prefix."));
    else if (*id != parsed->id)
      findings.push_back(make("feature-id-filename-mismatch", d.rel_path,
                              "featureId `" + *id + "` does not match filename id `" + parsed->id + "`",
                              "Align `- `featureId`:` with the filename prefix."));
    // try_emplace leaves an existing entry alone, so its path can be named in the message before
    // it is replaced. With three files of one id, the second names the first and the third names
    // the second.
    auto [it, inserted] = feature_ids.try_emplace(parsed->id, d.rel_path);
    if (!inserted) {
      findings.push_back(make("feature-id-duplicate", d.rel_path,
                              "duplicate feature id `" + parsed->id + "` also used by " + it->second,
                              "Assign a unique featureId and rename the file."));
      it->second = d.rel_path;
    }
    feature_serials.push_back(parsed->serial);
    ++features;
  }
  if (auto f = validate_sequential("Draft", feature_serials)) findings.push_back(std::move(*f));
  // Has to be built after the Feature loop is done, because the Steps below are checked against
  // the complete set.
  const std::set<uint32_t> feature_set(feature_serials.begin(), feature_serials.end());

  // The sub is part of the key, and an absent one differs from any number: S-VORN-0012 and
  // S-VORN-0012-1 can stand side by side, whereas subs 1 and 01 are the same key.
  std::set<std::pair<uint32_t, std::optional<uint32_t>>> step_keys;
  for (const auto& d : *step_docs) {
    auto read = workspace::read_text_or_failure(reader, root / d.rel_path, d.rel_path);
    if (!read) {
      findings.push_back(workflow_validate::read_failed_finding(d.rel_path, read.failure()));
      continue;
    }
    std::string text = read->value_or("");
    auto parsed = parse_step_filename(d.name);
    if (!parsed) {
      findings.push_back(make("step-filename-invalid", d.rel_path,
                              "Step filename `" + d.name + "` must match S-VORN-####(-N)-<slug>.json",
                              "Rename to S-VORN-####-<slug>.json or S-VORN-####-N-<slug>.json (four-digit base serial)."));
      continue;
    }
    auto [id, source] = step_fields(text, d.name);
    if (!id)
      findings.push_back(make("step-id-missing", d.rel_path, d.rel_path + " is missing `- `stepId`:`",
                              "Add stepId matching the filename prefix."));
    else if (*id != parsed->id)
      findings.push_back(make("step-id-filename-mismatch", d.rel_path,
                              "stepId `" + *id + "` does not match filename id `" + parsed->id + "`",
                              "Align `- `stepId`:` with the filename prefix."));
    if (!step_keys.insert({parsed->base, parsed->sub}).second)
      findings.push_back(make("step-id-duplicate", d.rel_path, "duplicate step id `" + parsed->id + "`",
                              "Assign a unique stepId and rename the file."));
    const std::string base = serial_text(parsed->base);
    // Looks up the base alone, so S-VORN-0012-3 needs a Feature with serial 12 whatever its sub
    // is.
    if (!feature_set.count(parsed->base))
      findings.push_back(make("step-feature-base-missing", d.rel_path,
                              "Step base " + base + " has no corresponding Feature F-VORN-" + base,
                              "Create the upstream Feature or renumber the Step to match an existing Feature."));
    if (!source) {
      findings.push_back(make("step-sourcefeature-missing", d.rel_path,
                              d.rel_path + " is missing a sourceFeature Markdown link",
                              "Add `- `sourceFeature`: [F-VORN-####](...)` pointing at the upstream Feature."));
      // The checks below need a target, so a Step without one ends here.
      continue;
    }
    // The link is relative to the folder of the Step, not to the root. From docs/.vorn/steps,
    // "../draft/F-VORN-0003-a.json" leads to docs/.vorn/draft/F-VORN-0003-a.json.
    fs::path target = paths::lexically_normal((root / d.rel_path).parent_path() / *source, paths::LeadingParent::drop);
    auto target_there = reader.present(target);
    // Failing to find out whether the target exists is kept apart from its absence: this finding
    // names the target, the broken link names the Step.
    if (!target_there) {
      findings.push_back(workflow_validate::read_failed_finding(paths::rel(root, target), target_there.failure()));
      continue;
    }
    if (!*target_there) {
      findings.push_back(make("step-sourcefeature-link-broken", d.rel_path,
                              "sourceFeature target does not exist: " + *source,
                              "Update sourceFeature to point at the Feature path."));
      continue;
    }
    std::string target_name = text::sanitize_utf8(target.filename().string());
    // The serials are compared when the target is named like a Feature; for another name, existing
    // is enough.
    if (auto tf = parse_feature_filename(target_name)) {
      const std::string expected = "F-VORN-" + base;
      if (tf->id != expected)
        findings.push_back(make("step-sourcefeature-id-mismatch", d.rel_path,
                                "Step base " + base + " sourceFeature points at `" + tf->id + "` instead of `" +
                                    expected + "`",
                                "Point sourceFeature at the Feature with the same base serial."));
    }
  }

  std::vector<uint32_t> research_serials;
  size_t research_docs = 0;
  if (reader.is_dir(research)) {
    static const auto research_re = regex::Regex::must(R"(^(R-VORN-\d{4})-.+\.md$)");
    static const auto title_re = regex::Regex::must(R"(^#\s+(R-VORN-\d{4})\b)");
    for (const auto& entry : *research_listed) {
      std::string rp = paths::rel(root, entry);
      auto regular = reader.regular_file(entry);
      if (!regular) {
        findings.push_back(workflow_validate::read_failed_finding(text::sanitize_utf8(rp), regular.failure()));
        continue;
      }
      // Subfolders and other entries that are not regular files are passed over without a finding.
      if (!*regular) continue;
      std::string name = entry.filename().string();
      if (!text::is_valid_utf8(name) || name == "README.md") continue;
      auto m = research_re.find(name);
      std::optional<uint32_t> serial;
      std::string id;
      if (m) {
        id = std::string(m->str(1));
        serial = parse_num_suffix(id, "R-VORN-");
      }
      // A badly named Markdown file is reported, while files with other extensions may lie in the
      // folder unmentioned.
      if (!serial) {
        if (text::ends_with(name, ".md"))
          findings.push_back(make("research-filename-invalid", rp,
                                  "Research filename `" + name + "` must match R-VORN-####-<slug>.md",
                                  "Rename to R-VORN-####-<slug>.md with a four-digit zero-padded serial."));
        continue;
      }
      auto read = workspace::read_text_or_failure(reader, entry, rp);
      if (!read) {
        findings.push_back(workflow_validate::read_failed_finding(rp, read.failure()));
        continue;
      }
      std::string text = read->value_or("");
      // The researchId field is optional here, unlike featureId and stepId: its absence is no
      // finding.
      if (auto rid = doc_lookup::parse_field(text, "researchId"); rid && *rid != id)
        findings.push_back(make("research-id-filename-mismatch", rp,
                                "researchId `" + *rid + "` does not match filename id `" + id + "`",
                                "Align researchId with the filename prefix or remove the field."));
      // The first heading that carries a research id is compared and the search stops there.
      // Headings without an id are passed over, and a document with none gets no finding.
      for (auto line : text::lines(text)) {
        auto t = title_re.find(line);
        if (!t) continue;
        if (t->str(1) != id)
          findings.push_back(make("research-title-filename-mismatch", rp,
                                  "title id `" + std::string(t->str(1)) + "` does not match filename id `" + id + "`",
                                  "Align the H1 title with the filename prefix."));
        break;
      }
      research_serials.push_back(*serial);
      ++research_docs;
    }
  }
  if (auto f = validate_sequential("Research", research_serials)) findings.push_back(std::move(*f));

  // Proposes one more than the highest serial and does not fill gaps: 1, 2, 5 gives 0006, and an
  // empty list gives 0001. Adding in 64 bits keeps the largest 32-bit serial from wrapping to 0.
  auto next = [](const char* prefix, const std::vector<uint32_t>& serials) {
    uint64_t n = serials.empty() ? 1 : static_cast<uint64_t>(*std::max_element(serials.begin(), serials.end())) + 1;
    return std::string(prefix) + serial_text(n);
  };
  Json r = Json::object();
  r["report"] = "workflow-numbering";
  r["root"] = text::sanitize_utf8(root.string());
  r["status"] = findings.empty() ? "pass" : "fail";
  Json s = Json::object();
  // Each finding counts as an error, so errors and total are equal and a single finding makes the
  // status "fail".
  s["errors"] = findings.size();
  s["warnings"] = 0;
  s["total"] = findings.size();
  s["features"] = features;
  s["research"] = research_docs;
  r["summary"] = std::move(s);
  r["nextFeatureId"] = next("F-VORN-", feature_serials);
  r["nextResearchId"] = next("R-VORN-", research_serials);
  Json a = Json::array();
  for (auto& f : findings) a.push_back(workflow_numbering::finding_json(std::move(f)));
  r["findings"] = std::move(a);
  return r;
}

// For "feature" and "research" a full audit is run and its findings are dropped, so the hint is
// the same id the audit report gives. Steps are counted here because the audit proposes no Step
// id.
Result<Json> next_id_hint(const workspace::WorkspaceReader& reader, const fs::path& root, std::string_view kind) {
  Json r = Json::object();
  r["report"] = "workflow-next-id";
  if (kind == "feature" || kind == "research") {
    auto a = audit(reader, root);
    if (!a) return a.failure();
    r["kind"] = std::string(kind);
    r["nextId"] = (*a)[kind == "feature" ? "nextFeatureId" : "nextResearchId"];
    return r;
  }
  if (kind == "step") {
    uint64_t highest = 0;
    bool any = false;
    // An id proposed from part of the folder could be one in use: a folder that is there
    // and cannot be listed is the error.
    auto names = workspace::list_names(root / "docs/.vorn/steps", "docs/.vorn/steps");
    if (!names) return names.failure();
    for (const auto& name : *names) {
      // A name that cannot be read as text might hide a serial in use, so it is an error here and
      // not skipped.
      if (!text::is_valid_utf8(name)) return doc_lookup::name_not_utf8("docs/.vorn/steps", name);
      auto s = parse_step_filename(name);
      if (!s) continue;
      any = true;
      // The sub plays no part: with S-VORN-0004-2 as the highest, the next id is S-VORN-0005.
      highest = std::max<uint64_t>(highest, s->base);
    }
    r["kind"] = "step";
    r["nextId"] = "S-VORN-" + serial_text(any ? highest + 1 : 1);
    return r;
  }
  // An unknown kind comes back as a successful result with status "fail", so callers must look at
  // the status too. The kind is caller input, hence the masking of the message.
  r["status"] = "fail";
  r["message"] = secrets::mask_text("unknown kind: " + std::string(kind) + "; use feature|step|research");
  return r;
}

}  // namespace vorn::workflow_numbering
