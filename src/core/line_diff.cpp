#include "core/line_diff.hpp"

#include <string_view>
#include <unordered_map>

namespace vorn::line_diff {

namespace {

// The most steps one middle-snake search takes before it settles for a split point that is
// not known to lie on a shortest path. Scripts of up to 2 * kCostCap changed lines are never
// affected, so ordinary edits stay shortest; a wholesale rewrite of a large file costs about
// kCostCap times its length instead of the product of its length and its changes.
constexpr long kCostCap = 256;

// Finds an optimal edit script between a[xoff, xlim) and b[yoff, ylim) by splitting at the
// middle snake of Myers' algorithm and recursing; marks removed lines of `a` in `del` and
// added lines of `b` in `ins`.
class Differ {
 public:
  Differ(const std::vector<int>& a, const std::vector<int>& b, std::vector<char>& del, std::vector<char>& ins)
      : a_(a), b_(b), del_(del), ins_(ins) {}

  void compare(size_t xoff, size_t xlim, size_t yoff, size_t ylim) {
    for (;;) {
      while (xoff < xlim && yoff < ylim && a_[xoff] == b_[yoff]) ++xoff, ++yoff;
      while (xlim > xoff && ylim > yoff && a_[xlim - 1] == b_[ylim - 1]) --xlim, --ylim;
      if (xoff == xlim) {
        for (size_t y = yoff; y < ylim; ++y) ins_[y] = 1;
        return;
      }
      if (yoff == ylim) {
        for (size_t x = xoff; x < xlim; ++x) del_[x] = 1;
        return;
      }
      long sx = 0, sy = 0;
      long n = static_cast<long>(xlim - xoff), m = static_cast<long>(ylim - yoff);
      if (!middle_snake(xoff, n, yoff, m, sx, sy) || (sx == 0 && sy == 0) || (sx == n && sy == m)) {
        // No common line at all: everything is replaced.
        for (size_t x = xoff; x < xlim; ++x) del_[x] = 1;
        for (size_t y = yoff; y < ylim; ++y) ins_[y] = 1;
        return;
      }
      // Recurse on the smaller half, loop on the other, to bound the stack depth.
      size_t mx = xoff + static_cast<size_t>(sx), my = yoff + static_cast<size_t>(sy);
      if (mx - xoff + my - yoff < xlim - mx + ylim - my) {
        compare(xoff, mx, yoff, my);
        xoff = mx, yoff = my;
      } else {
        compare(mx, xlim, my, ylim);
        xlim = mx, ylim = my;
      }
    }
  }

 private:
  const std::vector<int>& a_;
  const std::vector<int>& b_;
  std::vector<char>& del_;
  std::vector<char>& ins_;
  std::vector<long> v1_, v2_;

  // Searches forward from the start and backward from the end at once; when the paths
  // meet, (sx, sy) is a point on an optimal path, relative to (xoff, yoff). When they have
  // not met after kCostCap steps, (sx, sy) is the point furthest from its corner that either
  // search reached: any point splits the problem into two that together give a correct
  // script, and this one keeps the edits found so far.
  bool middle_snake(size_t xoff, long n, size_t yoff, long m, long& sx, long& sy) {
    const int* A = a_.data() + xoff;
    const int* B = b_.data() + yoff;
    const long full_d = (n + m + 1) / 2;
    const long max_d = full_d <= kCostCap ? full_d : kCostCap + 1;
    const long v_off = max_d + 1;
    const long v_len = 2 * max_d + 3;
    v1_.assign(static_cast<size_t>(v_len), -1);
    v2_.assign(static_cast<size_t>(v_len), -1);
    long* v1 = v1_.data();
    long* v2 = v2_.data();
    v1[v_off + 1] = 0;
    v2[v_off + 1] = 0;
    const long delta = n - m;
    const bool front = (delta % 2) != 0;
    long k1start = 0, k1end = 0, k2start = 0, k2end = 0;
    for (long d = 0; d < max_d; ++d) {
      for (long k1 = -d + k1start; k1 <= d - k1end; k1 += 2) {
        long k1_off = v_off + k1;
        long x1 = (k1 == -d || (k1 != d && v1[k1_off - 1] < v1[k1_off + 1])) ? v1[k1_off + 1] : v1[k1_off - 1] + 1;
        long y1 = x1 - k1;
        while (x1 < n && y1 < m && A[x1] == B[y1]) ++x1, ++y1;
        v1[k1_off] = x1;
        if (x1 > n) {
          k1end += 2;
        } else if (y1 > m) {
          k1start += 2;
        } else if (front) {
          long k2_off = v_off + delta - k1;
          if (k2_off >= 0 && k2_off < v_len && v2[k2_off] != -1 && x1 >= n - v2[k2_off]) {
            sx = x1, sy = y1;
            return true;
          }
        }
      }
      for (long k2 = -d + k2start; k2 <= d - k2end; k2 += 2) {
        long k2_off = v_off + k2;
        long x2 = (k2 == -d || (k2 != d && v2[k2_off - 1] < v2[k2_off + 1])) ? v2[k2_off + 1] : v2[k2_off - 1] + 1;
        long y2 = x2 - k2;
        while (x2 < n && y2 < m && A[n - x2 - 1] == B[m - y2 - 1]) ++x2, ++y2;
        v2[k2_off] = x2;
        if (x2 > n) {
          k2end += 2;
        } else if (y2 > m) {
          k2start += 2;
        } else if (!front) {
          long k1_off = v_off + delta - k2;
          if (k1_off >= 0 && k1_off < v_len && v1[k1_off] != -1) {
            long x1 = v1[k1_off];
            long y1 = v_off + x1 - k1_off;
            if (x1 >= n - x2) {
              sx = x1, sy = y1;
              return true;
            }
          }
        }
      }
    }
    if (max_d == full_d) return false;
    return furthest_point(n, m, max_d - 1, v_off, sx, sy);
  }

  // The capped search's split: among the diagonals of the last step, the forward end with
  // the largest x + y or the backward end nearest the start, whichever got further.
  bool furthest_point(long n, long m, long d, long v_off, long& sx, long& sy) const {
    long best = 0;
    for (long k = -d; k <= d; k += 2) {
      long x = v1_[static_cast<size_t>(v_off + k)], y = x - k;
      if (x >= 0 && x <= n && y >= 0 && y <= m && x + y > best) best = x + y, sx = x, sy = y;
    }
    for (long k = -d; k <= d; k += 2) {
      long x = v2_[static_cast<size_t>(v_off + k)], y = x - k;
      if (x >= 0 && x <= n && y >= 0 && y <= m && x + y > best) best = x + y, sx = n - x, sy = m - y;
    }
    return best > 0;
  }
};

}  // namespace

std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\n') {
      out.push_back(s.substr(start, i + 1 - start));
      start = i + 1;
    } else if (s[i] == '\r' && (i + 1 >= s.size() || s[i + 1] != '\n')) {
      out.push_back(s.substr(start, i + 1 - start));
      start = i + 1;
    }
  }
  if (start < s.size()) out.push_back(s.substr(start));
  return out;
}

std::vector<Line> diff_lines(std::string_view old_text, std::string_view new_text) {
  return diff_line_lists(split_lines(old_text), split_lines(new_text));
}

std::vector<Line> diff_line_lists(const std::vector<std::string_view>& a_lines,
                                  const std::vector<std::string_view>& b_lines) {
  // Each distinct line gets a number, so the search compares integers.
  std::unordered_map<std::string_view, int> ids;
  ids.reserve(a_lines.size() + b_lines.size());
  auto intern = [&](const std::vector<std::string_view>& ls) {
    std::vector<int> out;
    out.reserve(ls.size());
    for (auto l : ls) out.push_back(ids.emplace(l, static_cast<int>(ids.size())).first->second);
    return out;
  };
  std::vector<int> a = intern(a_lines), b = intern(b_lines);
  std::vector<char> del(a.size(), 0), ins(b.size(), 0);
  Differ(a, b, del, ins).compare(0, a.size(), 0, b.size());

  std::vector<Line> out;
  out.reserve(a.size() + b.size());
  size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    if (i < a.size() && j < b.size() && !del[i] && !ins[j]) {
      out.push_back({Op::kEqual, a_lines[i]});
      ++i, ++j;
      continue;
    }
    size_t before = i + j;
    while (i < a.size() && del[i]) out.push_back({Op::kDelete, a_lines[i++]});
    while (j < b.size() && ins[j]) out.push_back({Op::kInsert, b_lines[j++]});
    if (i + j == before) {
      // Unmatched counts cannot differ; should they, the rest is shown as replaced.
      while (i < a.size()) out.push_back({Op::kDelete, a_lines[i++]});
      while (j < b.size()) out.push_back({Op::kInsert, b_lines[j++]});
    }
  }
  return out;
}

}  // namespace vorn::line_diff
