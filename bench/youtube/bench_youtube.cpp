// Two YouTube publishing figures, each as a ratio against a reference run side by side:
//
// 1. The upload fingerprint of a 2 GiB video (the framed SHA-256 that names its receipt) next to
//    `sha256sum` over the same file. Both read the file from the page cache (a warm-up read comes
//    first); medians of three runs each, alternating.
// 2. A 1 GiB resumable upload in 8 MiB chunks to the kit's fake upload endpoint on loopback, next
//    to `curl` sending the same bytes to the same server in one PUT. Medians of three runs each.
//    Goal: at most 1.2x.
//
// QV_BENCH_YOUTUBE_MIB scales both files down (for a quick look), e.g. QV_BENCH_YOUTUBE_MIB=256.
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "apps/desktop/net/http_client.h"
#include "apps/desktop/net/test_hooks.h"
#include "apps/desktop/youtube/receipts.h"
#include "apps/desktop/youtube/upload.h"
#include "platform/process/process.h"
#include "tests/kit/fake_google.h"

namespace fs = std::filesystem;
using namespace qv;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

namespace {

void must(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "bench_youtube: %s\n", what.c_str());
    std::exit(1);
  }
}

double seconds_of(const std::function<void()>& run) {
  const auto t0 = Steady::now();
  run();
  return std::chrono::duration<double>(Steady::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// An MP4-looking file of `bytes` bytes (bytes 4 to 7 spell "ftyp"), written in 8 MiB blocks.
void make_video(const fs::path& path, uint64_t bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string block(8 << 20, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
  block.replace(4, 4, "ftyp");
  for (uint64_t written = 0; written < bytes;) {
    const uint64_t n = std::min<uint64_t>(block.size(), bytes - written);
    out.write(block.data(), static_cast<std::streamsize>(n));
    written += n;
    block[0]++;  // no two blocks alike
  }
  must(out.good(), "could not write the test video");
}

void run_tool(const std::string& program, const std::vector<std::string>& args) {
  auto result = process::run_capture(program, args);
  must(result && result->status.success(), program + " failed" + (result ? ": " + result->err : ""));
}

}  // namespace

int main() {
  uint64_t mib = 2048;
  if (const char* s = std::getenv("QV_BENCH_YOUTUBE_MIB")) mib = std::max<uint64_t>(16, std::strtoull(s, nullptr, 10));
  const fs::path dir = fs::temp_directory_path() / ("qv-bench-youtube-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  struct statvfs fsinfo{};
  must(::statvfs(dir.c_str(), &fsinfo) == 0 &&
           static_cast<uint64_t>(fsinfo.f_bavail) * fsinfo.f_frsize > (mib + mib / 2 + 1024) << 20,
       "not enough free space in the temporary folder");

  // 1. Fingerprint hashing.
  {
    const fs::path video = dir / "episode.mp4";
    make_video(video, mib << 20);
    bridge::YouTubeUploadRequest request;
    request.final_video_path = video;
    request.title = "Episode";
    request.description = "Description";
    request.privacy = "private";
    const TokenRecord tokens{.channel_id = "UCbench"};
    run_tool("sha256sum", {video.string()});  // warm-up: the file in the page cache
    std::vector<double> ours, reference;
    for (int i = 0; i < 3; ++i) {
      ours.push_back(seconds_of([&] { must(youtube::upload_receipt_path(dir, request, tokens).has_value(), "fingerprint"); }));
      reference.push_back(seconds_of([&] { run_tool("sha256sum", {video.string()}); }));
    }
    const double gib = static_cast<double>(mib) / 1024;
    std::printf("fingerprint of %.2f GiB: %.3f s (%.2f GiB/s); sha256sum: %.3f s; ratio %.2fx\n", gib, median(ours),
                gib / median(ours), median(reference), median(ours) / median(reference));
    fs::remove(video);
  }

  // 2. Resumable upload to the fake upload endpoint on loopback.
  {
    const uint64_t upload_mib = std::min<uint64_t>(mib / 2, 1024);
    const fs::path video = dir / "upload.mp4";
    make_video(video, upload_mib << 20);
    const auto pki = testkit::make_test_pki(dir / "pki", testkit::provider_host_names());
    testkit::FakeProviderServer server(pki);
    testkit::FakeGoogle google(server, dir / "google");
    google.seed_authorization("bench-token", "bench-refresh");
    google.configure([](testkit::FakeGoogleSettings& s) { s.forget_chunk_requests = true; });
    ::setenv("QUORVANE_TEST_CONNECT_TO", server.connect_to().c_str(), 1);
    ::setenv("QUORVANE_TEST_CA_FILE", pki.ca_cert.c_str(), 1);
    net::reload_test_hooks();
    auto client = net::HttpClient::create(net::ClientOptions{.total_timeout = 600s});
    must(client.has_value(), "no HTTP client");
    bridge::YouTubeUploadRequest request;
    request.final_video_path = video;
    request.title = "Episode";
    request.description = "";
    request.privacy = "private";
    const std::string size = std::to_string(upload_mib << 20);
    // curl's session is started by our client (not timed); its one PUT is timed.
    const auto start_session = [&] {
      net::Request post;
      post.method = "POST";
      post.url = "https://www.googleapis.com/upload/youtube/v3/videos?uploadType=resumable&part=snippet%2Cstatus";
      post.headers = {{"Authorization", "Bearer bench-token", true}, {"X-Upload-Content-Length", size}};
      post.body = "{}";
      auto answer = client->send(post);
      must(answer && answer->header("location"), "no session");
      return *answer->header("location");
    };
    std::vector<double> ours, reference;
    for (int i = 0; i < 3; ++i) {
      ours.push_back(seconds_of([&] {
        youtube::UploadAccess access{.tokens = TokenRecord{.access_token = "bench-token"}};
        auto result = youtube::upload_video_resumable(*client, youtube::google_endpoints(), access, request);
        must(result.has_value(), "upload: " + (result ? std::string() : result.error().text()));
      }));
      server.clear_requests();
      const std::string session = start_session();
      reference.push_back(seconds_of([&] {
        run_tool("curl", {"--silent", "--show-error", "--fail", "--output", "/dev/null", "--cacert", pki.ca_cert.string(),
                          "--connect-to", server.connect_to(), "--header",
                          "Authorization: Bearer bench-token", "--header", "Content-Type: video/mp4", "--header",
                          "Content-Range: bytes 0-" + std::to_string((upload_mib << 20) - 1) + "/" + size,
                          "--upload-file", video.string(), session});
      }));
      server.clear_requests();
    }
    const double gib = static_cast<double>(upload_mib) / 1024;
    std::printf("resumable upload of %.2f GiB in 8 MiB chunks: %.3f s; curl, one PUT: %.3f s; ratio %.2fx (goal 1.20x)\n",
                gib, median(ours), median(reference), median(ours) / median(reference));
  }
  fs::remove_all(dir);
  return 0;
}
