#pragma once
// The user without rights, "nobody": where a test runs as root, whom permission bits do not
// stop, it gives its tree to nobody and runs the command (or a child of the test) as nobody,
// so that the bits stop it as they stop every other user.
#include <grp.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

namespace vorn::test {

inline constexpr unsigned kNobody = 65534;

// Nobody's user and group, as `e2e::RunOptions::run_as` takes them.
inline std::pair<unsigned, unsigned> nobody() { return {kNobody, kNobody}; }

// Gives `dir` and everything below it to `uid` and `gid` (nobody unless told); a link is
// given itself, not what it leads to.
inline void give_tree(const std::filesystem::path& dir, unsigned uid = kNobody, unsigned gid = kNobody) {
  (void)::lchown(dir.c_str(), uid, gid);
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) (void)::lchown(e.path().c_str(), uid, gid);
}

// Gives up the rights of the calling process for good: no supplementary group, then the
// group `gid` and the user `uid` (nobody unless told). False when a step fails. Only calls
// that are safe between fork and exec.
inline bool drop_rights(unsigned uid = kNobody, unsigned gid = kNobody) {
  return ::setgroups(0, nullptr) == 0 && ::setresgid(gid, gid, gid) == 0 && ::setresuid(uid, uid, uid) == 0;
}

}  // namespace vorn::test
