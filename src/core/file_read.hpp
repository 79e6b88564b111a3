#pragma once
// The one whole-file reader of the program. A file is opened without blocking (a FIFO
// or a device at the path never stalls the command), read only when it is a regular
// file, and read only up to a cap, so neither a special file nor an endless one can
// hang a command or grow its memory without bound.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vorn::file_read {

namespace fs = std::filesystem;

// The cap of a whole-file read: input files and the files of a project.
inline constexpr size_t kInputCap = size_t{64} << 20;
// The cap of a hook event read from standard input.
inline constexpr size_t kStdinCap = size_t{16} << 20;

enum class Failure {
  none,
  missing,      // no entry at the path (ENOENT, ENOTDIR, or a dangling link)
  not_regular,  // a directory, FIFO, socket or device
  too_large,    // more bytes than the cap
  io,           // any other system error (`error` holds errno)
  // Only from a workspace reader confined to a project root: the path, or a link on
  // its way, leads out of the root. Nothing was read.
  outside_root,
};

struct Options {
  size_t max_bytes = kInputCap;  // 0: no cap
  // A FIFO reads as no bytes instead of failing with not_regular: for walks over a
  // folder, where a FIFO holds nothing to work on.
  bool fifo_reads_empty = false;
};

struct FileRead {
  std::string bytes;
  Failure failure = Failure::none;
  int error = 0;  // errno of a missing or io failure; EISDIR for a directory, ENXIO for a socket
  bool ok() const { return failure == Failure::none; }
};

// Reads the whole regular file at `path` (links followed).
FileRead read_file(const fs::path& path, const Options& opts = {});

// The failure of an open(2) of a file to read that failed with `e`.
FileRead open_failure(int e);

// The rest of read_file, on a descriptor opened for reading (without blocking): only a
// regular file is read, up to the cap. The descriptor is not closed.
FileRead read_opened(int fd, const Options& opts = {});

// Reads everything from an open descriptor (standard input, a pipe) up to `max_bytes`;
// past the cap the read stops with `too_large`. The descriptor is not closed.
FileRead read_fd(int fd, size_t max_bytes);

// The system's text of an error number with its number: "No such file or directory
// (os error 2)".
std::string os_error(int e);

// The message of a failed read: "not a regular file: {path}", "input too large:
// {path}", "blocked-with-reason(path-outside-root): {path}", or os_error(error) for a
// missing file and other system errors.
std::string failure_text(const FileRead& r, const fs::path& path);

// read_file with the failure as one error text (failure_text).
Result<std::string> read_file_or_error(const fs::path& path, const Options& opts = {});

}  // namespace vorn::file_read
