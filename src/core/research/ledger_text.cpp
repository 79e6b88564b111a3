// One scan over the ledger text that writes the updated ledger as it goes. The output
// follows the two-space layout of dump_pretty member by member; the values it does not
// change are written again from their events (a string escaped as the dumper escapes
// it), so the result equals the dump of the updated tree whatever the layout of the text
// that was read.
#include "core/research/ledger_text.hpp"

#include <array>
#include <charconv>
#include <unordered_set>

#include "core/json_scan.hpp"
#include "core/text.hpp"

namespace vorn::research_ledger_text {

namespace {

void put_indent(std::string& out, size_t level) { out.append(level * 2, ' '); }

// Member names of one object, to find a repeated one (the tree keeps only one member
// of a repeated name, so such a text is left to the tree update).
class KeySet {
 public:
  bool insert(const std::string& k) {
    if (!big_.empty() || small_.size() >= 32) {
      if (big_.empty()) big_.insert(small_.begin(), small_.end());
      return big_.insert(k).second;
    }
    for (const auto& s : small_)
      if (s == k) return false;
    small_.push_back(k);
    return true;
  }

 private:
  std::vector<std::string> small_;
  std::unordered_set<std::string> big_;
};

enum class Role { other, top, entries, edges, edge_element };

struct Frame {
  bool object = true;
  Role role = Role::other;
  bool first = true;  // nothing written inside yet
  KeySet keys;
  // An element of "edges": whether it is {"from": s, "to": s, "rel": s} in that order.
  bool edge_shape = true;
  size_t members = 0;
  std::array<std::string, 3> edge;
};

class Editor {
 public:
  explicit Editor(const Edit& e, size_t size_hint) : e_(e) { out.reserve(size_hint + 4096); }

  std::string out;
  bool refused = false;

  bool null() { return divert_scalar([&] { return dom_->null(); }) || scalar("null", false, {}); }
  bool boolean(bool v) {
    return divert_scalar([&] { return dom_->boolean(v); }) || scalar(v ? "true" : "false", false, {});
  }
  bool number_integer(int64_t v) {
    return divert_scalar([&] { return dom_->number_integer(v); }) || number(v);
  }
  bool number_unsigned(uint64_t v) {
    return divert_scalar([&] { return dom_->number_unsigned(v); }) || number(v);
  }
  // The dumper's shortest form of a double is not reproduced here.
  bool number_float(double v, const std::string& s) {
    if (divert_scalar([&] { return dom_->number_float(v, s); })) return true;
    return refuse();
  }
  bool string(std::string& v) {
    if (divert_scalar([&] { return dom_->string(v); })) return true;
    return scalar({}, true, v);
  }

  bool start_object(size_t n) {
    if (div_ != Divert::none) {
      ++div_depth_;
      return div_ == Divert::skip || dom_->start_object(n);
    }
    Role role = Role::other;
    if (stack_.empty()) {
      role = Role::top;
    } else {
      if (pending_ == Pending::entries) role = Role::entries;
      else if (stack_.back().role == Role::edges) role = Role::edge_element;
      note_nested_in_edge();
      begin_value();
    }
    pending_ = Pending::none;
    out += '{';
    stack_.emplace_back();
    stack_.back().object = true;
    stack_.back().role = role;
    return true;
  }

  bool key(std::string& k) {
    if (div_ != Divert::none) return div_ == Divert::skip || dom_->key(k);
    Frame& f = stack_.back();
    if (!f.keys.insert(k)) return refuse();
    separator(f);
    text::append_quoted(out, k, text::QuotedForm::json);
    out += ": ";
    if (f.role == Role::edge_element) {
      const size_t i = f.members++;
      static constexpr std::array<std::string_view, 3> names = {"from", "to", "rel"};
      if (i >= 3 || k != names[i]) f.edge_shape = false;
    } else if (f.role == Role::top) {
      if (k == "generatedAt") {
        generated_seen_ = true;
        text::append_quoted(out, e_.generated_at, text::QuotedForm::json);
        start_divert(Divert::skip);
      } else if (k == "entries") {
        if (edges_seen_) return refuse();  // the old edges would be known too late
        pending_ = Pending::entries;
      } else if (k == "edges") {
        edges_seen_ = true;
        pending_ = Pending::edges;
      }
    } else if (f.role == Role::entries && k == e_.id) {
      entry_seen_ = true;
      out += nest(dump_pretty(e_.entry), 2);
      start_divert(Divert::capture);
    }
    return true;
  }

  bool end_object() {
    if (div_ != Divert::none) return end_diverted([&] { return dom_->end_object(); });
    Frame& f = stack_.back();
    if (f.role == Role::entries && !entry_seen_) {
      separator(f);
      text::append_quoted(out, e_.id, text::QuotedForm::json);
      out += ": ";
      out += nest(dump_pretty(e_.entry), 2);
    }
    if (f.role == Role::top && !generated_seen_) {
      separator(f);
      text::append_quoted(out, "generatedAt", text::QuotedForm::json);
      out += ": ";
      text::append_quoted(out, e_.generated_at, text::QuotedForm::json);
    }
    close(f, '}');
    Frame done = std::move(stack_.back());
    stack_.pop_back();
    if (done.role == Role::edge_element && done.edge_shape && done.members == 3) drop_if_old_edge(done);
    return true;
  }

  bool start_array(size_t n) {
    if (div_ != Divert::none) {
      ++div_depth_;
      return div_ == Divert::skip || dom_->start_array(n);
    }
    if (stack_.empty() || pending_ == Pending::entries) return refuse();
    Role role = pending_ == Pending::edges ? Role::edges : Role::other;
    pending_ = Pending::none;
    note_nested_in_edge();
    begin_value();
    out += '[';
    stack_.emplace_back();
    stack_.back().object = false;
    stack_.back().role = role;
    return true;
  }

  bool end_array() {
    if (div_ != Divert::none) return end_diverted([&] { return dom_->end_array(); });
    Frame& f = stack_.back();
    if (f.role == Role::edges) {
      for (const auto& edge : e_.new_edges) {
        separator(f);
        out += nest(dump_pretty(edge), 2);
      }
    }
    close(f, ']');
    stack_.pop_back();
    return true;
  }

 private:
  enum class Divert { none, skip, capture };
  enum class Pending { none, entries, edges };

  bool refuse() {
    refused = true;
    return false;
  }

  // Before a member name or an array element: the line break and the indentation.
  void separator(Frame& f) {
    out += f.first ? "\n" : ",\n";
    f.first = false;
    put_indent(out, stack_.size());
  }

  // Before a value: in an array its separator (an element of "edges" remembers where it
  // starts, so that it can be taken out again); in an object the name wrote it.
  void begin_value() {
    Frame& f = stack_.back();
    if (f.object) return;
    if (f.role == Role::edges) {
      element_start_ = out.size();
      element_was_first_ = f.first;
    }
    separator(f);
  }

  void note_nested_in_edge() {
    if (!stack_.empty() && stack_.back().role == Role::edge_element) stack_.back().edge_shape = false;
  }

  void close(const Frame& f, char bracket) {
    if (!f.first) {
      out += '\n';
      put_indent(out, stack_.size() - 1);
    }
    out += bracket;
  }

  bool scalar(std::string_view literal, bool is_string, std::string_view s) {
    if (stack_.empty() || pending_ == Pending::entries) return refuse();
    pending_ = Pending::none;
    Frame& f = stack_.back();
    if (f.role == Role::edge_element) {
      if (is_string && f.members >= 1 && f.members <= 3) f.edge[f.members - 1] = std::string(s);
      else f.edge_shape = false;
    }
    begin_value();
    if (is_string) text::append_quoted(out, s, text::QuotedForm::json);
    else out += literal;
    return true;
  }

  template <class T>
  bool number(T v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return scalar(std::string_view(buf, static_cast<size_t>(r.ptr - buf)), false, {});
  }

  void start_divert(Divert d) {
    div_ = d;
    div_depth_ = 0;
    if (d == Divert::capture) {
      dom_.emplace();
    }
  }

  // A scalar while a value is diverted: forwarded or dropped; true when it was diverted.
  template <class F>
  bool divert_scalar(F forward) {
    if (div_ == Divert::none) return false;
    if (div_ == Divert::capture && !forward()) return refuse(), true;
    if (div_depth_ == 0) finish_divert();
    return true;
  }

  template <class F>
  bool end_diverted(F forward) {
    if (div_ == Divert::capture && !forward()) return refuse();
    if (--div_depth_ == 0) finish_divert();
    return true;
  }

  void finish_divert() {
    if (div_ == Divert::capture) {
      previous_ = std::move(dom_->result);
      dom_.reset();
      for (const auto& edge : e_.old_edges(previous_)) {
        std::array<std::string, 3> t;
        bool ok = edge.is_object() && edge.size() == 3;
        static constexpr std::array<const char*, 3> names = {"from", "to", "rel"};
        size_t i = 0;
        for (auto it = edge.begin(); ok && it != edge.end(); ++it, ++i) {
          ok = it.key() == names[i] && it->is_string();
          if (ok) t[i] = it->get<std::string>();
        }
        if (ok) old_edges_.push_back({std::move(t), false});
        else refused = true;  // not an edge the scan can compare
      }
    }
    div_ = Divert::none;
  }

  // Takes an element of "edges" out again when it equals an old edge not yet removed:
  // each old edge removes the first equal element, as the tree update does.
  void drop_if_old_edge(const Frame& done) {
    for (auto& old : old_edges_) {
      if (old.second || old.first != done.edge) continue;
      old.second = true;
      out.resize(element_start_);
      stack_.back().first = element_was_first_;
      return;
    }
  }

  const Edit& e_;
  std::vector<Frame> stack_;
  Pending pending_ = Pending::none;
  Divert div_ = Divert::none;
  size_t div_depth_ = 0;
  std::optional<json_scan::TreeBuilder> dom_;
  Json previous_;
  std::vector<std::pair<std::array<std::string, 3>, bool>> old_edges_;
  size_t element_start_ = 0;
  bool element_was_first_ = true;
  bool generated_seen_ = false;
  bool entry_seen_ = false;
  bool edges_seen_ = false;
};

}  // namespace

std::optional<std::string> edit(std::string_view text, const Edit& e) {
  Editor ed(e, text.size());
  if (!json_scan::sax_parse(text, ed) || ed.refused) return std::nullopt;
  return std::move(ed.out);
}

std::string nest(std::string_view text, size_t levels) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  size_t from = 0;
  for (;;) {
    size_t nl = text.find('\n', from);
    if (nl == std::string_view::npos) {
      out.append(text.substr(from));
      return out;
    }
    out.append(text.substr(from, nl + 1 - from));
    out.append(levels * 2, ' ');
    from = nl + 1;
  }
}

}  // namespace vorn::research_ledger_text
