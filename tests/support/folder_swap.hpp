#pragma once
// A folder swapped, over and over on a thread of its own, for a link to a folder outside
// the root and back, for tests that race a command against the swap. The swapping can
// pause with the real folder in place, for the calm runs between racing ones.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

namespace vorn::test {

class FolderSwapper {
 public:
  // Starts swapping: `folder` moves to `aside` while a link to `outside` stands in its
  // place, then comes back.
  FolderSwapper(std::filesystem::path folder, std::filesystem::path aside, std::filesystem::path outside)
      : folder_(std::move(folder)), aside_(std::move(aside)), outside_(std::move(outside)), thread_([this] { run(); }) {}
  FolderSwapper(const FolderSwapper&) = delete;
  FolderSwapper& operator=(const FolderSwapper&) = delete;
  ~FolderSwapper() { stop(); }

  // true: returns once the swapping has paused with the real folder in place; false:
  // returns once it has resumed.
  void rest(bool on) {
    rest_ = on;
    while (resting_.load() != on) std::this_thread::yield();
  }

  // Ends the swapping, the real folder in place.
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    std::error_code ec;
    while (!stop_.load()) {
      if (rest_.load()) {  // the real folder is in place at the top of the loop
        resting_ = true;
        while (rest_.load() && !stop_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        resting_ = false;
        continue;
      }
      std::filesystem::rename(folder_, aside_, ec);
      std::filesystem::create_directory_symlink(outside_, folder_, ec);
      std::this_thread::yield();
      std::filesystem::remove(folder_, ec);
      std::filesystem::rename(aside_, folder_, ec);
      std::this_thread::yield();
    }
  }

  const std::filesystem::path folder_, aside_, outside_;
  std::atomic<bool> stop_{false}, rest_{false}, resting_{false};
  std::thread thread_;  // last: it starts once the rest is made
};

}  // namespace vorn::test
