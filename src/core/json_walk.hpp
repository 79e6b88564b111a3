#pragma once
// Walks of a JSON value that visit each node once, in linear time, without recursion.
#include <cstddef>
#include <vector>

namespace vorn::json_walk {

// Calls `on_child(child, open)` for every array element and member value below the
// container `value`, depth first in document order, with `open` the number of containers
// open around the child (1 for the children of `value`).
//
// Each container is walked with one iterator of its own, taken once from `cbegin()` and
// stepped once per child: the iterators of the JSON library are bidirectional, so
// reaching the k-th child from `begin()` again would take k steps and make a long array
// cost quadratic time. The stack holds one frame per open container, so a deeply nested
// value cannot exhaust the call stack.
//
// `J` is the JSON type (nlohmann::ordered_json in the program); the tests instantiate it
// with a node type that counts its iterator steps.
template <class J, class OnChild>
void for_each_below(const J& value, OnChild&& on_child) {
  using It = typename J::const_iterator;
  struct Frame {
    It at;
    It end;
  };
  std::vector<Frame> stack;
  stack.push_back({value.cbegin(), value.cend()});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.at == top.end) {
      stack.pop_back();
      continue;
    }
    const J& child = *top.at;
    ++top.at;
    on_child(child, stack.size());
    if (child.is_array() || child.is_object()) stack.push_back({child.cbegin(), child.cend()});
  }
}

// Calls `visit(node)` for every string of `value` (the value itself, array elements and
// member values at any depth; never member names), depth first in document order.
template <class J, class Visit>
void for_each_string(const J& value, Visit&& visit) {
  if (value.is_string()) {
    visit(value);
    return;
  }
  if (!value.is_array() && !value.is_object()) return;
  for_each_below(value, [&](const J& child, size_t) {
    if (child.is_string()) visit(child);
  });
}

// How many containers deep `value` nests: 0 for a scalar, 1 for an empty array or object
// and for one that holds only scalars, and so on.
template <class J>
size_t depth(const J& value) {
  if (!value.is_array() && !value.is_object()) return 0;
  size_t deepest = 1;
  for_each_below(value, [&](const J& child, size_t open) {
    if ((child.is_array() || child.is_object()) && open + 1 > deepest) deepest = open + 1;
  });
  return deepest;
}

}  // namespace vorn::json_walk
