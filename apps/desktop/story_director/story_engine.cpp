/*
 * Drives one story plan request from checkpoint lookup to parsed plan. request_story_plan builds
 * the canonical body, fingerprints it and takes a per-fingerprint lock. It then parses a completed
 * checkpoint, resumes a pending response by id, or creates a new one and records its id before any
 * polling. poll_until_done re-fetches the response until it leaves queued or in_progress, then
 * either saves the completed answer and drops the pending file, or reports the terminal status.
 * POST and GET both go through send_with_retries.
 */
#include "apps/desktop/story_director/story_engine.h"

#include <cerrno>
#include <system_error>
#include <utility>

#include "apps/desktop/core/files.h"
#include "apps/desktop/core/http_status.h"
#include "apps/desktop/core/text.h"
#include "apps/desktop/core/time.h"
#include "apps/desktop/core/work_lock.h"
#include "apps/desktop/json/json.h"
#include "apps/desktop/story_director/story_body.h"
#include "apps/desktop/story_director/story_checkpoints.h"
#include "apps/desktop/story_director/story_request.h"
#include "apps/desktop/story_director/story_response.h"

namespace qv::story {
namespace fs = std::filesystem;
namespace {

using namespace std::chrono_literals;

// Any other non-200 status ends the call at once without a retry.
bool is_retryable_status(int status) {
  return status == 408 || status == 409 || status == 429 || (status >= 500 && status <= 599);
}

Error status_failure(int status) {
  return Error("OpenAI story generation failed with HTTP status " + http_status_text(status));
}

Result<json::Value> read_body(const net::Response& response, const std::string& body) {
  // Either the client's own cut-off or the collected body size trips the limit.
  if (response.body_over_limit || body.size() > kMaxStoryResponseBytes)
    return fail("OpenAI story response exceeded the 2 MiB safety limit");
  auto value = json::read_from_json_text<json::Value>(body);
  if (!value) return fail(json::to_error(value.error()).context("OpenAI story response was invalid"));
  return std::move(*value);
}

// One HTTP call with its bounded retries. A transport failure of the last try carries
// `transport_context`; a 200 ends the loop with its body, read or not. A transfer that breaks off
// once a 200 answer's head has arrived is a read failure and ends the loop too: the answer was
// given (a created response is already billed), so trying again could pay twice. One that breaks
// off in another answer is judged by that answer's status.
Result<json::Value> send_with_retries(const StoryProvider& provider, net::Request request,
                                      const StoryRequestSettings& settings, Clock& clock,
                                      std::string_view transport_context) {
  std::string body;
  int head_status = 0;
  // The body is collected here. head_status keeps the final head's status even when send later
  // fails, which lets the loop tell a broken 200 from a failure before any answer.
  request.body_sink = [&](std::string_view piece) -> Result<void> {
    body.append(piece);
    return {};
  };
  request.on_final_head = [&](int status) { head_status = status; };
  for (uint64_t attempt = 0;; ++attempt) {
    // With max_retries 3, attempts 0 to 3 run, four tries in all, and attempt 3 is the last.
    const bool last = attempt >= settings.max_retries;
    body.clear();
    head_status = 0;
    auto response = provider.client.send(request);
    // A failed send that never received a head leaves status 0: a pure transport failure.
    const int status = response ? response->status : head_status;
    if (!response && status == 200) {
      return fail(std::move(response.error()).context("OpenAI story response could not be read"));
    }
    if (!response && status == 0) {
      if (last) return fail(std::move(response.error()).context(std::string(transport_context)));
    } else if (is_retryable_status(status)) {
      if (last) return fail(status_failure(status));
    } else if (status != 200) {
      return fail(status_failure(status));
    } else {
      return read_body(*response, body);
    }
    // Linear backoff of 250 ms after attempt 0, 500 ms after attempt 1 and 750 ms after attempt 2.
    // The last attempt returns before reaching this sleep.
    clock.sleep_for(std::chrono::milliseconds(250) * static_cast<int64_t>(attempt + 1));
  }
}

net::Header authorization(const StoryProvider& provider) {
  return net::Header{"Authorization", "Bearer " + provider.api_key, true};
}

Result<json::Value> create_story_response(const StoryProvider& provider, const std::string& body,
                                          const StoryRequestSettings& settings, Clock& clock) {
  net::Request request;
  request.method = "POST";
  request.url = provider.endpoint;
  request.headers = {authorization(provider), net::Header{"Content-Type", "application/json", false}};
  request.body = body;
  request.max_body = kMaxStoryResponseBytes;
  return send_with_retries(provider, std::move(request), settings, clock, "OpenAI story request could not be completed");
}

// The detail of a terminal response: its error message, else the incomplete reason.
std::string terminal_detail(const json::Value& response) {
  // error.message takes precedence over incomplete_details.reason. A found value that is not a
  // string falls back to the fixed text and does not try the other field.
  const json::Value* found = nullptr;
  if (const json::Value* error = response.find("error")) found = error->find("message");
  if (found == nullptr) {
    if (const json::Value* details = response.find("incomplete_details")) found = details->find("reason");
  }
  if (found == nullptr || !found->is_string()) return "no provider detail was supplied";
  const std::string& text = found->as_string();
  size_t pos = 0;
  // Advances pos through at most 500 decode_utf8_at steps and keeps the bytes before it, so the
  // cut falls where a decode step ended.
  for (size_t count = 0; pos < text.size() && count < 500; ++count) (void)decode_utf8_at(text, pos);
  return text.substr(0, pos);
}

Result<bridge::StoryPlanResult> poll_until_done(const StoryProvider& provider, json::Value current,
                                                const fs::path& pending_path, const fs::path& completed_path,
                                                const bridge::StoryDirectorRequest& request, const std::string& model,
                                                const StoryRequestSettings& settings, Clock& clock) {
  // Each pass judges one state. With max_polls 900 that is the initial state plus up to 899
  // fetches, each after a 2 s sleep, about 30 minutes. On giving up, the pending checkpoint stays,
  // so a retry resumes the same response.
  for (uint64_t polls = 0;; ) {
    if (polls >= settings.max_polls) {
      auto id = check_response_id(current);
      if (!id) return fail(std::move(id.error()));
      return fail("OpenAI story generation is still running. Retry to resume response " + *id +
                  " from its saved checkpoint");
    }
    ++polls;
    const json::Value* status = current.find("status");
    if (status == nullptr || !status->is_string()) return fail("OpenAI story response did not report a lifecycle status");
    const std::string& state = status->as_string();
    if (state == "queued" || state == "in_progress") {
      // A zero interval polls back to back.
      if (settings.poll_interval > Duration::zero()) clock.sleep_for(settings.poll_interval);
      auto id = check_response_id(current);
      if (!id) return fail(std::move(id.error()));
      auto next = retrieve_story_response(provider, *id, settings, clock);
      if (!next) return fail(std::move(next.error()));
      current = std::move(*next);
      continue;
    }
    if (state == "completed") {
      // The completed answer is saved before the pending file is removed. A crash between the two
      // still leaves a checkpoint that answers the next call with no traffic, which is why a
      // failed removal is ignored.
      if (auto saved = write_completed_response(completed_path, current); !saved) return fail(std::move(saved.error()));
      std::error_code ignored;
      fs::remove(pending_path, ignored);
      return parse_story_response(current, request, model, clock);
    }
    // Any status string other than queued, in_progress or completed ends here, with the provider's
    // detail.
    return fail("OpenAI story response reached terminal status " + state + ": " + terminal_detail(current));
  }
}

}  // namespace

bool is_valid_story_endpoint(std::string_view endpoint) {
  if (!endpoint.starts_with("https://")) return false;
  const std::string_view rest = endpoint.substr(8);
  const size_t host_end = rest.find_first_of("/?#");
  const std::string_view host = rest.substr(0, host_end);
  if (host.empty()) return false;
  for (unsigned char c : endpoint)
    if (c <= 0x20 || c >= 0x7f) return false;
  return true;
}

std::string story_response_url(std::string_view endpoint, std::string_view response_id) {
  std::string_view url = endpoint;
  if (const size_t hash = url.find('#'); hash != std::string_view::npos) url = url.substr(0, hash);
  if (const size_t query = url.find('?'); query != std::string_view::npos) url = url.substr(0, query);
  const size_t scheme = url.find("://");
  const size_t path_start = url.find('/', scheme == std::string_view::npos ? 0 : scheme + 3);
  std::string base(url);
  if (path_start != std::string_view::npos) {
    while (base.size() > path_start && base.back() == '/') base.pop_back();
  }
  base += '/';
  base += response_id;
  return base;
}

Result<json::Value> retrieve_story_response(const StoryProvider& provider, std::string_view response_id,
                                            const StoryRequestSettings& settings, Clock& clock) {
  net::Request request;
  request.method = "GET";
  request.url = story_response_url(provider.endpoint, response_id);
  request.headers = {authorization(provider)};
  request.max_body = kMaxStoryResponseBytes;
  return send_with_retries(provider, std::move(request), settings, clock, "OpenAI story response could not be retrieved");
}

Result<bridge::StoryPlanResult> request_story_plan(const StoryProvider& provider, const fs::path& checkpoint_folder,
                                                   const bridge::StoryDirectorRequest& request,
                                                   const StoryRequestSettings& settings, Clock& clock) {
  const SystemTime call_started = clock.now();
  // Checked here too, since build_story_request_body expects a checked request.
  if (auto valid = validate_story_request(request); !valid) return fail(std::move(valid.error()));
  const StoryRequestBody body = build_story_request_body(request);
  const std::string fingerprint = fingerprint_story_request(body.text);

  std::error_code ec;
  create_private_directories(checkpoint_folder, ec);
  if (ec) return fail(Error(ec.message()).context("Could not create story checkpoint storage"));
  const fs::path pending_path = checkpoint_folder / (fingerprint + ".json");
  const fs::path completed_path = checkpoint_folder / (fingerprint + ".completed.json");

  // One call per request at a time, across processes: an identical call waits here and then finds
  // this one's checkpoints, so the response is created (and paid for) once.
  auto lock = WorkLock::acquire(checkpoint_folder / (fingerprint + ".lock"));
  if (!lock) return fail(std::move(lock.error()).context("Could not lock story response checkpoint"));
  remove_stale_temporaries(checkpoint_folder, is_story_checkpoint_temporary, call_started);

  // Paid already: the saved answer, parsed afresh, with no traffic.
  auto completed = read_story_checkpoint(completed_path);
  if (!completed) return fail(std::move(completed.error()));
  if (*completed) return parse_story_response(**completed, request, body.model, clock);

  // A pending file with another fingerprint or an invalid id fails the call here rather than
  // starting a second paid response.
  auto pending = match_response_checkpoint(pending_path, fingerprint);
  if (!pending) return fail(std::move(pending.error()));

  json::Value current;
  if (*pending) {
    auto resumed = retrieve_story_response(provider, (*pending)->response_id, settings, clock);
    if (!resumed) return fail(std::move(resumed.error()));
    current = std::move(*resumed);
  } else {
    auto created = create_story_response(provider, body.text, settings, clock);
    if (!created) return fail(std::move(created.error()));
    current = std::move(*created);
    // The id is checked and saved before any polling, so a call interrupted during the wait can
    // resume this response instead of creating another.
    auto id = check_response_id(current);
    if (!id) return fail(std::move(id.error()));
    const ResponseCheckpoint checkpoint{fingerprint, *id, rfc3339_utc(clock.now())};
    if (auto saved = write_response_checkpoint(pending_path, checkpoint); !saved) return fail(std::move(saved.error()));
  }
  return poll_until_done(provider, std::move(current), pending_path, completed_path, request, body.model, settings,
                         clock);
}

}  // namespace qv::story
