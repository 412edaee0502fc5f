// The upload's pieces on their own: the Range parse, the session-address test, chunking against
// the fake upload endpoint, the checks, the reuse rule and the fingerprint.
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "apps/desktop/core/crypto.h"
#include "apps/desktop/core/files.h"
#include "apps/desktop/net/test_hooks.h"
#include "apps/desktop/youtube/receipts.h"
#include "apps/desktop/youtube/upload.h"
#include "apps/desktop/youtube/upload_checks.h"
#include "tests/kit/fake_google.h"
#include "tests/kit/provider_seam.h"

namespace qv::youtube {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uint64_t kMax = UINT64_MAX;

TEST(ResumeRange, AcceptsOnlyAnOffsetInsideTheChunk) {
  struct Case {
    std::optional<std::string> header;
    uint64_t first, last;
    std::optional<uint64_t> want;
  };
  const Case cases[] = {
      {"bytes=0-8388607", 0, 8388607, 8388607},
      {"bytes=0-4194303", 0, 8388607, 4194303},
      {"bytes=0-+12", 10, 20, 12},
      {"bytes=0-10", 10, 20, 10},
      {"bytes=0-20", 10, 20, 20},
      {"bytes=0-9", 10, 20, std::nullopt},
      {"bytes=0-21", 10, 20, std::nullopt},
      {"bytes=0-18446744073709551615", 0, kMax, kMax},
      {"bytes=0-18446744073709551616", 0, kMax, std::nullopt},
      {"bytes=0-", 0, 20, std::nullopt},
      {"bytes=0-+", 0, 20, std::nullopt},
      {"bytes=0-++1", 0, 20, std::nullopt},
      {"bytes=0-1a", 0, 20, std::nullopt},
      {"bytes=0- 1", 0, 20, std::nullopt},
      {"bytes=0--1", 0, 20, std::nullopt},
      {"bytes=1-5", 0, 20, std::nullopt},
      {"Bytes=0-5", 0, 20, std::nullopt},
      {"bytes=0-5\x01", 0, 20, std::nullopt},
      {std::nullopt, 0, 20, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_resume_range(c.header, c.first, c.last), c.want) << c.header.value_or("(none)");
}

TEST(SessionAddress, OnlyGoogleHostsOverHttpsAsTheClientWillSendThem) {
  GoogleEndpoints endpoints = google_endpoints();
  for (const char* ok : {"https://www.googleapis.com/upload/youtube/v3/videos?upload_id=1",
                         "https://youtube.googleapis.com/x", "https://WWW.GoogleAPIs.com:8443/x"})
    EXPECT_TRUE(is_allowed_upload_session_url(ok, endpoints)) << ok;
  for (const char* refused :
       {"https://www.googleapis.com@evil.example/x", "http://www.googleapis.com/x", "https://evil.example/x",
        "https://www.googleapis.com.evil.example/x", "https://www.googleapis.com./x", "https://googleapis.com/x", "ftp://www.googleapis.com/x",
        "/upload/youtube/v3/videos", "", "http://127.0.0.1:8080/x",
        // Read as Google's host by one parser, but the client would send them elsewhere or rewritten.
        "https://www.googleapis.com\\@evil.example/upload/youtube/v3/videos?upload_id=1",
        "https://www.googleapis.com\\x@evil.example/x", "https://user:secret@www.googleapis.com/x",
        "https://user@www.googleapis.com/x", "https://www%2egoogleapis.com/x", "https://%77ww.googleapis.com/x",
        "HTTPS://WWW.GOOGLEAPIS.COM:8443/x"})
    EXPECT_FALSE(is_allowed_upload_session_url(refused, endpoints)) << refused;
  endpoints.allow_loopback_http = true;
  EXPECT_TRUE(is_allowed_upload_session_url("http://127.0.0.1:8080/x", endpoints));
  EXPECT_FALSE(is_allowed_upload_session_url("http://localhost:8080/x", endpoints));
}

TEST(VideoMetadata, SortedCompactAndTrimmedTitle) {
  bridge::YouTubeUploadRequest request;
  request.title = "\u3000 Episode \"1\" ";
  request.description = "  Line\nTwo";
  request.privacy = "unlisted";
  request.made_for_kids = true;
  EXPECT_EQ(video_metadata(request).value(),
            R"({"snippet":{"categoryId":"22","description":"  Line\nTwo","title":"Episode \"1\""},)"
            R"("status":{"privacyStatus":"unlisted","selfDeclaredMadeForKids":true}})");
}

class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qv-youtube-unit-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // An MP4-looking file: bytes 4 to 7 spell "ftyp".
  fs::path video(const std::string& name, uint64_t size) {
    std::string bytes(size, '\0');
    for (uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
    if (size >= 8) bytes.replace(4, 4, "ftyp");
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  fs::path file(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  fs::path dir_;
};

bridge::YouTubeUploadRequest request_for(const fs::path& video) {
  bridge::YouTubeUploadRequest r;
  r.final_video_path = video;
  r.title = "Episode";
  r.description = "";
  r.privacy = "private";
  return r;
}

using Checks = Folder;

TEST_F(Checks, RequestChecksInOrder) {
  const fs::path good = video("v.mp4", 12);
  const std::string emoji = "\xF0\x9F\x8E\xAC";
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += emoji;
  struct Case {
    std::function<void(bridge::YouTubeUploadRequest&)> change;
    std::string want;  // empty: passes
  };
  fs::create_symlink(good, dir_ / "link.mp4");
  fs::create_directory(dir_ / "dir.mp4");
  const std::vector<Case> cases = {
      {[](auto&) {}, ""},
      {[&](auto& r) { r.title = " " + hundred + "\t"; }, ""},
      {[&](auto& r) { r.title = hundred + emoji; }, "YouTube title must contain 1 to 100 characters"},
      {[](auto& r) { r.title = "   "; }, "YouTube title must contain 1 to 100 characters"},
      {[](auto& r) { r.description = std::string(5000, 'd'); }, ""},
      {[](auto& r) { r.description = std::string(5001, 'd'); }, "YouTube description cannot exceed 5,000 characters"},
      {[](auto& r) { r.privacy = "Private"; }, "Automatic publishing is limited to private or unlisted videos"},
      {[&](auto& r) { r.final_video_path = dir_ / "missing.mp4"; },
       "The finished video no longer exists on this computer"},
      {[&](auto& r) { r.final_video_path = dir_ / "link.mp4"; }, "The finished video must be a regular local file"},
      {[&](auto& r) { r.final_video_path = dir_ / "dir.mp4"; }, "The finished video must be a regular local file"},
      {[&](auto& r) { r.final_video_path = video("UP.MP4", 12); }, ""},
      {[&](auto& r) { r.final_video_path = video(".mp4", 12); }, "YouTube upload requires the finished MP4 file"},
      {[&](auto& r) { r.final_video_path = video("v.mp4v", 12); }, "YouTube upload requires the finished MP4 file"},
      {[&](auto& r) { r.final_video_path = video("short.mp4", 11); }, "The finished MP4 has an invalid file size"},
      {[&](auto& r) { r.final_video_path = file("nobox.mp4", "0123moov4567"); },
       "The finished file is not a valid MP4 container"},
      {[&](auto& r) {
         r.title = "";
         r.final_video_path = dir_ / "missing.mp4";
       },
       "YouTube title must contain 1 to 100 characters"},
  };
  for (const auto& c : cases) {
    auto r = request_for(good);
    c.change(r);
    auto got = validate_youtube_upload_request(r);
    EXPECT_EQ(got ? std::string() : got.error().text(), c.want) << r.final_video_path << " " << r.title;
  }
}

TEST_F(Checks, ThumbnailMustBeASmallPng) {
  const std::string png = "\x89PNG\r\n\x1a\n";
  EXPECT_TRUE(read_upload_thumbnail(file("ok.png", png + std::string(2'000'000 - 8, 'x'))));
  EXPECT_EQ(read_upload_thumbnail(file("big.png", png + std::string(2'000'001 - 8, 'x'))).error().text(),
            "YouTube thumbnail must be a regular PNG file no larger than 2 MB");
  EXPECT_EQ(read_upload_thumbnail(file("seven.png", png.substr(0, 7))).error().text(),
            "YouTube thumbnail must be a valid PNG file");
  EXPECT_EQ(read_upload_thumbnail(file("photo.png", "\xFF\xD8\xFF\xE0jpeg-body")).error().text(),
            "YouTube thumbnail must be a valid PNG file");
  EXPECT_EQ(read_upload_thumbnail(dir_ / "none.png").error().text(),
            "The generated thumbnail no longer exists on this computer");
}

TEST(ReuseRule, NeedsAYouTubeIdItsShortLinkThePrivacyAndTheSize) {
  bridge::YouTubeUploadRequest request;
  request.privacy = "private";
  const auto receipt = [](std::string id, std::string url, std::string privacy, uint64_t bytes) {
    return bridge::YouTubeUploadResult{std::move(id), std::move(url), std::move(privacy), bytes, false, false};
  };
  struct Case {
    bridge::YouTubeUploadResult r;
    bool want;
  };
  const std::string id64(64, 'a');
  const Case cases[] = {
      {receipt("abc-_09XYZ", "https://youtu.be/abc-_09XYZ", "private", 100), true},
      {receipt(id64, "https://youtu.be/" + id64, "private", 100), true},
      {receipt(id64 + "a", "https://youtu.be/" + id64 + "a", "private", 100), false},
      {receipt("a.b", "https://youtu.be/a.b", "private", 100), false},
      {receipt("a b", "https://youtu.be/a b", "private", 100), false},
      {receipt("", "https://youtu.be/", "private", 100), false},
      {receipt("abc", "https://www.youtube.com/watch?v=abc", "private", 100), false},
      {receipt("abc", "https://youtu.be/abc/", "private", 100), false},
      {receipt("abc", "https://youtu.be/abc", "unlisted", 100), false},
      {receipt("abc", "https://youtu.be/abc", "private", 99), false},
  };
  for (const auto& c : cases) EXPECT_EQ(receipt_is_reusable(c.r, request, 100), c.want) << c.r.video_id;
}

using Receipts = Folder;

TEST_F(Receipts, FingerprintFramesEachText) {
  const fs::path v = video("v.mp4", 40);
  TokenRecord tokens{.channel_id = "UCchan"};
  auto r = request_for(v);
  r.title = "  Episode\t";
  r.description = " d";
  r.made_for_kids = true;
  // The digest over the framed runs, built by hand.
  const auto framed = [](std::string_view s) {
    std::string out(8, '\0');
    for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(static_cast<uint64_t>(s.size()) >> (56 - 8 * i));
    return out + std::string(s);
  };
  const std::string bytes = read_file(v).value() + framed("UCchan") + framed("Episode") + framed(" d") +
                            framed("private") + std::string(1, '\x01');
  EXPECT_EQ(upload_receipt_path(dir_, r, tokens).value(), dir_ / "youtube-upload-receipts" / (sha256_hex(bytes) + ".json"));

  const fs::path thumb = file("t.png", "\x89PNG\r\n\x1a\nrest");
  r.thumbnail_path = thumb;
  EXPECT_EQ(upload_receipt_path(dir_, r, tokens).value().stem(),
            sha256_hex(bytes + "thumbnail" + read_file(thumb).value()));

  // Neighbouring texts cannot trade characters.
  auto a = request_for(v), b = request_for(v);
  a.title = "Episode";
  a.description = " 1";
  b.title = "Episode 1";
  b.description = "";
  EXPECT_NE(upload_receipt_path(dir_, a, tokens).value(), upload_receipt_path(dir_, b, tokens).value());
  // The saved channel counts, the expected one does not.
  auto c = request_for(v);
  c.expected_channel_id = "UCother";
  EXPECT_EQ(upload_receipt_path(dir_, c, tokens).value(), upload_receipt_path(dir_, request_for(v), tokens).value());
  EXPECT_NE(upload_receipt_path(dir_, c, TokenRecord{.channel_id = "UCchan2"}).value(),
            upload_receipt_path(dir_, c, tokens).value());
  auto gone = request_for(dir_ / "gone.mp4");
  EXPECT_EQ(upload_receipt_path(dir_, gone, tokens).error().text(), "Could not fingerprint the upload source");
}

TEST_F(Receipts, WritesWholeAndReadsBack) {
  const fs::path path = dir_ / "new" / "youtube-upload-receipts" / "f.json";
  bridge::YouTubeUploadResult first{"vid1", "https://youtu.be/vid1", "private", 12, false, false};
  ASSERT_TRUE(write_upload_receipt(path, first));
  EXPECT_EQ(read_file(path).value(),
            R"({"videoId":"vid1","youtubeUrl":"https://youtu.be/vid1","privacy":"private","bytesUploaded":12,"thumbnailUploaded":false,"cached":false})");
  bridge::YouTubeUploadResult second = first;
  second.thumbnail_uploaded = true;
  ASSERT_TRUE(write_upload_receipt(path, second));
  EXPECT_EQ(read_upload_receipt(path), second);
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);

  EXPECT_FALSE(read_upload_receipt(dir_ / "none.json"));
  EXPECT_FALSE(read_upload_receipt(file("big.json", std::string(16385, ' '))));
  EXPECT_FALSE(read_upload_receipt(file("text.json", "not json")));
  fs::create_directory(dir_ / "dir.json");
  EXPECT_FALSE(read_upload_receipt(dir_ / "dir.json"));
  fs::create_symlink(path, dir_ / "link.json");
  EXPECT_FALSE(read_upload_receipt(dir_ / "link.json"));
}

// The chunk loop against the fake upload endpoint.
class Chunking : public Folder {
 protected:
  void SetUp() override {
    Folder::SetUp();
    server_ = std::make_unique<testkit::FakeProviderServer>(testkit::shared_test_pki());
    google_ = std::make_unique<testkit::FakeGoogle>(*server_, dir_ / "google");
    google_->seed_authorization("token", "refresh");
    seam_ = std::make_unique<testkit::NetworkSeam>(*server_);
  }
  void TearDown() override {
    google_.reset();
    server_.reset();
    seam_.reset();
    Folder::TearDown();
  }
  std::vector<std::string> content_ranges() const {
    std::vector<std::string> out;
    for (const auto& r : server_->requests())
      if (r.method == "PUT") out.push_back(r.header("content-range").value_or("") + " " + std::to_string(r.body.size()));
    return out;
  }
  Result<bridge::YouTubeUploadResult> upload(const fs::path& v) {
    auto client = net::HttpClient::create(net::ClientOptions{.total_timeout = 120s}).value();
    UploadAccess access{.tokens = TokenRecord{.access_token = "token"}};
    return upload_video_resumable(client, google_endpoints(), access, request_for(v));
  }
  std::unique_ptr<testkit::FakeProviderServer> server_;
  std::unique_ptr<testkit::FakeGoogle> google_;
  std::unique_ptr<testkit::NetworkSeam> seam_;
};

TEST_F(Chunking, SplitsAt8MiB) {
  struct Case {
    uint64_t size;
    std::vector<std::string> ranges;
  };
  const Case cases[] = {
      {12, {"bytes 0-11/12 12"}},
      {8388608, {"bytes 0-8388607/8388608 8388608"}},
      {8388609, {"bytes 0-8388607/8388609 8388608", "bytes 8388608-8388608/8388609 1"}},
  };
  int session = 0;
  for (const auto& c : cases) {
    server_->clear_requests();
    const fs::path v = video("v" + std::to_string(c.size) + ".mp4", c.size);
    auto result = upload(v);
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result->bytes_uploaded, c.size);
    EXPECT_EQ(result->youtube_url, "https://youtu.be/fakeVideo001");
    EXPECT_EQ(content_ranges(), c.ranges);
    EXPECT_EQ(read_file(google_->session_file(++session)).value(), read_file(v).value());
  }
}

TEST_F(Chunking, ResendsAfterAPartialAcknowledgementAndEndsOnBadAnswers) {
  const fs::path v = video("v.mp4", 8388608 + 100);
  google_->configure([](auto& s) { s.chunk_script = {{.status = 308, .keep_through = 4194303}}; });
  ASSERT_TRUE(upload(v));
  EXPECT_EQ(content_ranges(), (std::vector<std::string>{"bytes 0-8388607/8388708 8388608",
                                                        "bytes 4194304-8388707/8388708 4194404"}));
  EXPECT_EQ(read_file(google_->session_file(1)).value(), read_file(v).value());

  struct Case {
    std::deque<testkit::FakeChunkAnswer> script;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{{.status = 308}}, "YouTube returned an invalid resumable upload range"},
      {{{.status = 404}}, "YouTube rejected a video upload chunk"},
      {{{.status = 401}}, "YouTube rejected a video upload chunk"},  // no refresh offered here
      {{{.status = 503}, {.status = 502}, {.status = 500}}, "YouTube upload was interrupted; retry to start a new resumable session"},
      {{{.status = 0}, {.status = 308, .keep_through = 8388707}}, "YouTube upload ended without a video response"},
  };
  for (const auto& c : cases) {
    google_->configure([&](auto& s) { s.chunk_script = c.script; });
    auto result = upload(v);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), c.want);
  }
  const fs::path small = video("small.mp4", 20);
  for (const auto& [body, want] : std::vector<std::pair<std::string, std::string>>{
           {R"({"id":"   "})", "YouTube did not return a video id after upload"},
           {"not json", "YouTube returned an invalid upload completion response"},
           {R"({"kind":"x","id":" v1 ","etag":"e"})", ""}}) {
    google_->configure([&](auto& s) { s.completion_body = body; });
    auto result = upload(small);
    if (want.empty()) {
      ASSERT_TRUE(result);
      EXPECT_EQ(result->video_id, " v1 ");
    } else {
      EXPECT_EQ(result.error().text(), want);
    }
  }
}

}  // namespace
}  // namespace qv::youtube
