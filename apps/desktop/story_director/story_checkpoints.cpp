/*
 * Stores story checkpoints as write-once files and reads them back. write_checkpoint_once stages
 * the content in an exclusively created temporary beside the target, holds an flock on it, fsyncs
 * it, then hands it to publish_checkpoint_file. That rename never replaces an existing file, so
 * whichever writer publishes first wins. Any failure after staging removes the temporary.
 * read_story_checkpoint turns a missing file into an empty optional. match_response_checkpoint
 * also requires the stored fingerprint to equal the caller's, and the stored id to pass the rule
 * applied to live responses.
 */
#include "apps/desktop/story_director/story_checkpoints.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <system_error>

#include "apps/desktop/core/crypto.h"
#include "apps/desktop/core/files.h"
#include "apps/desktop/json/json.h"

namespace qv::story {
namespace fs = std::filesystem;
namespace {

// The bare prefix "resp_" (5 bytes) passes. Because c is unsigned, any byte at or above 0x80 fails
// the loop, so non-ASCII ids are rejected.
bool is_valid_response_id(std::string_view id) {
  if (id.size() < 5 || id.size() > 200 || !id.starts_with("resp_")) return false;
  for (unsigned char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Closes the descriptor on every return path of the enclosing function. A negative fd is left
// alone, and copying is deleted so the descriptor is closed only once.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  int fd_;
};

// The one write procedure of both checkpoint files; `encode` writes the content into the sink.
Result<void> write_checkpoint_once(const fs::path& path, const std::function<Result<void>(json::ByteSink&)>& encode) {
  struct stat st{};
  // lstat counts any entry at the path as already written, including a symlink, so the call
  // succeeds without touching it.
  if (::lstat(path.c_str(), &st) == 0) return {};  // written once, never replaced
  const fs::path parent = path.parent_path();
  if (parent.empty()) return fail("Story checkpoint path had no parent");
  std::error_code ec;
  create_private_directories(parent, ec);
  if (ec) return fail(Error(ec.message()).context("Could not create story checkpoint storage"));

  auto uuid = random_uuid_v4();
  if (!uuid) return fail(std::move(uuid.error()).context("Could not stage story response checkpoint"));
  // A fresh UUID keeps concurrent writers in one folder apart. The name's prefix and suffix are
  // the ones is_story_checkpoint_temporary matches.
  const fs::path temp = parent / (".story-checkpoint-" + *uuid + ".tmp");
  // O_EXCL refuses an existing file, and mode 0600 keeps the staged content private from creation.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(Error(errno_text(errno)).context("Could not stage story response checkpoint"));
  FdCloser closer(fd);
  // Held while the temporary exists, so that another call's clean-up never takes it for one a
  // killed call left behind.
  (void)::flock(fd, LOCK_EX | LOCK_NB);
  // Every failure after the temporary exists returns through here, so no partial file stays
  // behind.
  auto abandon = [&](Error error) -> Result<void> {
    ::unlink(temp.c_str());  // a failure to remove it is ignored
    return fail(std::move(error));
  };

  json::FdSink sink(fd);
  if (auto written = encode(sink); !written)
    return abandon(std::move(written.error()).context("Could not encode story checkpoint"));
  // The data must reach disk before the rename; otherwise a crash could leave the published name
  // on a truncated file.
  if (::fsync(fd) != 0) return abandon(Error(errno_text(errno)).context("Could not persist story checkpoint"));
  if (auto published = publish_checkpoint_file(temp, path); !published) return abandon(std::move(published.error()));
  return {};
}

}  // namespace

Result<void> publish_checkpoint_file(const fs::path& temp, const fs::path& path) {
  // Never replaces: a checkpoint published by a racing identical call names a response already
  // paid for, and every later resume depends on it.
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
    // EEXIST means another writer published first. Its file is kept, this temporary is discarded,
    // and the call reports success.
    if (errno == EEXIST) {
      ::unlink(temp.c_str());
      return {};
    }
    return fail(Error(errno_text(errno)).context("Could not publish story response checkpoint"));
  }
  (void)fsync_directory(path.parent_path());  // the file is whole and published; this only hastens durability
  return {};
}

bool is_story_checkpoint_temporary(std::string_view name) {
  return name.starts_with(".story-checkpoint-") && name.ends_with(".tmp");
}

// Identical requests give identical canonical text, hence the same fingerprint and the same
// checkpoint names.
std::string fingerprint_story_request(std::string_view body_text) { return sha256_hex(body_text); }

Result<std::string> check_response_id(const json::Value& response) {
  const json::Value* id = response.find("id");
  if (id == nullptr || !id->is_string()) return fail("OpenAI story response did not report a response ID");
  if (!is_valid_response_id(id->as_string())) return fail("OpenAI story response reported an invalid response ID");
  return id->as_string();
}

Result<std::optional<json::Value>> read_story_checkpoint(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<json::Value>{};
    return fail(Error(errno_text(errno)).context("Could not read story response checkpoint"));
  }
  FdCloser closer(fd);
  std::string bytes;
  // Reads to end of file in 64 KiB chunks and retries reads interrupted by a signal. No size cap
  // applies here.
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error(errno_text(errno)).context("Could not read story response checkpoint"));
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
  auto value = json::read_from_json_text<json::Value>(bytes);
  if (!value) return fail(json::to_error(value.error()).context("Story response checkpoint was invalid"));
  return std::optional<json::Value>(std::move(*value));
}

Result<std::optional<ResponseCheckpoint>> match_response_checkpoint(const fs::path& path,
                                                                     std::string_view fingerprint) {
  auto value = read_story_checkpoint(path);
  if (!value) return fail(std::move(value.error()));
  // A missing pending file is not an error; the caller then creates a new response.
  if (!*value) return std::optional<ResponseCheckpoint>{};
  auto checkpoint = response_checkpoint_from_json_value(**value);
  if (!checkpoint) return fail(Error(std::move(checkpoint.error())).context("Story response checkpoint was invalid"));
  // A mismatch fails the call rather than counting as a miss, so no second response is created
  // under this name.
  if (checkpoint->fingerprint != fingerprint) return fail("Story response checkpoint did not match this request");
  // Wraps the stored id in a one-key object so the rule applied to live responses also checks the
  // saved one.
  if (auto id = check_response_id(json::Value(json::Object{{"id", checkpoint->response_id}})); !id)
    return fail(std::move(id.error()));
  return std::optional<ResponseCheckpoint>(std::move(*checkpoint));
}

Result<void> write_response_checkpoint(const fs::path& path, const ResponseCheckpoint& checkpoint) {
  return write_checkpoint_once(path, [&](json::ByteSink& sink) { return write_response_checkpoint_file(sink, checkpoint); });
}

Result<void> write_completed_response(const fs::path& path, const json::Value& response) {
  return write_checkpoint_once(path, [&](json::ByteSink& sink) {
    json::JsonWriter writer(sink);
    writer.value(response);
    return writer.finish();
  });
}

}  // namespace qv::story
