#pragma once
// Whether a process is queued on a file lock, as the kernel lists it in /proc/locks: a
// test that holds a lock waits for this instead of for a fixed time.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace vorn::test {

// True when some process is blocked waiting for a lock on `file`: /proc/locks lists each
// waiter on a "->" line beneath the lock it waits for, the file as "maj:min:inode".
inline bool lock_has_waiter(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return false;
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  std::ifstream in("/proc/locks");
  for (std::string line; std::getline(in, line);)
    if (line.find("->") != std::string::npos && (line + " ").find(inode) != std::string::npos) return true;
  return false;
}

}  // namespace vorn::test
