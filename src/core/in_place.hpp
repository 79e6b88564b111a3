#pragma once
// The one write in place: appends to a file beneath the project root (audit logs, an
// intake store's index, the friction inbox, research logs and every other .jsonl), held
// open as an AppendHandle. The file is reached beneath the root like every confined
// write (core/beneath); a link at the file is refused rather than followed, and so is
// anything but a regular file with one link, before a byte is written. Room for what is
// to be appended can be reserved first, so that an append cannot fail half-way for want
// of space or under the process's file-size limit. Nothing here calls up into the journal.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/result.hpp"

namespace vorn::in_place {

namespace fs = std::filesystem;

// Whether an append is fsynced before it returns. A log line that only records a read
// (losing it in a crash harms nothing) skips the fsync; everything else is synced.
enum class Sync { fsync, none };

// A file beneath the root held open for appending.
struct AppendHandle {
  int fd = -1;
  AppendHandle() = default;
  AppendHandle(const AppendHandle&) = delete;
  AppendHandle& operator=(const AppendHandle&) = delete;
  AppendHandle(AppendHandle&& o) noexcept : fd(o.fd) { o.fd = -1; }
  AppendHandle& operator=(AppendHandle&& o) noexcept;
  ~AppendHandle();
};
// Opens (creating it and its parents) `path` beneath `root` for appending; a link at the
// file is refused, and so is anything but a regular file with one link (kNotRegular),
// before a byte is written and without blocking on a FIFO. With `room`, that many bytes
// are reserved (see reserve); when they cannot be, a file this call created is removed
// again. Errors: "path-outside-root", kNotRegular or the system's text.
Result<AppendHandle> open_append(const fs::path& root, const fs::path& path, size_t room = 0);
// Makes sure `bytes` more can be appended: the file-size limit of the process leaves room,
// and the blocks past the end are allocated now (the file's size and content unchanged),
// so the append cannot fail for want of space. A file system that cannot allocate ahead
// is taken as it is. The error is the system's text.
Status reserve(AppendHandle& handle, size_t bytes);
// Whether a file of `size` bytes stays within the process's file-size limit.
bool within_file_size_limit(uint64_t size);
// Appends all of `content` and fsyncs (unless told not to); the error is the system's text.
Status append(AppendHandle& handle, std::string_view content, Sync sync = Sync::fsync);
// The file's size now, or nothing when it cannot be told.
std::optional<uint64_t> size_of(const AppendHandle& handle);
// Cuts the file back to `size` bytes (what a holder of the lock over all its appenders
// appended and takes back) and fsyncs it; the error is the system's text.
Status truncate_to(AppendHandle& handle, uint64_t size);

}  // namespace vorn::in_place
