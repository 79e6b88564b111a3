#pragma once
// Line diff by Myers' algorithm (linear-space variant), over lines that keep their
// terminators. Yields every unchanged, removed and added line in order; within a run of
// changes all removed lines come before all added lines. The search is bounded: past a
// fixed number of steps per split it takes a split that may not be shortest, so a large
// rewrite costs time about linear in its size and still yields a correct script.
#include <string_view>
#include <vector>

namespace vorn::line_diff {

enum class Op { kEqual, kDelete, kInsert };

struct Line {
  Op op;
  std::string_view text;  // a view into the old text (equal, delete) or the new text (insert)
};

// Lines end after "\n", after "\r\n", or after a "\r" that no "\n" follows; each keeps its
// terminator and the last may have none. An empty text has no lines.
std::vector<std::string_view> split_lines(std::string_view s);

// An edit script turning `old_text` into `new_text`, lines compared byte for byte: a
// shortest one whenever a shortest one changes at most 512 lines, else possibly longer.
std::vector<Line> diff_lines(std::string_view old_text, std::string_view new_text);

// The same over lines the caller has split (for a split rule other than split_lines).
std::vector<Line> diff_line_lists(const std::vector<std::string_view>& old_lines,
                                  const std::vector<std::string_view>& new_lines);

}  // namespace vorn::line_diff
