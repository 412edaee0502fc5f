#include "apps/desktop/runware_media/runware_command.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "apps/desktop/core/clock.h"
#include "apps/desktop/core/crypto.h"
#include "apps/desktop/core/files.h"
#include "apps/desktop/core/fill.h"
#include "apps/desktop/core/http_status.h"
#include "apps/desktop/core/runtime.h"
#include "apps/desktop/core/text.h"
#include "apps/desktop/core/work_lock.h"
#include "apps/desktop/json/json.h"
#include "apps/desktop/net/endpoints/runware.h"
#include "apps/desktop/net/http_client.h"
#include "apps/desktop/provider_credentials/vault_access.h"
#include "apps/desktop/runware_media/runware_assets.h"
#include "apps/desktop/runware_media/runware_rules.h"

namespace qv::runware {

namespace {

// No time-outs would let a stalled provider hold the call for ever.
constexpr std::chrono::seconds kConnectTimeout{15};
constexpr std::chrono::seconds kTotalTimeout{300};
// The task answer is a few hundred bytes; anything past this is not an answer we can use.
constexpr uint64_t kMaxTaskAnswerBytes = 2 * 1024 * 1024;

// One image-inference task in a one-element array, its keys in ascending order.
std::string task_body(const bridge::RunwareImageRequest& request, std::string_view task_uuid) {
  std::string out;
  json::JsonWriter w(out);
  w.begin_array();
  w.begin_object();
  w.key("height");
  w.unsigned_integer(request.height);
  w.key("includeCost");
  w.boolean(true);
  w.key("model");
  w.string(kModel);
  w.key("numberResults");
  w.unsigned_integer(1);
  w.key("outputType");
  w.begin_array();
  w.string("URL");
  w.end_array();
  w.key("positivePrompt");
  w.string(trim_unicode(request.prompt));
  w.key("taskType");
  w.string("imageInference");
  w.key("taskUUID");
  w.string(task_uuid);
  w.key("width");
  w.unsigned_integer(request.width);
  w.end_object();
  w.end_array();
  return out;
}

// The image address from the provider: an absolute https URL, or nothing is fetched.
Result<void> check_image_url(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed) return fail(Error("could not parse the address").context("Runware returned an invalid image URL"));
  if (const CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    return fail(Error(curl_url_strerror(rc)).context("Runware returned an invalid image URL"));
  }
  char* scheme = nullptr;
  const bool https = curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme != nullptr &&
                     std::string_view(scheme) == "https";
  curl_free(scheme);
  if (!https) return fail(Error("only https addresses are fetched").context("Runware returned an invalid image URL"));
  return {};
}

// Sends `request`, collecting the body so that a transfer failing after its first body bytes
// can be told apart from one that never got an answer.
struct Exchange {
  Result<net::Response> response;
  std::string body;
  bool body_started = false;
};
Exchange exchange(const net::HttpClient& client, net::Request request) {
  Exchange out{fail("not sent"), {}, false};
  request.body_sink = [&out](std::string_view piece) -> Result<void> {
    out.body_started = true;
    out.body.append(piece);
    return {};
  };
  out.response = client.send(request);
  return out;
}

// The paid step: one image-inference task, its answer kept beside the pending file before anything
// is downloaded.
Result<KeptTask> send_task(const bridge::RunwareImageRequest& request, const std::string& key,
                           const std::filesystem::path& folder, const net::HttpClient& client) {
  if (auto valid = validate_runware_request(request); !valid) return fail(std::move(valid.error()));

  QV_TRY(task_uuid, random_uuid_v4(), "Runware image request could not be completed");
  net::Request post;
  post.method = "POST";
  post.url = std::string(net::runware::kApiBase);
  post.headers.push_back({"Authorization", "Bearer " + key, true});
  post.headers.push_back({"Content-Type", "application/json"});
  post.body = task_body(request, task_uuid);
  post.max_body = kMaxTaskAnswerBytes;
  Exchange task = exchange(client, std::move(post));
  if (!task.response) {
    if (task.body_started) {
      return fail(std::move(task.response.error()).context("Runware returned invalid JSON"));
    }
    return fail(std::move(task.response.error()).context("Runware image request could not be completed"));
  }
  if (task.response->status != 200) {
    return fail(fill("Runware image generation failed with HTTP status {}", http_status_text(task.response->status)));
  }
  if (task.response->body_over_limit) {
    return fail(Error(fill("the answer is larger than {} bytes", kMaxTaskAnswerBytes)).context("Runware returned invalid JSON"));
  }
  auto answer = json::read_from_json_text<json::Value>(task.body);
  if (!answer) return fail(json::to_error(answer.error()).context("Runware returned invalid JSON"));

  if (const json::Value* errors = answer->find("errors"); errors != nullptr && errors->is_array() &&
                                                         !errors->as_array().empty()) {
    const json::Value* message = errors->as_array().front().find("message");
    if (message != nullptr && message->is_string()) {
      return fail(fill("Runware declined the image request: {}", message->as_string()));
    }
  }
  const json::Value* data = answer->find("data");
  if (data == nullptr || !data->is_array() || data->as_array().empty()) {
    return fail("Runware response did not contain an image");
  }
  const json::Value& item = data->as_array().front();
  const json::Value* image_url = item.find("imageURL");
  if (image_url == nullptr || !image_url->is_string()) return fail("Runware response did not contain an image URL");
  KeptTask kept;
  kept.task_uuid = task_uuid;
  kept.image_url = image_url->as_string();
  kept.cost_cents = cost_in_cents(item.find("cost"));
  if (const json::Value* image_uuid = item.find("imageUUID"); image_uuid != nullptr && image_uuid->is_string()) {
    kept.image_uuid = image_uuid->as_string();
  }
  if (auto usable = check_image_url(kept.image_url); !usable) return fail(std::move(usable.error()));
  // The image is paid for now. Without the kept answer a call cut off during the download would
  // pay again; failing to keep it only loses that, so the download goes on.
  (void)keep_task(folder, trim_unicode(request.asset_name), kept);
  return kept;
}

// The downloaded image, or why not. `gone` marks an address that answered but no longer serves a
// usable image: a kept answer is then given up instead of retried for ever.
struct Download {
  Result<std::string> image;
  std::string_view extension;
  bool gone = false;
};
Download download_image(const KeptTask& task, const net::HttpClient& client) {
  net::Request get;
  get.url = task.image_url;
  get.max_body = kMaxImageBytes;
  Exchange download = exchange(client, std::move(get));
  if (!download.response) {
    return {fail(std::move(download.response.error())
                     .context(download.body_started ? "Runware image could not be read"
                                                    : "Runware image could not be downloaded")),
            {}, false};
  }
  if (download.response->status != 200) return {fail("Runware image download failed"), {}, true};
  if (download.response->body_over_limit) return {fail("Runware image exceeded the 100 MiB safety limit"), {}, true};
  auto format = sniff_runware_image(download.body);
  if (!format) return {fail(std::move(format.error())), {}, true};
  return {std::move(download.body), *format, false};
}

Result<bridge::RunwareImageResult> store_and_answer(const bridge::RunwareImageRequest& request,
                                                    const std::filesystem::path& folder, const KeptTask& task,
                                                    std::string_view image, std::string_view extension) {
  const std::string name(trim_unicode(request.asset_name));
  auto stored = store_runware_image(folder, name, extension, image);
  if (!stored) return fail(std::move(stored.error()));
  forget_task(folder, name);

  bridge::RunwareImageResult result;
  result.output_path = std::move(*stored);
  result.width = request.width;
  result.height = request.height;
  result.provider = "runware";
  result.model = std::string(kModel);
  result.request_id = task.image_uuid ? *task.image_uuid : task.task_uuid;
  result.actual_cost_cents = task.cost_cents;
  result.budget_exceeded = task.cost_cents > request.remaining_budget_cents;
  result.cached = false;
  return result;
}

Result<bridge::RunwareImageResult> generate_new(const bridge::RunwareImageRequest& request, const std::string& key,
                                                const std::filesystem::path& folder, const net::HttpClient& client) {
  const std::string name(trim_unicode(request.asset_name));
  // A call cut off during its download paid already: the same image is fetched again.
  if (std::optional<KeptTask> kept = read_kept_task(folder, name)) {
    if (auto valid = validate_runware_request(request); !valid) return fail(std::move(valid.error()));
    Download download = download_image(*kept, client);
    if (download.image) return store_and_answer(request, folder, *kept, *download.image, download.extension);
    if (!download.gone) return fail(std::move(download.image.error()));
    forget_task(folder, name);
  }
  auto task = send_task(request, key, folder, client);
  if (!task) return fail(std::move(task.error()));
  Download download = download_image(*task, client);
  if (!download.image) {
    // Kept only for an address worth asking again: one that answered with no usable image is not.
    if (download.gone) forget_task(folder, name);
    return fail(std::move(download.image.error()));
  }
  return store_and_answer(request, folder, *task, *download.image, download.extension);
}

}  // namespace

Result<bridge::RunwareImageResult> generate_runware_image(const bridge::AppHandle& app,
                                                          bridge::RunwareImageRequest request) {
  const SystemTime call_started = system_clock().now();
  if (auto valid = validate_runware_request(request); !valid) {
    return fail(runware_error_message(std::move(valid.error())));
  }
  auto job = run_blocking([] { return credentials::read_runware_api_key_worker(); });
  if (!job) return fail("Credential access task failed");
  if (!*job) return fail("Runware API key is not configured");
  const std::string key(trim_unicode(**job));

  auto app_data = app.app_data_dir();
  if (!app_data) return fail(fill("Could not locate app data: {}", app_data.error().text()));
  const std::filesystem::path folder = asset_folder(*app_data, request);
  std::error_code ec;
  create_private_directories(folder, ec);
  if (ec) return fail(fill("Could not create the episode asset directory: {}", errno_text(ec.value())));

  // One call at a time per asset, across processes: a second call waits here and then finds the
  // image the first one stored.
  auto lock = WorkLock::acquire(asset_lock_path(folder, trim_unicode(request.asset_name)));
  if (!lock) return fail(runware_error_message(std::move(lock.error()).context("Could not lock the Runware asset")));
  remove_stale_temporaries(
      folder, [name = std::string(trim_unicode(request.asset_name))](std::string_view file) {
        return is_asset_temporary(file, name);
      },
      call_started);

  auto cached = find_cached_runware_asset(folder, request);
  if (!cached) return fail(runware_error_message(std::move(cached.error())));
  if (*cached) return std::move(**cached);

  net::ClientOptions options;
  options.connect_timeout = kConnectTimeout;
  options.total_timeout = kTotalTimeout;
  auto client = net::HttpClient::create(options);
  if (!client) {
    return fail(runware_error_message(std::move(client.error()).context("Runware image request could not be completed")));
  }
  auto generated = generate_new(request, key, folder, *client);
  if (!generated) return fail(runware_error_message(std::move(generated.error())));
  return generated;
}

}  // namespace qv::runware
