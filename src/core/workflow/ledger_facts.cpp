// The ledger module's one pass over a document file: the facts its entry and edges are
// made of, and the step plan of a Feature.
#include "core/workflow/ledger.hpp"

#include <algorithm>
#include <deque>
#include <unordered_set>

#include "core/json_scan.hpp"
#include "core/paths.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "core/workflow/doc.hpp"
#include "core/workflow/ledger_detail.hpp"
#include "core/workflow/time.hpp"

namespace vorn::workflow_ledger {

using namespace workflow_ledger_detail;
using regex::Regex;
using workflow_doc::DocKind;

// ---- one pass over a JSON document -------------------------------------------------

namespace {

// What the build needs of one JSON file, collected while the file is parsed once. The
// rules of duplicate keys follow a full parse: a later member replaces an earlier one,
// together with everything collected below it.
struct JsonFacts {
  bool top_object = false;
  std::optional<std::string> kind, featureId, stepId, status, title, validationSummary, updatedAt, supersedes;
  std::optional<std::string> sourceFeatureId;
  std::optional<std::string> rootMount;
  std::vector<std::string> steps;      // /sections/step-breakdown/items/steps/*/stepId
  std::vector<std::string> prevSteps;  // step ids read from /sections/dependencies/items/previousSteps
};

enum class Loc : uint8_t {
  Other,
  Root,
  Kind, FeatureId, StepId, Status, Title, ValidationSummary, UpdatedAt, Supersedes,
  SourceFeature, SourceFeatureId,
  Sections,
  Pre, PreItems, RootMount,
  Sb, SbItems, SbSteps, SbElem, SbElemStepId,
  Dep, DepItems, DepPrev,
};

class FactsSax {
 public:
  using J = Json;
  explicit FactsSax(JsonFacts& f) : f_(f) {}
  // Names are compared and only the few strings kept are copied.
  static constexpr bool kTakesViews = true;

  bool null() { return scalar(nullptr); }
  bool boolean(bool) { return scalar(nullptr); }
  bool number_integer(J::number_integer_t) { return scalar(nullptr); }
  bool number_unsigned(J::number_unsigned_t) { return scalar(nullptr); }
  bool number_float(J::number_float_t, const J::string_t&) { return scalar(nullptr); }
  bool binary(J::binary_t&) { return scalar(nullptr); }
  bool string(std::string_view s) { return scalar(&s); }

  bool start_object(std::size_t) {
    Loc at = value_loc();
    if (stack_.empty()) {
      f_.top_object = true;
      at = Loc::Root;
    }
    if (at == Loc::SourceFeature || at == Loc::Sections || at == Loc::Pre || at == Loc::PreItems || at == Loc::Sb ||
        at == Loc::SbItems || at == Loc::Dep || at == Loc::DepItems || at == Loc::Root) {
      // keeps `at`
    } else if (at == Loc::SbElem) {
      elem_step_.reset();
    } else {
      at = Loc::Other;
    }
    stack_.push_back({at, true, Loc::Other});
    return true;
  }
  bool end_object() {
    if (stack_.back().loc == Loc::SbElem && elem_step_) f_.steps.push_back(*elem_step_);
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    Loc at = value_loc();
    if (at != Loc::SbSteps && at != Loc::DepPrev) at = Loc::Other;
    stack_.push_back({at, false, Loc::Other});
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool key(std::string_view k) {
    Frame& fr = stack_.back();
    fr.pending = child(fr.loc, k);
    reset(fr.pending);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }

 private:
  struct Frame {
    Loc loc;
    bool object;
    Loc pending;  // location of the value after the last key
  };
  JsonFacts& f_;
  std::vector<Frame> stack_;
  std::optional<std::string> elem_step_;

  Loc value_loc() const {
    if (stack_.empty()) return Loc::Other;
    const Frame& fr = stack_.back();
    if (fr.object) return fr.pending;
    if (fr.loc == Loc::SbSteps) return Loc::SbElem;
    if (fr.loc == Loc::DepPrev) return Loc::DepPrev;
    return Loc::Other;
  }

  static Loc child(Loc parent, std::string_view k) {
    switch (parent) {
      case Loc::Root:
        if (k == "kind") return Loc::Kind;
        if (k == "featureId") return Loc::FeatureId;
        if (k == "stepId") return Loc::StepId;
        if (k == "status") return Loc::Status;
        if (k == "title") return Loc::Title;
        if (k == "validationSummary") return Loc::ValidationSummary;
        if (k == "updatedAt") return Loc::UpdatedAt;
        if (k == "supersedes") return Loc::Supersedes;
        if (k == "sourceFeature") return Loc::SourceFeature;
        if (k == "sections") return Loc::Sections;
        return Loc::Other;
      case Loc::SourceFeature: return k == "id" ? Loc::SourceFeatureId : Loc::Other;
      case Loc::Sections:
        if (k == "promoted-registry-entry") return Loc::Pre;
        if (k == "step-breakdown") return Loc::Sb;
        if (k == "dependencies") return Loc::Dep;
        return Loc::Other;
      case Loc::Pre: return k == "items" ? Loc::PreItems : Loc::Other;
      case Loc::PreItems: return k == "rootMount" ? Loc::RootMount : Loc::Other;
      case Loc::Sb: return k == "items" ? Loc::SbItems : Loc::Other;
      case Loc::SbItems: return k == "steps" ? Loc::SbSteps : Loc::Other;
      case Loc::SbElem: return k == "stepId" ? Loc::SbElemStepId : Loc::Other;
      case Loc::Dep: return k == "items" ? Loc::DepItems : Loc::Other;
      case Loc::DepItems: return k == "previousSteps" ? Loc::DepPrev : Loc::Other;
      default: return Loc::Other;
    }
  }

  // A member that is set again replaces what was collected from its earlier value.
  void reset(Loc at) {
    switch (at) {
      case Loc::Kind: f_.kind.reset(); break;
      case Loc::FeatureId: f_.featureId.reset(); break;
      case Loc::StepId: f_.stepId.reset(); break;
      case Loc::Status: f_.status.reset(); break;
      case Loc::Title: f_.title.reset(); break;
      case Loc::ValidationSummary: f_.validationSummary.reset(); break;
      case Loc::UpdatedAt: f_.updatedAt.reset(); break;
      case Loc::Supersedes: f_.supersedes.reset(); break;
      case Loc::SourceFeature:
      case Loc::SourceFeatureId: f_.sourceFeatureId.reset(); break;
      case Loc::Sections:
        f_.rootMount.reset();
        f_.steps.clear();
        f_.prevSteps.clear();
        break;
      case Loc::Pre:
      case Loc::PreItems:
      case Loc::RootMount: f_.rootMount.reset(); break;
      case Loc::Sb:
      case Loc::SbItems:
      case Loc::SbSteps: f_.steps.clear(); break;
      case Loc::SbElemStepId: elem_step_.reset(); break;
      case Loc::Dep:
      case Loc::DepItems:
      case Loc::DepPrev: f_.prevSteps.clear(); break;
      default: break;
    }
  }

  bool scalar(const std::string_view* s) {
    Loc at = value_loc();
    if (!s) return true;
    switch (at) {
      case Loc::Kind: f_.kind = std::string(*s); break;
      case Loc::FeatureId: f_.featureId = std::string(*s); break;
      case Loc::StepId: f_.stepId = std::string(*s); break;
      case Loc::Status: f_.status = std::string(*s); break;
      case Loc::Title: f_.title = std::string(*s); break;
      case Loc::ValidationSummary: f_.validationSummary = std::string(*s); break;
      case Loc::UpdatedAt: f_.updatedAt = std::string(*s); break;
      case Loc::Supersedes: f_.supersedes = std::string(*s); break;
      case Loc::SourceFeatureId: f_.sourceFeatureId = std::string(*s); break;
      case Loc::RootMount: f_.rootMount = std::string(*s); break;
      case Loc::SbElemStepId: elem_step_ = std::string(*s); break;
      case Loc::DepPrev:
        if (auto id = step_id_from_text(*s)) f_.prevSteps.push_back(std::move(*id));
        break;
      default: break;
    }
    return true;
  }
};

// nullopt when the text is not one JSON value.
std::optional<JsonFacts> scan_json(std::string_view text) {
  JsonFacts facts;
  FactsSax sax(facts);
  bool ok = false;
  try {
    ok = json_scan::sax_parse(text, sax);
  } catch (const Json::exception&) {
    ok = false;
  }
  if (!ok) return std::nullopt;
  return facts;
}

}  // namespace

}  // namespace vorn::workflow_ledger

namespace vorn::workflow_ledger_detail {

using namespace workflow_ledger;
using regex::Regex;
using workflow_doc::DocKind;

bool ascii_ieq(std::string_view a, std::string_view b) { return text::ascii_lower(a) == b; }

Result<FileFacts> read_file_facts(const WorkspaceReader& fs, const fs::path& root, const fs::path& path) {
  FileFacts ff;
  ff.path = path;
  std::string name = path.filename().string();
  std::string rel_path = paths::rel(root, path);
  auto read = workspace::read_text_or_failure(fs, path, rel_path);
  if (!read) return read.failure();
  const std::optional<std::string>& bytes = *read;
  if (text::ends_with(name, ".json")) {
    std::optional<JsonFacts> jf;
    if (bytes) jf = scan_json(*bytes);
    if (jf) {
      ff.parsed = true;
      ff.steps = std::move(jf->steps);
      ff.prevSteps = std::move(jf->prevSteps);
      if (jf->kind) {
        DocMeta m;
        m.kind = *jf->kind;
        m.path = rel_path;
        bool ok = false;
        if (m.kind == "feature") {
          if (jf->featureId && jf->status) {
            ok = true;
            m.id = *jf->featureId;
            m.status = *jf->status;
            m.title = jf->title;
          }
        } else if (jf->stepId && jf->status) {
          ok = true;
          m.id = *jf->stepId;
          m.status = *jf->status;
          m.title = jf->title;
          m.validationSummary = jf->validationSummary;
          m.sourceFeatureId = jf->sourceFeatureId;
          if (jf->updatedAt && m.status == "promoted") m.promotedAt = workflow_time::normalize_to_utc_millis(*jf->updatedAt);
          if (jf->rootMount) m.rootMount = ascii_ieq(*jf->rootMount, "true") || ascii_ieq(*jf->rootMount, "yes");
        }
        if (ok) {
          ff.json_meta = true;
          if (jf->sourceFeatureId) ff.doc_edges.push_back({m.id, *jf->sourceFeatureId, "sourceFeature", std::nullopt});
          if (jf->supersedes && !jf->supersedes->empty() && *jf->supersedes != "N/A")
            ff.doc_edges.push_back({m.id, *jf->supersedes, "supersedes", std::nullopt});
          ff.meta = std::move(m);
          return ff;
        }
      }
    }
  }
  // Markdown reading: a Markdown document, or a JSON file whose JSON reading gave up.
  bool is_step = workflow_doc::classify_basename(name) == DocKind::Step;
  const std::string body = bytes.value_or(std::string());
  auto [id, status] = read_md_metadata(body, name, is_step);
  ff.meta.id = std::move(id);
  ff.meta.status = std::move(status);
  ff.meta.kind = is_step ? "step" : "feature";
  ff.meta.path = std::move(rel_path);
  ff.meta.title = md_title(body);
  return ff;
}

bool edge_less(const LedgerEdge& a, const LedgerEdge& b) {
  if (int c = a.from.compare(b.from)) return c < 0;
  if (int c = a.rel.compare(b.rel)) return c < 0;
  return a.to < b.to;
}

// The plan of one Feature (see the build): steps, hard and default-sequence edges,
// computed order.
StepPlan derive_plan(const FileFacts* plan_file, const std::unordered_map<std::string, const FileFacts*>& by_id) {
  StepPlan plan;
  if (!plan_file || !plan_file->parsed) return plan;
  plan.steps = plan_file->steps;
  const auto& steps = plan.steps;
  auto in_plan = [&](const std::string& id) { return std::find(steps.begin(), steps.end(), id) != steps.end(); };
  std::unordered_set<std::string> has_hard;
  for (const auto& s : steps) {
    auto it = by_id.find(s);
    if (it == by_id.end() || !it->second->parsed) continue;
    for (const auto& p : it->second->prevSteps) {
      if (!in_plan(p)) continue;
      plan.edges.push_back({s, p, "hard"});
      has_hard.insert(s);
    }
  }
  for (size_t i = 1; i < steps.size(); ++i) {
    if (has_hard.count(steps[i])) continue;
    plan.edges.push_back({steps[i], steps[i - 1], "defaultSeq"});
  }
  // Kahn's method; ties among the first ready ids broken by byte order, later ones by
  // the order of the edges.
  std::vector<std::string> nodes;
  std::unordered_map<std::string, size_t> index;
  for (const auto& s : steps) {
    if (index.emplace(s, nodes.size()).second) nodes.push_back(s);
  }
  std::vector<size_t> indeg(nodes.size(), 0);
  std::vector<std::vector<size_t>> succ(nodes.size());
  for (const auto& e : plan.edges) {
    auto f = index.find(e.from), t = index.find(e.to);
    if (f == index.end() || t == index.end()) continue;
    succ[t->second].push_back(f->second);
    ++indeg[f->second];
  }
  std::vector<size_t> ready0;
  for (size_t i = 0; i < nodes.size(); ++i)
    if (indeg[i] == 0) ready0.push_back(i);
  std::sort(ready0.begin(), ready0.end(), [&](size_t a, size_t b) { return nodes[a] < nodes[b]; });
  std::deque<size_t> ready(ready0.begin(), ready0.end());
  std::vector<std::string> order;
  while (!ready.empty()) {
    size_t n = ready.front();
    ready.pop_front();
    order.push_back(nodes[n]);
    for (size_t m : succ[n]) {
      if (--indeg[m] == 0) ready.push_back(m);
    }
  }
  plan.computedOrder = order.size() == steps.size() ? std::move(order) : steps;
  return plan;
}

}  // namespace vorn::workflow_ledger_detail
