/*
 * Turns a page request into one paid call to the OpenAI Images API and a PNG on disk.
 * generate_openai_image notes the start time, validates the request, loads the key and builds an
 * HTTP client with time-outs, then hands off to generate. generate checks everything again, then
 * takes a cross-process lock on the output. If it waited for an identical call, it answers from
 * the note that call left; otherwise it sends the request, checks the decoded PNG against the
 * requested size, writes it and leaves a note for the next waiter. Failures other than those of
 * loading the key pass through credentials::image_error_message before they reach the page.
 */
#include "apps/desktop/openai_images/image_command.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "apps/desktop/core/base64.h"
#include "apps/desktop/core/clock.h"
#include "apps/desktop/core/crypto.h"
#include "apps/desktop/core/fill.h"
#include "apps/desktop/core/http_status.h"
#include "apps/desktop/core/text.h"
#include "apps/desktop/core/files.h"
#include "apps/desktop/core/time.h"
#include "apps/desktop/core/work_lock.h"
#include "apps/desktop/json/json.h"
#include "apps/desktop/net/endpoints/openai.h"
#include "apps/desktop/net/http_client.h"
#include "apps/desktop/openai_images/generated_image_file.h"
#include "apps/desktop/openai_images/image_rules.h"
#include "apps/desktop/openai_images/openai_api_key.h"
#include "apps/desktop/provider_credentials/openai_key.h"
#include "apps/desktop/records/openai_image.h"

namespace qv::images {

namespace {

constexpr std::string_view kModel = "gpt-image-2";
constexpr std::string_view kQuality = "high";
constexpr std::string_view kOutputFormat = "png";
// The cap handed to the client for the response body; when it is exceeded, the failure is reported
// after the status check as the 100 MiB limit.
constexpr uint64_t kMaxAnswerBytes = 104'857'600;    // 100 MiB
// Checked on the base64 text before decoding, so an oversized item is refused without being
// decoded.
constexpr uint64_t kMaxBase64Bytes = 209'715'200;    // 200 MiB
// No time-outs would let a stalled provider hold the call for ever.
constexpr std::chrono::seconds kConnectTimeout{15};
constexpr std::chrono::seconds kTotalTimeout{300};

std::string generations_url() { return std::string(net::openai::kApiBase) + "/images/generations"; }

// The body keys in the provider's documented order, written compactly.
std::string generation_body(const bridge::OpenAIImageGenerationRequest& request) {
  std::string out;
  json::JsonWriter w(out);
  w.begin_object();
  w.key("model");
  w.string(kModel);
  w.key("prompt");
  // The negative prompt travels inside this prompt text as an "Avoid:" part; the body has no
  // separate field for it.
  w.string(compose_image_prompt(request));
  w.key("n");
  w.unsigned_integer(1);
  w.key("size");
  w.string(size_wire_text(request.size));
  w.key("quality");
  w.string(kQuality);
  w.key("output_format");
  w.string(kOutputFormat);
  w.key("background");
  // Every request that reaches this through generate has passed validate_image_request, which
  // refuses transparent backgrounds, so the value sent is opaque.
  w.string(request.transparent_background ? "transparent" : "opaque");
  w.end_object();
  return out;
}

// The answer's x-request-id when it is visible ASCII (tabs allowed, empty included), else a fresh UUID.
Result<std::string> request_id_of(const net::Response& response) {
  // A header holding a control byte, DEL or a non-ASCII byte fails the test and is replaced; for
  // example "req\x01" yields a new UUID.
  if (auto id = response.header("x-request-id")) {
    bool visible = true;
    for (unsigned char c : *id) visible = visible && ((c >= 0x20 && c <= 0x7E) || c == '\t');
    if (visible) return *id;
  }
  return random_uuid_v4();
}

// Names one piece of image work: the body that is paid for and where its image goes.
std::string image_work_fingerprint(const bridge::OpenAIImageGenerationRequest& request) {
  // Hashes the exact body, the output path, the spending cap and the overwrite choice, so two
  // calls match only when all four agree; a different cap or overwrite flag counts as different
  // work even for the same prompt and output.
  return sha256_hex(fill("{}\n{}\n{}\n{}", generation_body(request), request.output_path.string(),
                         request.authorized_maximum_cents, request.overwrite ? "overwrite" : "keep"));
}

// What a finished call leaves for an identical call that waited for it: everything of its answer
// but the image, which is read back from the output and must still be the very same bytes.
std::string work_note(const std::string& fingerprint, const bridge::GeneratedImageResult& result,
                      std::string_view image) {
  // The sha256 of the written bytes lets a waiter confirm that the file at outputPath was not
  // replaced after the note was left.
  std::string out;
  json::JsonWriter w(out);
  w.begin_object();
  w.key("fingerprint");
  w.string(fingerprint);
  w.key("sha256");
  w.string(sha256_hex(image));
  w.key("outputPath");
  w.string(result.output_path.string());
  w.key("requestId");
  w.string(result.provenance.request_id);
  w.key("generatedAt");
  w.string(result.provenance.generated_at);
  w.end_object();
  return out;
}

// Where a generated image came from: this provider and model, the request that made it and when.
bridge::ImageProvenance image_provenance(const bridge::OpenAIImageGenerationRequest& request, std::string request_id,
                                         std::string generated_at) {
  // actual_cost_cents stays null because no cost is read from the answer; the prompt and negative
  // prompt are recorded trimmed, as they were sent.
  bridge::ImageProvenance p;
  p.provider = "openai-images";
  p.model = std::string(kModel);
  p.request_id = std::move(request_id);
  p.execution_mode = "live";
  p.generated_at = std::move(generated_at);
  p.prompt = std::string(trim_unicode(request.prompt));
  p.negative_prompt = trimmed_negative_prompt(request);
  p.size = std::string(size_wire_text(request.size));
  p.quality = std::string(kQuality);
  p.output_format = std::string(kOutputFormat);
  p.transparent_background = request.transparent_background;
  p.authorized_maximum_cents = request.authorized_maximum_cents;
  p.actual_cost_cents = std::nullopt;
  return p;
}

// Rebuilds the finished call's answer from its note, or returns nothing so the caller pays for its
// own image. The note must parse, hold all five strings and match this call's fingerprint. The
// file at outputPath must be at most 100 MiB, hash to the noted sha256 and pass the PNG check. The
// preview is encoded again from the file's bytes, and provenance takes the noted request id and
// time, so both calls answer the same text.
std::optional<bridge::GeneratedImageResult> answer_from_note(const std::string& note, const std::string& fingerprint,
                                                             const bridge::OpenAIImageGenerationRequest& request) {
  auto value = json::read_from_json_text<json::Value>(note);
  if (!value) return std::nullopt;
  auto text = [&](std::string_view key) -> std::optional<std::string> {
    const json::Value* v = value->find(key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return v->as_string();
  };
  const auto noted = text("fingerprint");
  const auto sha = text("sha256");
  const auto path = text("outputPath");
  const auto request_id = text("requestId");
  const auto generated_at = text("generatedAt");
  if (!noted || *noted != fingerprint || !sha || !path || !request_id || !generated_at) return std::nullopt;
  auto image = read_file_capped(*path, kMaxAnswerBytes);
  if (!image || image->too_large || sha256_hex(image->bytes) != *sha) return std::nullopt;
  auto png = check_png_image(image->bytes);
  if (!png) return std::nullopt;

  bridge::GeneratedImageResult result;
  result.output_path = *path;
  result.preview_data_url = "data:image/png;base64," + base64_encode(image->bytes);
  result.bytes_written = image->bytes.size();
  result.width = png->width;
  result.height = png->height;
  result.mime_type = "image/png";
  result.provenance = image_provenance(request, *request_id, *generated_at);
  return result;
}

Result<bridge::GeneratedImageResult> generate(const bridge::OpenAIImageGenerationRequest& request,
                                              const std::string& key, const net::HttpClient& client,
                                              SystemTime call_started) {
  // Repeats the request check of generate_openai_image, then checks the key's form and the output
  // path before the lock, so a refused request never waits on another call or reaches the network.
  if (auto valid = validate_image_request(request); !valid) return fail(std::move(valid.error()));
  if (auto valid = credentials::validate_openai_api_key(key); !valid) return fail(std::move(valid.error()));
  if (auto allowed = check_image_output_path(request.output_path, request.overwrite); !allowed) {
    return fail(std::move(allowed.error()));
  }

  // One call per output at a time, across processes. A call that waited for an identical one
  // answers the image that call made instead of paying for another.
  const std::filesystem::path parent = request.output_path.parent_path();
  if (parent.empty()) return fail(std::string(kOutputNoParent));
  // Acquiring may wait for another holder of this output's lock; waited() later reports whether it
  // did.
  auto lock = WorkLock::acquire(image_lock_path(request.output_path));
  if (!lock) return fail(std::move(lock.error()).context("Could not write generated image"));
  // Temporaries that a killed call left in the folder are cleared here, once the lock is held; the
  // last test shows such a file removed while an unrelated notes.tmp stays.
  remove_stale_temporaries(parent, is_generated_image_temporary, call_started);
  const std::string fingerprint = image_work_fingerprint(request);
  // Only a call that waited looks for a note; a call that got the lock at once always sends its
  // own request. A note that does not fit falls through to a paid request.
  if (lock->waited()) {
    if (auto made = answer_from_note(lock->note_of_holder_waited_for(), fingerprint, request)) return std::move(*made);
  }
  // The output may have changed during the wait, for example written by the holder; without
  // overwrite, this now refuses rather than replacing that image.
  if (auto allowed = check_image_output_path(request.output_path, request.overwrite); !allowed) {
    return fail(std::move(allowed.error()));
  }

  net::Request post;
  post.method = "POST";
  post.url = generations_url();
  post.headers.push_back({"Authorization", "Bearer " + key, true});
  post.headers.push_back({"Content-Type", "application/json"});
  post.body = generation_body(request);
  post.max_body = kMaxAnswerBytes;
  // The body arrives through the sink, so a transfer that fails after the first body bytes is a
  // read failure rather than a failed request.
  std::string body;
  bool body_started = false;
  post.body_sink = [&](std::string_view piece) -> Result<void> {
    body_started = true;
    body.append(piece);
    return {};
  };
  auto sent = client.send(post);
  if (!sent) {
    return fail(std::move(sent.error())
                    .context(body_started ? "OpenAI image response could not be read"
                                          : "OpenAI image request could not be completed"));
  }
  const net::Response& response = *sent;
  // The id is settled before the status check, so provenance always has one; this fails only when
  // no UUID can be made.
  QV_TRY(request_id, request_id_of(response), "OpenAI image request could not be completed");
  // Only 200 counts: 201 is refused too, with its status text, as in "HTTP status 201 Created".
  if (response.status != 200) {
    return fail(fill("OpenAI image generation failed with HTTP status {}", http_status_text(response.status)));
  }
  // Checked after the status, so an error status is reported as such even when the body is
  // oversized.
  if (response.body_over_limit) return fail("OpenAI image response exceeded the 100 MiB safety limit");

  auto parsed = read_openai_image_response_body(body);
  if (!parsed) return fail(json::to_error(parsed.error()).context("OpenAI image response was invalid"));
  // The body asks for n=1, so zero items or several are refused.
  if (parsed->data.size() != 1) return fail("OpenAI image response did not contain exactly one image");
  const std::string& b64 = parsed->data.front().b64_json;
  if (b64.size() > kMaxBase64Bytes) return fail("OpenAI image data exceeded the safety limit");
  // The decoder accepts only canonical padded base64, so text with line breaks or stripped padding
  // fails here.
  auto decoded = base64_decode(b64);
  if (!decoded) {
    return fail(Error("the text is not canonical padded base64").context("OpenAI image data was not valid base64"));
  }
  auto png = check_png_image(*decoded);
  if (!png) return fail(std::move(png.error()));
  // Example: size1536x1024 wants width 1536 and height 1024; an image of 1024x1536 is refused, and
  // nothing is written.
  const PixelSize wanted = size_pixels(request.size);
  if (png->width != wanted.width || png->height != wanted.height) {
    return fail("OpenAI image dimensions did not match the requested size");
  }
  if (auto written = write_generated_image(request.output_path, *decoded, request.overwrite); !written) {
    return fail(std::move(written.error()));
  }
  std::error_code ec;
  // Resolves links in the path, so an output reached through a linked folder is answered with its
  // real location; the note records this same path.
  std::filesystem::path canonical = std::filesystem::canonical(request.output_path, ec);
  if (ec) return fail(Error(ec.message()).context("canonicalize generated image path"));

  bridge::GeneratedImageResult result;
  result.output_path = std::move(canonical);
  // b64 decoded cleanly, so it is reused for the preview instead of encoding the bytes again.
  result.preview_data_url = "data:image/png;base64," + b64;
  result.bytes_written = decoded->size();
  result.width = png->width;
  result.height = png->height;
  result.mime_type = "image/png";
  // generatedAt is taken after the write, as RFC 3339 text in UTC.
  result.provenance = image_provenance(request, std::move(request_id), rfc3339_utc(system_clock().now()));
  (void)lock->leave_note(work_note(fingerprint, result, *decoded));
  return result;
}

}  // namespace

Result<bridge::GeneratedImageResult> generate_openai_image(bridge::OpenAIImageGenerationRequest request) {
  // Taken first, before the key is read, and handed down to generate for the cleanup of stale
  // temporaries.
  const SystemTime call_started = system_clock().now();
  // Checked here as well as in generate, so a bad request fails before the vault is touched.
  if (auto valid = validate_image_request(request); !valid) {
    return fail(credentials::image_error_message(std::move(valid.error())));
  }
  auto key = load_openai_api_key();  // its failures are already the page's text
  if (!key) return fail(std::move(key.error()));
  net::ClientOptions options;
  options.connect_timeout = kConnectTimeout;
  options.total_timeout = kTotalTimeout;
  auto client = net::HttpClient::create(options);
  if (!client) {
    return fail(credentials::image_error_message(
        std::move(client.error()).context("OpenAI image request could not be completed")));
  }
  auto generated = generate(request, *key, *client, call_started);
  if (!generated) return fail(credentials::image_error_message(std::move(generated.error())));
  return generated;
}

}  // namespace qv::images
