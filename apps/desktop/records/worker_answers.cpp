/*
 * Out-of-line readers for the cloud worker's job answer: each function hands its record to the
 * generic reader, which follows that record's json_record key list, or parses a whole reply body
 * into a ReadResult.
 */
#include "apps/desktop/records/worker_answers.h"

namespace qv {

bool deserialize_worker_status(json::JsonTextReader& reader, WorkerStatus& out) {
  return json::read_record_text(reader, out);
}
bool deserialize_worker_result(json::JsonTextReader& reader, WorkerResult& out) {
  return json::read_record_text(reader, out);
}
bool deserialize_worker_output(json::JsonTextReader& reader, WorkerOutput& out) {
  return json::read_record_text(reader, out);
}
json::ReadResult<WorkerStatus> read_worker_status_body(std::string_view body) {
  return json::read_from_json_text<WorkerStatus>(body, json::InputEncoding::unknown_bytes);
}

}  // namespace qv
