/*
 * Reads a list of patch operations from JSON and applies it to a document as all or nothing. The
 * parser turns the list into typed operations and stops at the first malformed one. Applying runs
 * them in order on a working copy, each seeing the results of those before it, and the copy
 * replaces the caller's document only after the last one succeeds. Lookups, insertions and
 * removals share one path: the pointer is split into unescaped tokens, which are then followed
 * down from the root. Error messages mask pointers and unknown operation names before showing
 * them.
 */
#include "core/json_patch.hpp"

#include <optional>

#include "core/json_scan.hpp"
#include "core/json_walk.hpp"
#include "core/secrets.hpp"

namespace vorn::json_patch {

namespace {

constexpr const char* kInvalidPath = "path is invalid";

// A value put at `pointer` leaves the document no deeper than the readers read: the
// tokens of the pointer and the value's own nesting together within json_scan::kMaxDepth.
bool too_deep_at(std::string_view pointer, const Json& value) {
  // Each slash is one level: "/a/b" counts 2, while an escaped slash ("~1") counts none. A pointer
  // that is too deep by itself is settled before the value's depth is computed.
  size_t levels = 0;
  for (char c : pointer) levels += c == '/';
  return levels > json_scan::kMaxDepth || levels + json_walk::depth(value) > json_scan::kMaxDepth;
}

// Splits a JSON pointer into unescaped tokens; nullopt when it is malformed (a "~" not
// followed by "0" or "1").
std::optional<std::vector<std::string>> tokens(std::string_view pointer) {
  std::vector<std::string> out;
  // The empty pointer names the whole document and gives an empty list, which callers must tell
  // apart from nullopt. "/" gives one empty token, the member whose key is "".
  if (pointer.empty()) return out;
  if (pointer[0] != '/') return std::nullopt;
  size_t pos = 1;
  for (;;) {
    const size_t slash = pointer.find('/', pos);
    const std::string_view raw =
        pointer.substr(pos, slash == std::string::npos ? slash : slash - pos);
    // Checked on the raw token because unescape_token copies a stray "~" through instead of
    // reporting it.
    for (size_t i = 0; i < raw.size(); ++i)
      if (raw[i] == '~' && (i + 1 >= raw.size() || (raw[i + 1] != '0' && raw[i + 1] != '1'))) return std::nullopt;
    out.push_back(unescape_token(raw));
    if (slash == std::string::npos) return out;
    pos = slash + 1;
  }
}

// An array index token: "0" or digits without a leading zero.
std::optional<size_t> index_of(const std::string& tok) {
  // At most 18 digits, so the sum below cannot overflow a 64-bit size_t.
  if (tok.empty() || tok.size() > 18) return std::nullopt;
  if (tok.size() > 1 && tok[0] == '0') return std::nullopt;
  size_t n = 0;
  for (char c : tok) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<size_t>(c - '0');
  }
  return n;
}

// The value the first `count` tokens lead to; J is Json or const Json.
template <typename J>
J* resolve(J& doc, const std::vector<std::string>& toks, size_t count) {
  // With a count of 0 this is the document itself, which is how a one-token pointer gets its
  // parent.
  J* cur = &doc;
  for (size_t i = 0; i < count; ++i) {
    const auto& t = toks[i];
    if (cur->is_object()) {
      auto it = cur->find(t);
      if (it == cur->end()) return nullptr;
      cur = &*it;
    } else if (cur->is_array()) {
      auto idx = index_of(t);
      // The element must exist here, so "-" and an index equal to the size both fail; only add_at
      // accepts them, as the last token.
      if (!idx || *idx >= cur->size()) return nullptr;
      cur = &(*cur)[*idx];
    } else {
      return nullptr;
    }
  }
  return cur;
}

Json* lookup(Json& doc, const std::string& pointer) {
  auto toks = tokens(pointer);
  if (!toks) return nullptr;
  return resolve(doc, *toks, toks->size());
}

// Inserts `value` at `pointer` (replacing an object member, inserting into an array).
bool add_at(Json& doc, const std::string& pointer, Json value) {
  auto toks = tokens(pointer);
  if (!toks) return false;
  if (toks->empty()) {
    doc = std::move(value);
    return true;
  }
  // The parent must already be there: missing containers on the way are not created. The empty
  // pointer was handled above, so the subtraction cannot wrap.
  Json* parent = resolve(doc, *toks, toks->size() - 1);
  if (!parent) return false;
  const auto& last = toks->back();
  if (parent->is_object()) {
    (*parent)[last] = std::move(value);
    return true;
  }
  if (parent->is_array()) {
    // Only arrays give "-" its meaning of one past the end; in an object, handled above, it is an
    // ordinary key.
    if (last == "-") {
      parent->push_back(std::move(value));
      return true;
    }
    auto idx = index_of(last);
    // An index equal to the size appends: with 3 elements, 3 is accepted and 4 refused.
    if (!idx || *idx > parent->size()) return false;
    parent->insert(parent->begin() + static_cast<std::ptrdiff_t>(*idx), std::move(value));
    return true;
  }
  return false;
}

// Removes the value at `pointer`, keeping the order of the remaining members.
std::optional<Json> remove_at(Json& doc, const std::string& pointer) {
  auto toks = tokens(pointer);
  // The root has no parent to be removed from, so the empty pointer is refused.
  if (!toks || toks->empty()) return std::nullopt;
  Json* parent = resolve(doc, *toks, toks->size() - 1);
  if (!parent) return std::nullopt;
  const auto& last = toks->back();
  if (parent->is_object()) {
    auto it = parent->find(last);
    if (it == parent->end()) return std::nullopt;
    // Taken out before the erase, which invalidates the iterator.
    Json v = std::move(*it);
    parent->erase(it);
    return v;
  }
  if (parent->is_array()) {
    auto idx = index_of(last);
    if (!idx || *idx >= parent->size()) return std::nullopt;
    Json v = std::move((*parent)[*idx]);
    parent->erase(parent->begin() + static_cast<std::ptrdiff_t>(*idx));
    return v;
  }
  return std::nullopt;
}

}  // namespace

const Json* find(const Json& doc, std::string_view pointer) {
  auto toks = tokens(pointer);
  if (!toks) return nullptr;
  return resolve(doc, *toks, toks->size());
}

std::string unescape_token(std::string_view token) {
  std::string out;
  out.reserve(token.size());
  for (size_t i = 0; i < token.size(); ++i) {
    // One pass from the left, skipping the digit it used, so "~01" becomes "~1" and is not
    // unescaped again to "/".
    if (token[i] == '~' && i + 1 < token.size() && (token[i + 1] == '0' || token[i + 1] == '1')) {
      out += token[i + 1] == '0' ? '~' : '/';
      ++i;
    } else {
      out += token[i];
    }
  }
  return out;
}

namespace {

std::string escaped(std::string_view token) {
  std::string out;
  out.reserve(token.size());
  for (char c : token) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

std::string op_name_list() { return "`add`, `remove`, `replace`, `move`, `copy`, `test`"; }

}  // namespace

Result<std::vector<Operation>> parse(const Json& ops) {
  // An empty array passes and gives no operations, which apply accepts as a success.
  if (!ops.is_array()) return err("invalid type: expected a sequence");
  std::vector<Operation> out;
  for (const auto& el : ops) {
    if (!el.is_object()) return err("invalid type: expected internally tagged enum PatchOperation");
    auto op = el.find("op");
    if (op == el.end()) return err("missing field `op`");
    if (!op->is_string()) return err("invalid type: expected variant identifier");
    const std::string name = op->get<std::string>();
    Operation o{};
    if (name == "add") o.op = Op::Add;
    else if (name == "remove") o.op = Op::Remove;
    else if (name == "replace") o.op = Op::Replace;
    else if (name == "move") o.op = Op::Move;
    else if (name == "copy") o.op = Op::Copy;
    else if (name == "test") o.op = Op::Test;
    else return err("unknown variant `" + secrets::mask_text(name) + "`, expected one of " + op_name_list());
    auto text_field = [&](const char* key, std::string& dst) -> Status {
      auto it = el.find(key);
      if (it == el.end()) return err(std::string("missing field `") + key + "`");
      if (!it->is_string()) return err(std::string("invalid type: expected a string for `") + key + "`");
      dst = it->get<std::string>();
      return {};
    };
    if (auto s = text_field("path", o.path); !s) return s.failure();
    if (o.op == Op::Move || o.op == Op::Copy) {
      if (auto s = text_field("from", o.from); !s) return s.failure();
    }
    // An explicit null is a value like others; only an absent member is an error.
    if (o.op == Op::Add || o.op == Op::Replace || o.op == Op::Test) {
      auto v = el.find("value");
      if (v == el.end()) return err("missing field `value`");
      o.value = *v;
    }
    out.push_back(std::move(o));
  }
  return out;
}

Status apply(Json& doc, const std::vector<Operation>& ops) {
  static const std::string too_deep = "nesting deeper than " + std::to_string(json_scan::kMaxDepth) + " levels";
  Json work = doc;
  for (size_t i = 0; i < ops.size(); ++i) {
    const auto& o = ops[i];
    const char* reason = nullptr;
    // What an add, replace, move or copy would put where: none may nest past the bound.
    const Json* put = o.op == Op::Add || o.op == Op::Replace ? &o.value
                      : o.op == Op::Move || o.op == Op::Copy ? lookup(work, o.from)
                                                             : nullptr;
    // A move or copy whose source is missing has nothing to measure and gets its error from its
    // own case below.
    if (put && too_deep_at(o.path, *put))
      return err("operation '/" + std::to_string(i) + "' failed at path '" + shown_pointer(o.path) + "': " + too_deep);
    switch (o.op) {
      case Op::Add:
        if (!add_at(work, o.path, o.value)) reason = kInvalidPath;
        break;
      case Op::Remove:
        if (!remove_at(work, o.path)) reason = kInvalidPath;
        break;
      case Op::Replace: {
        Json* target = lookup(work, o.path);
        if (!target) reason = kInvalidPath;
        else *target = o.value;
        break;
      }
      case Op::Move: {
        // The slash test keeps siblings apart: "/a" to "/a/b" is refused, "/a" to "/ab" is not.
        if (o.path != o.from && o.path.size() > o.from.size() &&
            o.path.compare(0, o.from.size(), o.from) == 0 && o.path[o.from.size()] == '/') {
          reason = "cannot move the value inside itself";
          break;
        }
        if (!lookup(work, o.from)) {
          reason = "\"from\" path is invalid";
          break;
        }
        // Comes after the source lookup, so moving a missing value onto itself still fails.
        if (o.path == o.from) break;
        Json before = work;
        auto v = o.from.empty() ? std::optional<Json>(work) : remove_at(work, o.from);
        if (!v) {
          reason = "\"from\" path is invalid";
          break;
        }
        // The target is resolved after the removal: in [a,b,c], moving "/0" to "/2" inserts into
        // [b,c] and gives [b,c,a], while "/3" is out of range.
        if (!add_at(work, o.path, std::move(*v))) {
          work = std::move(before);
          reason = kInvalidPath;
        }
        break;
      }
      case Op::Copy: {
        Json* src = lookup(work, o.from);
        if (!src) {
          reason = "\"from\" path is invalid";
          break;
        }
        // Copied first because `src` points into `work`, and the insertion may shift or reallocate
        // the array that holds it.
        Json v = *src;
        if (!add_at(work, o.path, std::move(v))) reason = kInvalidPath;
        break;
      }
      case Op::Test: {
        Json* target = lookup(work, o.path);
        if (!target) reason = kInvalidPath;
        else if (!same_data(*target, o.value)) reason = "value did not match";
        break;
      }
    }
    // The first failure ends the run, and the changes made so far are dropped with `work`.
    // Operations are numbered from 0.
    if (reason)
      return err("operation '/" + std::to_string(i) + "' failed at path '" + shown_pointer(o.path) + "': " + reason);
  }
  doc = std::move(work);
  return {};
}

std::string shown_pointer(std::string_view pointer) {
  std::string shown, read;
  size_t pos = 0;
  for (;;) {
    const size_t slash = pointer.find('/', pos);
    const std::string_view raw = pointer.substr(pos, slash == std::string_view::npos ? slash : slash - pos);
    const std::string token = unescape_token(raw);
    // Masking sees the unescaped token, as escapes could break up a secret's text. An unchanged
    // token is shown in its raw spelling; a masked one is escaped again so that a slash in it does
    // not read as a separator.
    const std::string masked = secrets::mask_text(token);
    if (masked == token) shown += raw;
    else shown += escaped(masked);
    read += masked;
    if (slash == std::string_view::npos) break;
    shown += '/';
    read += '/';
    pos = slash + 1;
  }
  // A secret that itself contains slashes spans several tokens and is missed one token at a time,
  // so the joined text is checked too and, on a match, replaced whole.
  if (secrets::contains_secret(read)) return std::string(secrets::kMask);
  return shown;
}

}  // namespace vorn::json_patch
