#pragma once
// A root and a directory outside it, side by side in one temporary directory: the fixture
// of the tests of what a command does with symbolic links that lead out of its root.
#include <sys/stat.h>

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

// A root holding a link of every kind beside its own files: links that stay inside
// (relative, absolute, chained, out and back in, dangling, to a directory) and links that
// lead out (absolute, relative, chained, dangling, to a directory) to a credential file and
// a directory outside. Below the root: "own.txt", "docs/sub/deep.txt", "latin1.txt" (not
// UTF-8) and the FIFO "fifo", 15 names at its top.
struct LinkTree : RootAndOutside {
  LinkTree() {
    write("own.txt", "own\n");
    write("docs/sub/deep.txt", "deep\n");
    write("latin1.txt", "caf\xe9\n");
    ::mkfifo((root / "fifo").c_str(), 0600);
    tmp.write("outside/credentials", "aws_secret_access_key=zq-outside\n");
    tmp.write("outside/dir/in.txt", "zq-outside\n");
    link_to("rel-inside", "own.txt");
    link_to("abs-inside", root / "own.txt");
    link_to("chain-inside", "rel-inside");
    link_to("out-and-back", "../root/own.txt");
    link_to("dangling-inside", "gone");
    link_to("dir-inside", "docs/sub");
    link_to("abs-out", outside / "credentials");
    link_to("rel-out", "../outside/credentials");
    link_to("chain-out", "rel-out");
    link_to("dangling-out", outside / "not-yet");
    link_to("dir-out", outside / "dir");
  }
};

}  // namespace vorn::test
