#pragma once
// File helpers. Results are never written in place: write_file_atomic writes a sibling temporary,
// fsyncs it, renames it over the target and fsyncs the folder; a failure leaves no temporary.
//
// What the studio keeps in its data folder is the creator's alone: the writers here create files
// owner-only (0600) and create_private_directories makes folders owner-only (0700). Files the
// creator exports elsewhere are written by their own code with the usual mode.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "apps/desktop/core/error.h"

namespace qv {

namespace fs = std::filesystem;

// The modes of the studio's own files and folders.
inline constexpr unsigned kPrivateFileMode = 0600;
inline constexpr unsigned kPrivateFolderMode = 0700;

// std::filesystem::create_directories, but every folder it creates is owner-only. True when it
// created something; an existing folder is left as it is.
bool create_private_directories(const fs::path& dir, std::error_code& ec);
// Takes every access of group and others away from an existing file or folder of the user's; a
// link, or anything another user owns, is left alone. Missing paths are fine.
Result<void> tighten_to_owner(const fs::path& path);

enum class FileKind { missing, regular, directory, symlink, other };
// lstat-based: a symbolic link is reported as symlink, never followed.
Result<FileKind> file_kind(const fs::path& path);

// Writes all of `bytes` to `fd` (retrying short and interrupted writes); the failure is the
// system's errno text.
Result<void> write_all(int fd, std::string_view bytes);
// Replaces (or creates) `path` with `bytes` atomically.
Result<void> write_file_atomic(const fs::path& path, std::string_view bytes);
// Creates or truncates `path`, writes `bytes` and flushes them to disk (in place: for files that
// are themselves a temporary or a marker). The failure is the system's errno text.
Result<void> write_file_synced(const fs::path& path, std::string_view bytes);
// Creates `path` only when it does not exist (O_EXCL); fails with "file exists" otherwise. Holds
// an flock on it while it is written and flushed, so a clean-up of temporaries that killed calls
// left behind (which skips locked files) never takes it for one.
Result<void> write_file_new(const fs::path& path, std::string_view bytes);
// Renames without replacing an existing target (renameat2 RENAME_NOREPLACE).
Result<void> rename_no_replace(const fs::path& from, const fs::path& to);
// rename(2) then fsync of the target's folder.
Result<void> rename_replace(const fs::path& from, const fs::path& to);
Result<void> fsync_path(const fs::path& path);      // a file
Result<void> fsync_directory(const fs::path& dir);  // a folder

// Reads a whole regular file, refusing one larger than `limit` bytes: reads at most limit + 1
// bytes, so a file that grows after a size check is still caught. The error text for too large
// is "file is larger than {limit} bytes".
struct CappedRead {
  std::string bytes;
  bool too_large = false;  // true when more than `limit` bytes were there (bytes holds limit + 1)
};
Result<CappedRead> read_file_capped(const fs::path& path, uint64_t limit);
Result<std::string> read_file(const fs::path& path);
// Reads at most `max_bytes` of a file in 64 KiB blocks, handing each block over as it comes.
Result<void> read_file_blocks(const fs::path& path, uint64_t max_bytes,
                              const std::function<void(std::string_view)>& on_block);

// A unique sibling name for a temporary: "<name>.<random hex>.tmp" in the same folder.
fs::path sibling_temp_path(const fs::path& target, std::string_view suffix = ".tmp");

// The text of errno as the system gives it.
std::string errno_text(int err);

}  // namespace qv
