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
  // Each is set only when the last value given for its member is a string; a number, null, object
  // or array leaves it empty, even after an earlier string.
  std::optional<std::string> kind, featureId, stepId, status, title, validationSummary, updatedAt, supersedes;
  std::optional<std::string> sourceFeatureId;
  std::optional<std::string> rootMount;
  std::vector<std::string> steps;      // /sections/step-breakdown/items/steps/*/stepId
  std::vector<std::string> prevSteps;  // step ids read from /sections/dependencies/items/previousSteps
  DocReading reading;                  // what `workflow next` reads (its `json` set by the caller)
};

// The place of a value in the document, held as one small number instead of a path. Other means
// that nothing at or below the place is kept. The order of the values matters: key() drops
// everything from NextHandoff on with one comparison when `reading` is off.
enum class Loc : uint8_t {
  Other,
  Root,
  Kind, FeatureId, StepId, Status, Title, ValidationSummary, UpdatedAt, Supersedes,
  SourceFeature, SourceFeatureId,
  Sections,
  Pre, PreItems, RootMount,
  Sb, SbItems, SbSteps, SbElem, SbElemStepId,
  Dep, DepItems, DepPrev,
  // From here on, what only `workflow next` reads (FactsSax's `reading`).
  NextHandoff, SbElemMaterialized,
  Hg, HgItems, InfoComplete,
  Irb, IrbItems, IrbReadiness, IrbReadinessValue,
};

// Follows the parse with one frame for each open object or array. key() derives the place of the
// coming value from the frame's place and the member name, and the value's own event picks it up
// through value_loc(). For {"sourceFeature":{"id":"F-VORN-0001"}} the places are Root,
// SourceFeature, SourceFeatureId, and the string lands in sourceFeatureId. The facts are held by
// reference, so they must outlive this object.
class FactsSax {
 public:
  using J = Json;
  // `reading`: also what `workflow next` reads (JsonFacts::reading).
  FactsSax(JsonFacts& f, bool reading) : f_(f), reading_(reading) {}
  // Names are compared and only the few strings kept are copied.
  static constexpr bool kTakesViews = true;

  bool null() { return scalar(nullptr); }
  // The only event that hands on a value that is not a string; scalar_at keeps it for
  // `materialized` alone.
  bool boolean(bool v) { return scalar(nullptr, v); }
  bool number_integer(J::number_integer_t) { return scalar(nullptr); }
  bool number_unsigned(J::number_unsigned_t) { return scalar(nullptr); }
  bool number_float(J::number_float_t, const J::string_t&) { return scalar(nullptr); }
  bool binary(J::binary_t&) { return scalar(nullptr); }
  bool string(std::string_view s) { return scalar(&s); }

  bool start_object(std::size_t) {
    // Must be read before the push below, since it looks at the enclosing frame.
    Loc at = value_loc();
    if (stack_.empty()) {
      f_.top_object = true;
      at = Loc::Root;
    }
    // Only these places expect an object. One standing where a string or an array belongs is
    // opened as Other, so its members are passed over: {"title":{"status":"x"}} sets neither title
    // nor status.
    if (at == Loc::SourceFeature || at == Loc::Sections || at == Loc::Pre || at == Loc::PreItems || at == Loc::Sb ||
        at == Loc::SbItems || at == Loc::Dep || at == Loc::DepItems || at == Loc::Root || at == Loc::Hg ||
        at == Loc::HgItems || at == Loc::Irb || at == Loc::IrbItems || at == Loc::IrbReadiness) {
      // keeps `at`
    } else if (at == Loc::SbElem) {
      // Without this an element that has no stepId would be counted under the id of the element
      // before it.
      elem_step_.reset();
      elem_item_ = DocReading::StepItem{true, std::nullopt, std::nullopt};
    } else {
      at = Loc::Other;
    }
    stack_.push_back({at, true, Loc::Other});
    return true;
  }
  // A step element is recorded at its close, when a repeated stepId in it has been settled.
  // `steps` gets only elements with a string id, while `step_items` gets one item for every
  // element, so its positions are those of the array.
  bool end_object() {
    if (stack_.back().loc == Loc::SbElem) {
      if (elem_step_) f_.steps.push_back(*elem_step_);
      if (reading_) f_.reading.step_items.push_back(std::move(elem_item_));
    }
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    Loc at = value_loc();
    // An array as an element of the step list holds no step, but still takes its place among the
    // items.
    if (at == Loc::SbElem && reading_) f_.reading.step_items.push_back({});
    // Tells an empty step list from one that is absent or not an array.
    if (at == Loc::SbSteps) f_.reading.steps_listed = true;
    // An array is entered only for the step list and for previousSteps. The elements of
    // previousSteps keep the place DepPrev, so strings in nested arrays are read as well, and so
    // is a single string given instead of an array.
    if (at != Loc::SbSteps && at != Loc::DepPrev) at = Loc::Other;
    stack_.push_back({at, false, Loc::Other});
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  // The earlier value is dropped here, at the name, and not when the new value arrives, because
  // the new one may be of a type that stores nothing: {"status":"draft","status":1} ends with no
  // status.
  [[gnu::always_inline]] bool key(std::string_view k) {
    Frame& fr = stack_.back();
    if (fr.loc == Loc::Other) {  // most names: nothing below them is read
      fr.pending = Loc::Other;
      return true;
    }
    fr.pending = child(fr.loc, k);
    if (!reading_ && fr.pending >= Loc::NextHandoff) fr.pending = Loc::Other;  // only `next` reads these
    if (fr.pending != Loc::Other) reset(fr.pending);
    return true;
  }
  // Returning false ends the parse without an exception; the position and message are not kept.
  bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }

 private:
  struct Frame {
    Loc loc;
    bool object;
    Loc pending;  // location of the value after the last key
  };
  JsonFacts& f_;
  const bool reading_;
  std::vector<Frame> stack_;
  // Kept apart from elem_item_, because the ids are collected even when `reading` is off.
  std::optional<std::string> elem_step_;
  DocReading::StepItem elem_item_;  // the step breakdown item being read

  // In an object the place comes from the last key, in an array from the array itself, so all
  // elements of one array share a place and no index is tracked.
  [[gnu::always_inline]] Loc value_loc() const {
    if (stack_.empty()) return Loc::Other;
    const Frame& fr = stack_.back();
    if (fr.object) return fr.pending;
    if (fr.loc == Loc::SbSteps) return Loc::SbElem;
    if (fr.loc == Loc::DepPrev) return Loc::DepPrev;
    return Loc::Other;
  }

  // Names are matched exactly and only under their parent, so a "status" inside "sections" is not
  // taken for the document's status. A new place that holds an object or array must also be let
  // through in start_object or start_array, and one that stores something needs a case in reset()
  // and scalar_at().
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
        if (k == "nextHandoff") return Loc::NextHandoff;
        return Loc::Other;
      case Loc::SourceFeature: return k == "id" ? Loc::SourceFeatureId : Loc::Other;
      case Loc::Sections:
        if (k == "promoted-registry-entry") return Loc::Pre;
        if (k == "step-breakdown") return Loc::Sb;
        if (k == "dependencies") return Loc::Dep;
        if (k == "handoff-gate") return Loc::Hg;
        if (k == "implementation-ready-brief") return Loc::Irb;
        return Loc::Other;
      case Loc::Hg: return k == "items" ? Loc::HgItems : Loc::Other;
      case Loc::HgItems: return k == "informationComplete" ? Loc::InfoComplete : Loc::Other;
      case Loc::Irb: return k == "items" ? Loc::IrbItems : Loc::Other;
      case Loc::IrbItems: return k == "readiness" ? Loc::IrbReadiness : Loc::Other;
      case Loc::IrbReadiness: return k == "readiness" ? Loc::IrbReadinessValue : Loc::Other;
      case Loc::Pre: return k == "items" ? Loc::PreItems : Loc::Other;
      case Loc::PreItems: return k == "rootMount" ? Loc::RootMount : Loc::Other;
      case Loc::Sb: return k == "items" ? Loc::SbItems : Loc::Other;
      case Loc::SbItems: return k == "steps" ? Loc::SbSteps : Loc::Other;
      case Loc::SbElem:
        if (k == "stepId") return Loc::SbElemStepId;
        if (k == "materialized") return Loc::SbElemMaterialized;
        return Loc::Other;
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
      // A container's case has to clear all that is collected below it. With a second "sections"
      // of {}, the steps, previous steps and readiness of the first would otherwise survive.
      case Loc::Sections:
        f_.rootMount.reset();
        f_.steps.clear();
        f_.prevSteps.clear();
        clear_steps_listed();
        f_.reading.informationComplete.reset();
        f_.reading.readiness.reset();
        break;
      case Loc::Pre:
      case Loc::PreItems:
      case Loc::RootMount: f_.rootMount.reset(); break;
      case Loc::Sb:
      case Loc::SbItems:
      case Loc::SbSteps:
        f_.steps.clear();
        clear_steps_listed();
        break;
      // Touches only the element being read; elements already closed stay as they are.
      case Loc::SbElemStepId:
        elem_step_.reset();
        elem_item_.stepId.reset();
        break;
      case Loc::SbElemMaterialized: elem_item_.materialized.reset(); break;
      case Loc::NextHandoff: f_.reading.nextHandoff.reset(); break;
      case Loc::Hg:
      case Loc::HgItems:
      case Loc::InfoComplete: f_.reading.informationComplete.reset(); break;
      case Loc::Irb:
      case Loc::IrbItems:
      case Loc::IrbReadiness:
      case Loc::IrbReadinessValue: f_.reading.readiness.reset(); break;
      case Loc::Dep:
      case Loc::DepItems:
      case Loc::DepPrev: f_.prevSteps.clear(); break;
      default: break;
    }
  }

  // The flag and the items go together, so "steps" given again as null reads as not listed rather
  // than as a list with old items.
  void clear_steps_listed() {
    f_.reading.steps_listed = false;
    f_.reading.step_items.clear();
  }

  // `s` is null for every value but a string. The test for Other is kept inline here and the
  // storing in scalar_at, since most values end at the test.
  [[gnu::always_inline]] bool scalar(const std::string_view* s, std::optional<bool> boolean = std::nullopt) {
    const Loc at = value_loc();
    if (at == Loc::Other) return true;  // most values
    return scalar_at(at, s, boolean);
  }

  bool scalar_at(Loc at, const std::string_view* s, std::optional<bool> boolean) {
    if (at == Loc::SbElem && reading_) f_.reading.step_items.push_back({});
    // Any value other than true or false arrives with `boolean` empty, so the string "true" leaves
    // `materialized` unset.
    if (at == Loc::SbElemMaterialized) elem_item_.materialized = boolean;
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
      case Loc::SbElemStepId:
        elem_step_ = std::string(*s);
        if (reading_) elem_item_.stepId = elem_step_;
        break;
      case Loc::NextHandoff: f_.reading.nextHandoff = std::string(*s); break;
      case Loc::InfoComplete: f_.reading.informationComplete = std::string(*s); break;
      case Loc::IrbReadinessValue: f_.reading.readiness = std::string(*s); break;
      case Loc::DepPrev:
        // Takes one id out of free text: "after S-VORN-0012-1" gives S-VORN-0012-1. A string
        // without an id adds nothing.
        if (auto id = step_id_from_text(*s)) f_.prevSteps.push_back(std::move(*id));
        break;
      default: break;
    }
    return true;
  }
};

// False when the text is not one JSON value (`facts` then holds whatever was read).
bool scan_json(std::string_view text, bool reading, JsonFacts& facts) {
  FactsSax sax(facts, reading);
  try {
    return json_scan::sax_parse(text, sax);
  } catch (const Json::exception&) {
    return false;
  }
}

}  // namespace

}  // namespace vorn::workflow_ledger

namespace vorn::workflow_ledger_detail {

using namespace workflow_ledger;
using regex::Regex;
using workflow_doc::DocKind;

// `b` must be given in lower case, as only `a` is lowered: ("Yes", "yes") is equal, ("yes", "Yes")
// is not.
bool ascii_ieq(std::string_view a, std::string_view b) { return text::ascii_lower(a) == b; }

// Tries the JSON reading first for a .json file and returns from it when kind, id and status are
// all there. Otherwise the same bytes go through the Markdown reading, which always yields an id
// and a status, if need be from the file name and as "unknown". Only a failed read is returned as
// an error; a read that gives no text is treated as an empty document.
Result<FileFacts> read_file_facts(const WorkspaceReader& fs, const fs::path& root, const fs::path& path,
                                  bool reading) {
  FileFacts ff;
  // The file name: what follows the last separator of the path.
  std::string_view name = path.native();
  if (const size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::string rel_path = paths::rel(root, path);
  auto read = workspace::read_text_or_failure(fs, path, rel_path);
  if (!read) return read.failure();
  const std::optional<std::string>& bytes = *read;
  if (text::ends_with(name, ".json")) {
    JsonFacts f;
    if (bytes && scan_json(*bytes, reading, f)) {
      JsonFacts* jf = &f;
      // Set as soon as the text parses, before the metadata is judged. A file that then falls back
      // to the Markdown reading still keeps its steps and previous steps, and derive_plan goes by
      // this flag.
      ff.parsed = true;
      ff.steps = std::move(jf->steps);
      ff.prevSteps = std::move(jf->prevSteps);
      ff.reading = std::move(jf->reading);
      ff.reading.json = true;
      if (jf->kind) {
        DocMeta m;
        m.kind = std::move(*jf->kind);
        bool ok = false;
        // Every kind other than "feature" is held to the rules of a step and needs a stepId. The
        // kind itself is stored as written.
        if (m.kind == "feature") {
          if (jf->featureId && jf->status) {
            ok = true;
            m.id = std::move(*jf->featureId);
            m.status = std::move(*jf->status);
            m.title = std::move(jf->title);
          }
        } else if (jf->stepId && jf->status) {
          ok = true;
          m.id = std::move(*jf->stepId);
          m.status = std::move(*jf->status);
          m.title = std::move(jf->title);
          m.validationSummary = std::move(jf->validationSummary);
          // Copied and not moved, because the sourceFeature edge below still needs the value.
          m.sourceFeatureId = jf->sourceFeatureId;
          // The last update counts as the time of promotion only while the status is "promoted";
          // in any other status promotedAt stays empty.
          if (jf->updatedAt && m.status == "promoted") m.promotedAt = workflow_time::normalize_to_utc_millis(*jf->updatedAt);
          if (jf->rootMount) m.rootMount = ascii_ieq(*jf->rootMount, "true") || ascii_ieq(*jf->rootMount, "yes");
        }
        if (ok) {
          m.path = std::move(rel_path);
          ff.json_meta = true;
          // The edges copy m.id, so they have to be made before `m` is moved into the result.
          if (jf->sourceFeatureId)
            ff.doc_edges.push_back({m.id, std::move(*jf->sourceFeatureId), "sourceFeature", std::nullopt});
          // An empty text and "N/A" both stand for superseding nothing and make no edge.
          if (jf->supersedes && !jf->supersedes->empty() && *jf->supersedes != "N/A")
            ff.doc_edges.push_back({m.id, std::move(*jf->supersedes), "supersedes", std::nullopt});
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
  // The file name alone decides the kind here, whatever the text says.
  ff.meta.kind = is_step ? "step" : "feature";
  ff.meta.path = std::move(rel_path);
  ff.meta.title = md_title(body);
  return ff;
}

// Orders by from, then rel, then to, in byte order. `kind` takes no part, so two edges that differ
// only in it compare as equivalent.
bool edge_less(const LedgerEdge& a, const LedgerEdge& b) {
  if (int c = a.from.compare(b.from)) return c < 0;
  if (int c = a.rel.compare(b.rel)) return c < 0;
  return a.to < b.to;
}

// The plan of one Feature (see the build): steps, hard and default-sequence edges,
// computed order.
StepPlan derive_plan(const FileFacts* plan_file, const std::unordered_map<std::string_view, const FileFacts*>& by_id) {
  StepPlan plan;
  if (!plan_file || !plan_file->parsed) return plan;
  plan.steps = plan_file->steps;
  // `nodes` and `index` hold views into these strings, so plan.steps must not change while they
  // are in use.
  const auto& steps = plan.steps;
  // The distinct steps in plan order, each with its place: a plan of a few steps is
  // searched in place, a longer one through a table.
  std::vector<std::string_view> nodes;
  std::unordered_map<std::string_view, size_t> index;
  constexpr size_t kSearched = 16;
  const bool table = steps.size() > kSearched;
  // Gives nodes.size() for an id that is not in the plan, in both branches; the callers test for
  // that value before they index with it.
  auto place = [&](std::string_view id) -> size_t {
    if (table) {
      auto it = index.find(id);
      return it == index.end() ? nodes.size() : it->second;
    }
    return static_cast<size_t>(std::find(nodes.begin(), nodes.end(), id) - nodes.begin());
  };
  for (const auto& s : steps) {
    if (place(s) != nodes.size()) continue;
    // Comes before the push_back, while nodes.size() is still the place the new step will get.
    if (table) index.emplace(s, nodes.size());
    nodes.push_back(s);
  }
  std::vector<char> has_hard(nodes.size(), 0);
  for (const auto& s : steps) {
    auto it = by_id.find(s);
    if (it == by_id.end() || !it->second->parsed) continue;
    for (const auto& p : it->second->prevSteps) {
      // A previous step outside this plan is ignored and does not set has_hard, so a step that
      // names only such ones still follows its neighbour by default.
      if (place(p) == nodes.size()) continue;
      plan.edges.push_back({s, p, "hard"});
      has_hard[place(s)] = 1;
    }
  }
  // A step without a hard edge waits for the one listed before it; the first has none before it.
  // For the plan A, B, C where C names A, the edges are C to A (hard) and B to A (defaultSeq), and
  // C gets no edge to B.
  for (size_t i = 1; i < steps.size(); ++i) {
    if (has_hard[place(steps[i])]) continue;
    plan.edges.push_back({steps[i], steps[i - 1], "defaultSeq"});
  }
  // Kahn's method; ties among the first ready ids broken by byte order, later ones by
  // the order of the edges.
  std::vector<size_t> indeg(nodes.size(), 0);
  std::vector<std::vector<size_t>> succ(nodes.size());
  for (const auto& e : plan.edges) {
    // An edge runs from a step to the one it waits for, so the successor list is kept the other
    // way round. In the example above succ[A] is C, B, as hard edges were added first, and the
    // computed order is A, C, B.
    const size_t f = place(e.from), t = place(e.to);
    if (f == nodes.size() || t == nodes.size()) continue;
    succ[t].push_back(f);
    ++indeg[f];
  }
  std::vector<size_t> ready0;
  for (size_t i = 0; i < nodes.size(); ++i)
    if (indeg[i] == 0) ready0.push_back(i);
  std::sort(ready0.begin(), ready0.end(), [&](size_t a, size_t b) { return nodes[a] < nodes[b]; });
  std::deque<size_t> ready(ready0.begin(), ready0.end());
  std::vector<size_t> order;
  order.reserve(nodes.size());
  while (!ready.empty()) {
    size_t n = ready.front();
    ready.pop_front();
    order.push_back(n);
    for (size_t m : succ[n]) {
      if (--indeg[m] == 0) ready.push_back(m);
    }
  }
  // Compared with the listed steps, not the distinct ones. The order falls short when steps wait
  // for each other in a circle, and also when a step is listed twice (A, B, A has two places for
  // three steps); both cases keep the order of the plan.
  if (order.size() == steps.size()) {
    plan.computedOrder.reserve(order.size());
    for (size_t n : order) plan.computedOrder.emplace_back(nodes[n]);
  } else {
    plan.computedOrder = steps;
  }
  return plan;
}

}  // namespace vorn::workflow_ledger_detail
