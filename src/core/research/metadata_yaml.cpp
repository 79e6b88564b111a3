// Reading the fenced research-metadata block into ResearchMetadata through libyaml's
// event API. Each scalar keeps its text, its style and its start mark, so that plain
// nulls, quoted digits and the positions in messages are exact.
//
// Choices the block format leaves open, decided once here:
// - an alias is never expanded: used as the value (or element) of a known key it is an
//   error "unsupported YAML alias"; under a skipped key it is skipped like any value;
// - tags are ignored: a value is read by its text and style alone;
// - a second document in the block is an error "more than one YAML document";
// - schemaVersion takes plain decimal digits only: "+1" and "0x1" are type errors.
#include <yaml.h>

#include <array>
#include <set>

#include "core/json_scan.hpp"
#include "core/regex.hpp"
#include "core/research/ledger.hpp"
#include "core/text.hpp"

namespace vorn::research_ledger {

namespace {

struct Node {
  enum Kind { kScalar, kSeq, kMap, kAlias } kind = kScalar;
  std::string text;
  bool plain = true;
  size_t line = 0;  // 0-based, as libyaml counts
  size_t col = 0;
  std::vector<Node> items;  // sequence elements, or alternating keys and values
};

std::string at(size_t line, size_t col) {
  if (line == 0 && col == 0) return "";
  return " at line " + std::to_string(line + 1) + " column " + std::to_string(col + 1);
}

std::string at(const Node& n) { return at(n.line, n.col); }

// Nesting deeper than the bound every walk of outside input keeps is refused instead of
// recursing without bound.
constexpr size_t kMaxDepth = json_scan::kMaxDepth;

class EventReader {
 public:
  explicit EventReader(std::string_view text) {
    yaml_parser_initialize(&parser_);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  ~EventReader() {
    if (has_event_) yaml_event_delete(&event_);
    yaml_parser_delete(&parser_);
  }
  EventReader(const EventReader&) = delete;
  EventReader& operator=(const EventReader&) = delete;

  // Advances to the next event; false with `error` set on a syntax error.
  bool next() {
    if (has_event_) {
      yaml_event_delete(&event_);
      has_event_ = false;
    }
    if (!yaml_parser_parse(&parser_, &event_)) {
      std::string problem = parser_.problem ? parser_.problem : "syntax error";
      if (parser_.context) problem = std::string(parser_.context) + ", " + problem;
      error = problem + at(parser_.problem_mark.line, parser_.problem_mark.column);
      return false;
    }
    has_event_ = true;
    return true;
  }
  const yaml_event_t& event() const { return event_; }

  // Reads the node that starts at the current event.
  bool node(Node& out, size_t depth) {
    if (depth > kMaxDepth) {
      error = "nesting deeper than " + std::to_string(kMaxDepth) + " levels" + at(event_.start_mark.line, event_.start_mark.column);
      return false;
    }
    out.line = event_.start_mark.line;
    out.col = event_.start_mark.column;
    switch (event_.type) {
      case YAML_SCALAR_EVENT:
        out.kind = Node::kScalar;
        out.text.assign(reinterpret_cast<const char*>(event_.data.scalar.value), event_.data.scalar.length);
        out.plain = event_.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
        return true;
      case YAML_ALIAS_EVENT:
        out.kind = Node::kAlias;
        return true;
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        bool seq = event_.type == YAML_SEQUENCE_START_EVENT;
        out.kind = seq ? Node::kSeq : Node::kMap;
        auto end = seq ? YAML_SEQUENCE_END_EVENT : YAML_MAPPING_END_EVENT;
        for (;;) {
          if (!next()) return false;
          if (event_.type == end) return true;
          Node child;
          if (!node(child, depth + 1)) return false;
          out.items.push_back(std::move(child));
        }
      }
      default:
        error = "unexpected YAML event" + at(event_.start_mark.line, event_.start_mark.column);
        return false;
    }
  }

  std::string error;

 private:
  yaml_parser_t parser_{};
  yaml_event_t event_{};
  bool has_event_ = false;
};

// The document of the block: the root node, or an empty mapping placed at the end of
// the text when the block holds no document.
Result<Node> read_document(std::string_view text) {
  EventReader r(text);
  if (!r.next()) return err(r.error);  // STREAM-START
  if (!r.next()) return err(r.error);
  Node root;
  if (r.event().type == YAML_STREAM_END_EVENT) {
    // No document: the position is where the text ends, counted in the text itself
    // (the reader's own end mark sits past a virtual final line break).
    root.kind = Node::kMap;
    size_t line = 0, col = 0;
    for (size_t i = 0; i < text.size();) {
      char32_t cp = text::decode_at(text, i);
      if (cp == U'\n') {
        ++line;
        col = 0;
      } else {
        ++col;
      }
    }
    root.line = line;
    root.col = col;
    return root;
  }
  if (!r.next()) return err(r.error);  // first event of the root node
  if (!r.node(root, 0)) return err(r.error);
  if (!r.next()) return err(r.error);  // DOCUMENT-END
  if (!r.next()) return err(r.error);
  if (r.event().type == YAML_DOCUMENT_START_EVENT)
    return err("more than one YAML document" + at(r.event().start_mark.line, r.event().start_mark.column));
  // A document made only of an empty plain scalar (a bare "---") reads as an empty mapping.
  if (root.kind == Node::kScalar && root.plain && root.text.empty()) root.kind = Node::kMap;
  return root;
}

bool plain_null(const Node& n) {
  return n.kind == Node::kScalar && n.plain &&
         (n.text.empty() || n.text == "~" || n.text == "null" || n.text == "Null" || n.text == "NULL");
}

// How a value is named in a type error.
std::string describe(const Node& n) {
  static const auto integer = regex::Regex::must(R"(^[-+]?[0-9]+$)", regex::kNoUcp);
  static const auto floating = regex::Regex::must(R"(^[-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?$)", regex::kNoUcp);
  switch (n.kind) {
    case Node::kSeq: return "sequence";
    case Node::kMap: return "map";
    case Node::kAlias: return "alias";
    case Node::kScalar: break;
  }
  if (plain_null(n)) return "unit value";
  if (n.plain && (n.text == "true" || n.text == "false")) return "boolean `" + n.text + "`";
  if (n.plain && integer.is_match(n.text)) return "integer `" + n.text + "`";
  if (n.plain && floating.is_match(n.text)) return "floating point `" + n.text + "`";
  return "string " + dump_compact(Json(n.text));
}

std::string type_error(const Node& n, std::string_view expected) {
  if (n.kind == Node::kAlias) return "unsupported YAML alias" + at(n);
  return "invalid type: " + describe(n) + ", expected " + std::string(expected) + at(n);
}

Result<std::string> read_text_value(const Node& n, const std::string& prefix) {
  if (n.kind == Node::kScalar) return n.text;
  return err(prefix + type_error(n, "a string"));
}

Result<std::vector<std::string>> read_list(const Node& n, const std::string& key) {
  std::vector<std::string> out;
  if (n.kind == Node::kScalar && n.plain && n.text.empty()) return out;
  if (n.kind != Node::kSeq) return err(key + ": " + type_error(n, "a sequence"));
  for (size_t i = 0; i < n.items.size(); ++i) {
    auto v = read_text_value(n.items[i], key + "[" + std::to_string(i) + "]: ");
    if (!v) return v.failure();
    out.push_back(std::move(*v));
  }
  return out;
}

Result<std::optional<std::string>> read_optional(const Node& n, const std::string& key) {
  if (plain_null(n)) return std::optional<std::string>{};
  auto v = read_text_value(n, key + ": ");
  if (!v) return v.failure();
  return std::optional<std::string>(std::move(*v));
}

Result<uint32_t> read_u32(const Node& n, const std::string& key) {
  if (n.kind == Node::kScalar && n.plain && !n.text.empty() &&
      n.text.find_first_not_of("0123456789") == std::string::npos) {
    uint64_t v = 0;
    for (char c : n.text) {
      v = v * 10 + static_cast<uint64_t>(c - '0');
      if (v > 0xFFFFFFFFull) return err(key + ": invalid value: integer `" + n.text + "`, expected u32" + at(n));
    }
    return static_cast<uint32_t>(v);
  }
  if (n.kind == Node::kScalar && n.plain && n.text.size() > 1 && n.text[0] == '-' &&
      n.text.find_first_not_of("0123456789", 1) == std::string::npos)
    return err(key + ": invalid value: integer `" + n.text + "`, expected u32" + at(n));
  return err(key + ": " + type_error(n, "u32"));
}

constexpr std::array<const char*, 17> kKeys = {
    "schemaVersion", "researchId",      "title",         "retrievedAt",  "researchStatus", "method",
    "scopeBoundary", "conflictNote",    "relatedFeatures", "relatedResearch", "supersedes",  "supersededBy",
    "amends",        "amendedBy",       "promotedTo",    "implementationPosture", "tags"};

Result<ResearchMetadata> map_record(const Node& root) {
  if (root.kind != Node::kMap) return err(type_error(root, "struct ResearchMetadata"));
  ResearchMetadata m;
  std::set<std::string> seen;
  for (size_t i = 0; i + 1 < root.items.size(); i += 2) {
    const Node& k = root.items[i];
    const Node& v = root.items[i + 1];
    if (k.kind != Node::kScalar) return err(type_error(k, "field identifier"));
    const std::string& key = k.text;
    bool known = false;
    for (const char* name : kKeys) known = known || key == name;
    if (!known) continue;
    if (!seen.insert(key).second) return err("duplicate field `" + key + "`" + at(root));
    const std::string pre = key + ": ";
    auto text_into = [&](std::string& field) -> Status {
      auto t = read_text_value(v, pre);
      if (!t) return t.failure();
      field = std::move(*t);
      return {};
    };
    auto list_into = [&](std::vector<std::string>& field) -> Status {
      auto l = read_list(v, key);
      if (!l) return l.failure();
      field = std::move(*l);
      return {};
    };
    auto opt_into = [&](std::optional<std::string>& field) -> Status {
      auto o = read_optional(v, key);
      if (!o) return o.failure();
      field = std::move(*o);
      return {};
    };
    Status st;
    if (key == "schemaVersion") {
      auto u = read_u32(v, key);
      if (!u) return u.failure();
      m.schema_version = *u;
    } else if (key == "researchId") st = text_into(m.research_id);
    else if (key == "title") st = text_into(m.title);
    else if (key == "retrievedAt") st = text_into(m.retrieved_at);
    else if (key == "researchStatus") st = text_into(m.research_status);
    else if (key == "method") st = text_into(m.method);
    else if (key == "scopeBoundary") st = text_into(m.scope_boundary);
    else if (key == "conflictNote") st = text_into(m.conflict_note);
    else if (key == "relatedFeatures") st = list_into(m.related_features);
    else if (key == "relatedResearch") st = list_into(m.related_research);
    else if (key == "supersedes") st = list_into(m.supersedes);
    else if (key == "supersededBy") st = opt_into(m.superseded_by);
    else if (key == "amends") st = list_into(m.amends);
    else if (key == "amendedBy") st = opt_into(m.amended_by);
    else if (key == "promotedTo") st = opt_into(m.promoted_to);
    else if (key == "implementationPosture") st = text_into(m.implementation_posture);
    else if (key == "tags") st = list_into(m.tags);
    if (!st) return st.failure();
  }
  for (size_t i = 0; i < 8; ++i)
    if (!seen.count(kKeys[i])) return err(std::string("missing field `") + kKeys[i] + "`" + at(root));
  if (!seen.count("implementationPosture")) m.implementation_posture = default_implementation_posture();
  return m;
}

}  // namespace

std::optional<std::string> parse_research_filename(std::string_view name) {
  static const auto re = regex::Regex::must(R"(^(R-VORN-([0-9]{4}))-)");
  auto m = re.find(name);
  if (!m) return std::nullopt;
  return std::string(m->str(1));
}

namespace {

// The white space allowed between the opening fence and its line feed: Unicode white
// space and U+180E, which the opening has always accepted there.
bool opening_space(char32_t cp) { return cp == 0x180E || text::is_unicode_space(cp); }

}  // namespace

// One forward scan, linear in the document whatever its size: the first opening
// "```yaml research-metadata" (anywhere in a line) followed only by white space up to a
// line feed; the content runs from after the last line feed of that white space to the
// next three backticks, wherever they stand. An opening with other text after it on its
// line is passed over; one with no three backticks after it ends the search, since no
// later opening can then close either.
std::optional<std::string> extract_metadata_yaml(std::string_view body) {
  static constexpr std::string_view kOpening = "```yaml research-metadata";
  if (!text::is_valid_utf8(body)) return std::nullopt;
  size_t from = 0;
  for (;;) {
    const size_t open = body.find(kOpening, from);
    if (open == std::string_view::npos) return std::nullopt;
    size_t i = open + kOpening.size();
    size_t start = std::string_view::npos;
    while (i < body.size()) {
      size_t next = i;
      const char32_t cp = text::decode_at(body, next);
      if (!opening_space(cp)) break;
      if (cp == U'\n') start = next;
      i = next;
    }
    if (start == std::string_view::npos) {
      from = open + 1;
      continue;
    }
    const size_t close = body.find("```", start);
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(text::trim(body.substr(start, close - start)));
  }
}

Result<ResearchMetadata> parse_metadata_from_body(std::string_view body) {
  auto block = extract_metadata_yaml(body);
  if (!block) return err("missing ```yaml research-metadata``` fenced block");
  auto doc = read_document(*block);
  if (!doc) return err("invalid research-metadata YAML: " + doc.error());
  auto rec = map_record(*doc);
  if (!rec) return err("invalid research-metadata YAML: " + rec.error());
  return rec;
}

std::string default_implementation_posture() { return "not-applicable"; }

}  // namespace vorn::research_ledger
