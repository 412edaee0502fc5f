/*
 * Implements the file helpers with POSIX calls, which keeps modes, O_EXCL, fsync and rename under
 * direct control. Writers create owner-only files. write_file_atomic goes temporary, write, fsync,
 * close, rename, folder fsync, and removes the temporary on any failure before the rename. All
 * reads go through read_file_blocks, with read_file_capped and read_file adding a byte limit.
 * Failures carry errno_text of the errno saved right after the failing call, before close or
 * unlink can change it.
 */
#include "apps/desktop/core/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "apps/desktop/core/crypto.h"
#include "apps/desktop/core/fill.h"

namespace qv {

// E.g. ENOENT gives its strerror text followed by "(os error 2)".
std::string errno_text(int err) { return fill("{} (os error {})", std::strerror(err), err); }

Result<void> write_all(int fd, std::string_view bytes) {
  size_t done = 0;
  // write may take fewer bytes than offered; the loop resumes after them and retries on EINTR.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

namespace {

fs::path parent_or_dot(const fs::path& p) {
  const fs::path parent = p.parent_path();
  // A bare file name has an empty parent; "." makes the folder fsync target the working directory.
  return parent.empty() ? fs::path(".") : parent;
}

}  // namespace

bool create_private_directories(const fs::path& dir, std::error_code& ec) {
  ec.clear();
  // An empty path creates nothing and sets no error.
  if (dir.empty()) return false;
  struct stat st {};
  // The same answers as std::filesystem::create_directories.
  if (::stat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) ec = std::make_error_code(std::errc::not_a_directory);
    return false;
  }
  // Only a missing path goes on to be created; any other stat failure, such as EACCES, is
  // reported.
  if (errno != ENOENT) {
    ec = std::error_code(errno, std::generic_category());
    return false;
  }
  bool created = false;
  // Parents are created first, recursively; the check parent != dir stops at the root, whose
  // parent is itself.
  if (const fs::path parent = dir.parent_path(); !parent.empty() && parent != dir) {
    created = create_private_directories(parent, ec);
    if (ec) return false;
  }
  // mkdir's mode is still reduced by the umask, so the folder gets at most 0700.
  if (::mkdir(dir.c_str(), kPrivateFolderMode) != 0) {
    const int err = errno;
    // Another process may create the folder between stat and mkdir; a folder that exists now
    // counts as success and returns whether a parent was created here.
    if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return created;
    ec = std::error_code(err, std::generic_category());
    return false;
  }
  return true;
}

Result<void> tighten_to_owner(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return fail(errno_text(errno));
  }
  // A link is not followed, a file of another user is not touched, and one already closed to group
  // and others needs no change.
  if (S_ISLNK(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) == 0) return {};
  // 07700 keeps the setuid, setgid, sticky and owner bits and drops the group and other bits, e.g.
  // 0755 becomes 0700.
  if (::chmod(path.c_str(), st.st_mode & 07700) != 0) return fail(errno_text(errno));
  return {};
}

Result<FileKind> file_kind(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    // ENOTDIR means some component of the path is not a folder, so the path cannot exist either.
    if (errno == ENOENT || errno == ENOTDIR) return FileKind::missing;
    return fail(errno_text(errno));
  }
  if (S_ISLNK(st.st_mode)) return FileKind::symlink;
  if (S_ISREG(st.st_mode)) return FileKind::regular;
  if (S_ISDIR(st.st_mode)) return FileKind::directory;
  return FileKind::other;
}

fs::path sibling_temp_path(const fs::path& target, std::string_view suffix) {
  std::array<uint8_t, 8> r{};
  if (!random_bytes(r)) {
    // getrandom does not fail for 8 bytes on Linux; fall back to the address of a local.
    const auto v = reinterpret_cast<uintptr_t>(&r);
    // Copies the smaller of the pointer size and the 8-byte buffer.
    std::memcpy(r.data(), &v, sizeof v < r.size() ? sizeof v : r.size());
  }
  fs::path p = target;
  // E.g. "notes.json" becomes "notes.json.<16 hex digits>.tmp" in the same folder, so a later
  // rename stays within one filesystem.
  p += "." + to_hex(r) + std::string(suffix);
  return p;
}

Result<void> fsync_path(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno_text(errno));
  const int rc = ::fsync(fd);
  // errno is saved before close, which can overwrite it.
  const int err = errno;
  ::close(fd);
  if (rc != 0) return fail(errno_text(err));
  return {};
}

Result<void> fsync_directory(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(errno_text(errno));
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  // EINVAL, a filesystem that cannot fsync a folder, is treated as success.
  if (rc != 0 && err != EINVAL) return fail(errno_text(err));
  return {};
}

Result<void> write_file_atomic(const fs::path& path, std::string_view bytes) {
  const fs::path temp = sibling_temp_path(path);
  // O_EXCL refuses an existing name, so a clash with a leftover temporary fails instead of writing
  // into it.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) return fail(Error(errno_text(errno)).context(fill("could not create {}", temp.string())));
  // Used for failures while fd is still open: closes it and removes the temporary.
  auto cleanup = [&](Error e) {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(std::move(e));
  };
  if (auto w = write_all(fd, bytes); !w) return cleanup(std::move(w.error()).context(fill("could not write {}", temp.string())));
  if (::fsync(fd) != 0) return cleanup(Error(errno_text(errno)).context(fill("could not flush {}", temp.string())));
  // close can report a delayed write error; in that case the temporary is removed without a second
  // close.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return fail(Error(errno_text(err)).context(fill("could not close {}", temp.string())));
  }
  // rename replaces path in one step, so readers see either the old or the new contents, never a
  // partial file.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return fail(Error(errno_text(err)).context(fill("could not rename {} to {}", temp.string(), path.string())));
  }
  // Flushing the folder makes the rename itself durable; a failure here still leaves the new
  // contents in place.
  QV_TRY_VOID(fsync_directory(parent_or_dot(path)), fill("could not flush folder of {}", path.string()));
  return {};
}

Result<void> write_file_synced(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) return fail(errno_text(errno));
  Result<void> written = write_all(fd, bytes);
  // fsync runs only after a successful write; on either failure the file is closed but, unlike in
  // write_file_new, it is not removed.
  if (written && ::fsync(fd) != 0) written = fail(errno_text(errno));
  if (!written) {
    ::close(fd);
    return written;
  }
  if (::close(fd) != 0) return fail(errno_text(errno));
  return {};
}

Result<void> write_file_new(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) return fail(errno_text(errno));
  (void)::flock(fd, LOCK_EX | LOCK_NB);  // a new file: nobody else can hold it
  if (auto w = write_all(fd, bytes); !w) {
    ::close(fd);
    ::unlink(path.c_str());
    return w;
  }
  // On failure the file is removed, so the name is free again for a retry.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int err = errno;
    ::unlink(path.c_str());
    return fail(errno_text(err));
  }
  return {};
}

Result<void> rename_no_replace(const fs::path& from, const fs::path& to) {
  // Fails with EEXIST when `to` exists, instead of overwriting it.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) return fail(errno_text(errno));
  return {};
}

Result<void> rename_replace(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(errno_text(errno));
  // The rename becomes durable only once the target's folder is flushed.
  return fsync_directory(parent_or_dot(to));
}

Result<void> read_file_blocks(const fs::path& path, uint64_t max_bytes,
                              const std::function<void(std::string_view)>& on_block) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno_text(errno));
  // One 64 KiB buffer is reused for every block, so the view handed to on_block is valid only
  // during that call.
  std::string block(64 * 1024, '\0');
  uint64_t done = 0;
  while (done < max_bytes) {
    // The last read asks only for what is left under max_bytes, so no more than max_bytes are ever
    // handed over.
    const size_t ask = static_cast<size_t>(std::min<uint64_t>(block.size(), max_bytes - done));
    const ssize_t n = ::read(fd, block.data(), ask);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(errno_text(err));
    }
    // A read of 0 is end of file; a file shorter than max_bytes ends the loop here.
    if (n == 0) break;
    on_block(std::string_view(block.data(), static_cast<size_t>(n)));
    done += static_cast<uint64_t>(n);
  }
  ::close(fd);
  return {};
}

Result<CappedRead> read_file_capped(const fs::path& path, uint64_t limit) {
  CappedRead out;
  // Reading one byte past the limit tells an exact fit from an overflow: with limit 10, a 10-byte
  // file gives 10 bytes and is accepted, while a longer one gives 11 and sets too_large.
  auto read = read_file_blocks(path, limit + 1, [&](std::string_view block) { out.bytes.append(block); });
  if (!read) return fail(std::move(read.error()));
  out.too_large = out.bytes.size() > limit;
  return out;
}

Result<std::string> read_file(const fs::path& path) {
  // UINT64_MAX - 1 keeps limit + 1 from wrapping to 0, which would read nothing.
  QV_TRY(read, read_file_capped(path, UINT64_MAX - 1), fill("could not read {}", path.string()));
  return std::move(read.bytes);
}

}  // namespace qv
