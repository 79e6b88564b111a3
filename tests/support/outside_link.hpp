#pragma once
// A root and a directory outside it, side by side in one temporary directory: the fixture
// of the tests of what a command does with symbolic links that lead out of its root.
#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace vorn::test {

struct RootAndOutside {
  TempDir tmp{"vorn-outside"};
  std::filesystem::path root = tmp.mkdir("root");
  std::filesystem::path outside = tmp.mkdir("outside");

  // Writes `content` to `rel` below the root (parents made) and returns its path.
  std::filesystem::path write(const std::filesystem::path& rel, const std::string& content) const {
    return tmp.write(std::filesystem::path("root") / rel, content);
  }
  // Writes `content` to `target` outside and makes `link` (below the root, parents made) a
  // symbolic link to it; returns the link's path.
  std::filesystem::path link_out(const std::filesystem::path& link, const std::filesystem::path& target,
                                 const std::string& content) const {
    tmp.write(std::filesystem::path("outside") / target, content);
    return link_to(link, outside / target);
  }
  // Makes `link` (below the root, parents made) a symbolic link to the directory `target`
  // outside, made when missing; returns the link's path.
  std::filesystem::path link_out_dir(const std::filesystem::path& link, const std::filesystem::path& target) const {
    tmp.mkdir(std::filesystem::path("outside") / target);
    return link_to(link, outside / target);
  }
  // Makes `link` (below the root, parents made) a symbolic link to `to`, as given.
  std::filesystem::path link_to(const std::filesystem::path& link, const std::filesystem::path& to) const {
    std::filesystem::path at = root / link;
    std::filesystem::create_directories(at.parent_path());
    std::filesystem::create_symlink(to, at);
    return at;
  }
};

}  // namespace vorn::test
