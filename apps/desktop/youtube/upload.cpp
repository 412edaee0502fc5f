#include "apps/desktop/youtube/upload.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <vector>

#include "apps/desktop/core/fill.h"
#include "apps/desktop/core/text.h"
#include "apps/desktop/json/json.h"
#include "apps/desktop/youtube/google_answers.h"
#include "apps/desktop/youtube/receipts.h"
#include "apps/desktop/youtube/token_refresh.h"
#include "apps/desktop/youtube/upload_checks.h"
#include "apps/desktop/youtube/url.h"

namespace qv::youtube {
namespace {

using namespace std::chrono_literals;

constexpr auto kRequestTimeout = 120s;
// The hosts a resumable session address may name.
const std::vector<std::string> kSessionHosts = {"www.googleapis.com", "youtube.googleapis.com"};

bool is_session_host(std::string_view host) {
  return std::find(kSessionHosts.begin(), kSessionHosts.end(), host) != kSessionHosts.end();
}

struct MetadataSnippet {
  std::string category_id;
  std::string description;
  std::string title;
  static constexpr auto json_record() {
    using R = MetadataSnippet;
    namespace j = json;
    return j::record<R>("MetadataSnippet", j::UnknownKeys::skip, j::required("categoryId", &R::category_id),
                        j::required("description", &R::description), j::required("title", &R::title));
  }
};

struct MetadataStatus {
  std::string privacy_status;
  bool self_declared_made_for_kids = false;
  static constexpr auto json_record() {
    using R = MetadataStatus;
    namespace j = json;
    return j::record<R>("MetadataStatus", j::UnknownKeys::skip, j::required("privacyStatus", &R::privacy_status),
                        j::required("selfDeclaredMadeForKids", &R::self_declared_made_for_kids));
  }
};

struct VideoMetadata {
  MetadataSnippet snippet;
  MetadataStatus status;
  static constexpr auto json_record() {
    using R = VideoMetadata;
    namespace j = json;
    return j::record<R>("VideoMetadata", j::UnknownKeys::skip, j::required("snippet", &R::snippet),
                        j::required("status", &R::status));
  }
};

bool is_success(int status) { return status >= 200 && status <= 299; }

bool is_visible_header_text(std::string_view value) {
  for (unsigned char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

// Answer bodies that nothing reads are dropped as they arrive.
void discard_body(net::Request& request) {
  request.body_sink = [](std::string_view) -> Result<void> { return {}; };
}

net::Header bearer(const std::string& token) { return {"Authorization", "Bearer " + token, true}; }

struct OpenFile {
  int fd = -1;
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
};

Result<std::string> start_session(const net::HttpClient& client, const GoogleEndpoints& endpoints,
                                  const std::string& token, const bridge::YouTubeUploadRequest& request,
                                  uint64_t size) {
  auto metadata = video_metadata(request);
  if (!metadata) return fail("Could not start the YouTube resumable upload");
  net::Request post;
  post.method = "POST";
  post.url = net::with_query(endpoints.video_upload_url, {{"uploadType", "resumable"}, {"part", "snippet,status"}});
  post.headers = {bearer(token),
                  {"X-Upload-Content-Length", std::to_string(size)},
                  {"X-Upload-Content-Type", "video/mp4"},
                  {"Content-Type", "application/json"}};
  post.body = std::move(*metadata);
  discard_body(post);
  auto response = client.send(post);
  if (!response) return fail("Could not start the YouTube resumable upload");
  if (!is_success(response->status)) return fail("YouTube rejected the upload metadata; no video was uploaded");
  auto location = response->header("location");
  if (!location || !is_visible_header_text(*location) || !is_allowed_upload_session_url(*location, endpoints))
    return fail("YouTube returned an invalid resumable upload location");
  return std::move(*location);
}

Result<bridge::YouTubeUploadResult> completion(const net::Response& response,
                                               const bridge::YouTubeUploadRequest& request, uint64_t size) {
  if (response.body_over_limit) return fail("YouTube returned an invalid upload completion response");
  auto answer = read_upload_response_body(response.body);
  if (!answer) return fail("YouTube returned an invalid upload completion response");
  if (trim_unicode(answer->id).empty()) return fail("YouTube did not return a video id after upload");
  bridge::YouTubeUploadResult result;
  result.youtube_url = youtube_short_link(answer->id);
  result.video_id = std::move(answer->id);
  result.privacy = request.privacy;
  result.bytes_uploaded = size;
  return result;
}

}  // namespace

Result<std::string> video_metadata(const bridge::YouTubeUploadRequest& request) {
  VideoMetadata metadata{
      .snippet = {.category_id = "22",
                  .description = request.description,
                  .title = std::string(trim_unicode(request.title))},
      .status = {.privacy_status = request.privacy, .self_declared_made_for_kids = request.made_for_kids},
  };
  return json::to_json_text(metadata);
}

bool is_allowed_upload_session_url(std::string_view address, const GoogleEndpoints& endpoints) {
  const auto url = parse_url(address);
  if (!url) return false;
  if (endpoints.allow_loopback_http && url->scheme == "http" && url->host == "127.0.0.1") return true;
  if (url->scheme != "https" || !is_session_host(url->host)) return false;
  // The chunks go out as libcurl reads the address: it must read the same allowed host, with no
  // user name, backslash or rewritten text for the two parsers to disagree about.
  const auto sent = net::check_https_url(address);
  return sent && is_session_host(sent->host);
}

std::optional<uint64_t> parse_resume_range(const std::optional<std::string>& header, uint64_t first, uint64_t last) {
  if (!header || !is_visible_header_text(*header)) return std::nullopt;
  std::string_view rest = *header;
  if (!rest.starts_with("bytes=0-")) return std::nullopt;
  rest.remove_prefix(8);
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (n > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  if (n < first || n > last) return std::nullopt;
  return n;
}

std::optional<std::string> channel_mismatch(const bridge::YouTubeUploadRequest& request, const TokenRecord& tokens) {
  if (!request.expected_channel_id) return std::nullopt;
  const std::string_view expected = trim_unicode(*request.expected_channel_id);
  if (expected.empty() || expected == tokens.channel_id) return std::nullopt;
  return fill(
      "The authorized YouTube channel is {} ({}) but this series is assigned to a different channel. Reauthorize the "
      "intended owner channel before uploading.",
      tokens.channel_title, tokens.channel_id);
}

Result<bridge::YouTubeUploadResult> upload_video_resumable(const net::HttpClient& client,
                                                           const GoogleEndpoints& endpoints, UploadAccess& access,
                                                           const bridge::YouTubeUploadRequest& request) {
  auto size = validate_youtube_upload_request(request);
  if (!size) return fail(std::move(size.error()));
  const uint64_t total = *size;
  auto session = start_session(client, endpoints, access.tokens.access_token, request, total);
  if (!session) return fail(std::move(session.error()));

  OpenFile file{::open(request.final_video_path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return fail("Could not open the finished MP4 for upload");
  std::vector<char> buffer(kChunkBytes, 0);
  uint64_t offset = 0;
  while (true) {
    ssize_t n;
    do {
      n = ::read(file.fd, buffer.data(), buffer.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) return fail("Could not read the finished MP4 during upload");
    if (n == 0) return fail("YouTube upload ended without a video response");
    const uint64_t last = offset + static_cast<uint64_t>(n) - 1;
    const std::string chunk(buffer.data(), static_cast<size_t>(n));
    int sends = 0;
    while (true) {
      ++sends;
      net::Request put;
      put.method = "PUT";
      put.url = *session;
      put.headers = {bearer(access.tokens.access_token),
                     {"Content-Type", "video/mp4"},
                     {"Content-Range", "bytes " + std::to_string(offset) + "-" + std::to_string(last) + "/" +
                                           std::to_string(total)}};
      put.body = chunk;
      put.max_body = kGoogleAnswerLimit;
      put.allowed_hosts = kSessionHosts;
      auto response = client.send(put);
      if (!response || (response->status >= 500 && response->status <= 599)) {
        if (sends < kSendsPerChunk) continue;
        return fail("YouTube upload was interrupted; retry to start a new resumable session");
      }
      if (response->status == 401 && !access.refreshed_after_401 && access.refresh) {
        // An upload can outlive its token; once per call the token is renewed and the chunk resent.
        access.refreshed_after_401 = true;
        auto fresh = access.refresh(access.tokens);
        if (!fresh) return fail(std::move(fresh.error()));
        access.tokens = std::move(*fresh);
        sends = 0;
        continue;
      }
      if (response->status == 308) {
        const auto acknowledged = parse_resume_range(response->header("range"), offset, last);
        if (!acknowledged) return fail("YouTube returned an invalid resumable upload range");
        offset = *acknowledged + 1;
        if (::lseek(file.fd, static_cast<off_t>(offset), SEEK_SET) < 0)
          return fail("Could not resume reading the finished MP4");
        break;
      }
      if (is_success(response->status)) return completion(*response, request, total);
      return fail("YouTube rejected a video upload chunk");
    }
  }
}

Result<void> set_video_thumbnail(const net::HttpClient& client, const GoogleEndpoints& endpoints,
                                 const std::string& access_token, const std::string& video_id,
                                 const std::filesystem::path& thumbnail) {
  auto bytes = read_upload_thumbnail(thumbnail);
  if (!bytes) return fail(std::move(bytes.error()));
  net::Request post;
  post.method = "POST";
  post.url = net::with_query(endpoints.thumbnail_set_url, {{"videoId", video_id}, {"uploadType", "media"}});
  post.headers = {bearer(access_token), {"Content-Type", "image/png"}};
  post.body = std::move(*bytes);
  discard_body(post);
  auto response = client.send(post);
  if (!response) return fail("The video uploaded, but the thumbnail request could not reach YouTube");
  if (!is_success(response->status)) return fail("The video uploaded, but YouTube rejected the generated thumbnail");
  return {};
}

Result<bridge::YouTubeUploadResult> run_youtube_upload(vault::Vault& vault, Clock& clock,
                                                       const GoogleEndpoints& endpoints, const bridge::AppHandle& app,
                                                       const bridge::YouTubeUploadRequest& request) {
  auto size = validate_youtube_upload_request(request);
  if (!size) return fail(std::move(size.error()));
  if (request.thumbnail_path) {
    if (auto thumbnail = read_upload_thumbnail(*request.thumbnail_path); !thumbnail)
      return fail(std::move(thumbnail.error()));
  }
  auto client = net::HttpClient::create(net::ClientOptions{.total_timeout = kRequestTimeout});
  if (!client) return fail("Could not initialize secure YouTube communication");
  auto tokens = fresh_youtube_tokens(*client, endpoints, vault, clock);
  if (!tokens) return fail(std::move(tokens.error()));
  if (auto mismatch = channel_mismatch(request, *tokens)) return fail(std::move(*mismatch));
  auto data_dir = app.app_data_dir();
  if (!data_dir) return fail("Could not locate local application data for upload receipts");
  auto path = upload_receipt_path(*data_dir, request, *tokens);
  if (!path) return fail(std::move(path.error()));

  UploadAccess access{.tokens = std::move(*tokens),
                      .refresh = [&](const TokenRecord& saved) {
                        return refresh_youtube_tokens(*client, endpoints, vault, clock, saved);
                      }};
  bridge::YouTubeUploadResult answer;
  if (auto receipt = find_reusable_receipt(read_upload_receipt(*path), request, *size)) {
    answer = std::move(*receipt);
    answer.cached = true;
  } else {
    auto uploaded = upload_video_resumable(*client, endpoints, access, request);
    if (!uploaded) return fail(std::move(uploaded.error()));
    answer = std::move(*uploaded);
    if (auto written = write_upload_receipt(*path, answer); !written) return fail(std::move(written.error()));
  }
  if (answer.thumbnail_uploaded || !request.thumbnail_path) return answer;
  if (auto set = set_video_thumbnail(*client, endpoints, access.tokens.access_token, answer.video_id,
                                     *request.thumbnail_path);
      !set)
    return fail(std::move(set.error()));
  answer.thumbnail_uploaded = true;
  if (auto written = write_upload_receipt(*path, answer); !written) return fail(std::move(written.error()));
  return answer;
}

}  // namespace qv::youtube
