#include "apps/desktop/records/cloud_job.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "apps/desktop/core/crypto.h"
#include "apps/desktop/core/files.h"
#include "apps/desktop/core/fill.h"

namespace qv {

bool deserialize_runpod_job_status(json::JsonTextReader& reader, RunpodJobStatus& out) {
  return json::Codec<RunpodJobStatus>::read_text(reader, out);
}

std::expected<RunpodJobStatus, std::string> match_runpod_job_status_name(std::string_view name) {
  if (std::optional<RunpodJobStatus> status = json::from_wire_name<RunpodJobStatus>(name))
    return *status;
  std::string text = "unknown variant `";
  text += name;
  text += "`, expected ";
  text += json::name_list(kRunpodJobStatusWireNames);
  return std::unexpected(std::move(text));
}

Result<void> write_runpod_job_status_file(json::ByteSink& file, RunpodJobStatus status) {
  return json::write_json(file, status);
}
void write_runpod_job_status_buffer(std::string& out, RunpodJobStatus status) {
  (void)json::append_json(out, status);  // a wire name: cannot fail
}

bool deserialize_runpod_job(json::JsonTextReader& reader, RunpodJob& out) {
  return json::read_record_text(reader, out);
}
Result<void> write_runpod_job_file(json::ByteSink& file, const RunpodJob& value) {
  return json::write_json(file, value);
}
Result<void> write_runpod_job_buffer(std::string& out, const RunpodJob& value) {
  return json::append_json(out, value);
}

bool deserialize_stored_job(json::JsonTextReader& reader, StoredJob& out) {
  return json::read_record_text(reader, out);
}
json::ReadResult<StoredJob> read_stored_job_text(std::string_view bytes) {
  return json::read_from_json_text<StoredJob>(bytes, json::InputEncoding::unknown_bytes);
}
Result<void> write_stored_job_file(json::ByteSink& file, const StoredJob& value) {
  return json::write_json(file, value);
}
Result<void> write_stored_job_buffer(std::string& out, const StoredJob& value) {
  return json::append_json(out, value);
}

namespace {

// Writes the receipt into a new temporary beside the target and flushes it to disk. The caller
// removes the temporary on failure.
Result<void> write_temporary_receipt(const std::filesystem::path& temp, const StoredJob& job) {
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) return fail(fill("create {}: {}", temp.string(), errno_text(errno)));
  json::FdSink sink(fd);
  Result<void> written = write_stored_job_file(sink, job);
  if (written && ::fsync(fd) != 0)
    written = fail(fill("flush {}: {}", temp.string(), errno_text(errno)));
  if (::close(fd) != 0 && written)
    written = fail(fill("close {}: {}", temp.string(), errno_text(errno)));
  return written;
}

}  // namespace

Result<void> write_runpod_receipt(const std::filesystem::path& target, const StoredJob& job) {
  Result<std::string> uuid = random_uuid_v4();
  if (!uuid) return fail(std::move(uuid.error()).context("persist Runpod job receipt"));
  const std::filesystem::path temp =
      target.parent_path() / (".runpod-receipt-" + *uuid + ".tmp");

  Result<void> result = write_temporary_receipt(temp, job);
  // One rename(2) replaces the old receipt, then the folder is flushed: there is never a moment
  // without a receipt, and the old one survives every failure before the rename.
  if (result) result = rename_replace(temp, target);
  if (!result) {
    ::unlink(temp.c_str());  // may not exist; a failure to remove it is ignored
    return fail(std::move(result.error()).context("persist Runpod job receipt"));
  }
  return {};
}

}  // namespace qv
