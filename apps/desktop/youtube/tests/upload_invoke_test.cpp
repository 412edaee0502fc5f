// preflight_youtube_upload and upload_youtube_video through qv-invoke, against the fake Google,
// with a stored client and a saved authorisation in a private keyring.
#include <fstream>

#include "apps/desktop/core/files.h"
#include "apps/desktop/core/text.h"
#include "apps/desktop/provider_credentials/vault_access.h"
#include "apps/desktop/youtube/receipts.h"
#include "apps/desktop/youtube/tests/invoke_fixture.h"
#include "apps/desktop/youtube/url.h"
#include "tests/kit/provider_seam.h"

namespace qv::youtube::testing {
namespace {

constexpr const char* kChannel = "UCfakeChannel000000000001";

std::string json_text(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

struct Upload {
  fs::path video;
  std::string title = "Episode one";
  std::string description = "A description";
  std::string privacy = "unlisted";
  bool made_for_kids = false;
  std::optional<fs::path> thumbnail;
  std::optional<std::string> expected_channel;

  std::string args() const {
    std::string r = "{\"request\":{\"finalVideoPath\":" + json_text(video.string()) + ",\"title\":" + json_text(title) +
                    ",\"description\":" + json_text(description) + ",\"privacy\":" + json_text(privacy) +
                    ",\"madeForKids\":" + (made_for_kids ? "true" : "false");
    if (thumbnail) r += ",\"thumbnailPath\":" + json_text(thumbnail->string());
    if (expected_channel) r += ",\"expectedChannelId\":" + json_text(*expected_channel);
    return r + "}}";
  }
  bridge::YouTubeUploadRequest request() const {
    bridge::YouTubeUploadRequest r;
    r.final_video_path = video;
    r.title = title;
    r.description = description;
    r.privacy = privacy;
    r.made_for_kids = made_for_kids;
    r.thumbnail_path = thumbnail;
    r.expected_channel_id = expected_channel;
    return r;
  }
};

class UploadInvokeTest : public YouTubeInvokeTest {
 protected:
  void SetUp() override {
    YouTubeInvokeTest::SetUp();
    if (IsSkipped() || HasFailure()) return;
    store_client();
    save_authorization(now_seconds() + 100000);
  }
  void save_authorization(int64_t expires_at, const std::string& refresh = "1//saved") {
    plant_tokens(R"({"access_token":"ya29.saved","refresh_token":")" + refresh + R"(","expires_at":)" +
                 std::to_string(expires_at) + R"(,"channel_id":")" + kChannel +
                 R"(","channel_title":"Fake Channel"})");
    google_->seed_authorization("ya29.saved", refresh);
  }
  fs::path video(const std::string& name, uint64_t size, char salt = 0) {
    std::string bytes(size, '\0');
    for (uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(((i * 7919) >> 3) + salt);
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
  fs::path png(const std::string& name, size_t size = 64) {
    return file(name, "\x89PNG\r\n\x1a\n" + std::string(size - 8, 'p'));
  }
  fs::path receipts() const { return dir_ / "data" / "com.quorvane.studio" / "youtube-upload-receipts"; }
  fs::path receipt_of(const Upload& u) const {
    return upload_receipt_path(dir_ / "data" / "com.quorvane.studio", u.request(),
                               TokenRecord{.channel_id = kChannel})
        .value();
  }
  std::vector<testkit::RecordedRequest> requests(const std::string& method, const std::string& path = "") const {
    std::vector<testkit::RecordedRequest> out;
    for (auto& r : server_->requests())
      if (r.method == method && (path.empty() || r.path == path)) out.push_back(r);
    return out;
  }
  std::vector<std::string> content_ranges() const {
    std::vector<std::string> out;
    for (auto& r : requests("PUT")) out.push_back(r.header("content-range").value_or(""));
    return out;
  }
  static std::string result(const std::string& id, const std::string& privacy, uint64_t bytes, bool thumbnail,
                            bool cached) {
    return R"({"videoId":")" + id + R"(","youtubeUrl":"https://youtu.be/)" + id + R"(","privacy":")" + privacy +
           R"(","bytesUploaded":)" + std::to_string(bytes) + R"(,"thumbnailUploaded":)" +
           (thumbnail ? "true" : "false") + R"(,"cached":)" + (cached ? "true" : "false") + "}";
  }
};

TEST_F(UploadInvokeTest, PreflightRefusesInOrder) {
  const fs::path good = video("good.mp4", 64);
  const std::string emoji = "\xF0\x9F\x8E\xAC";
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += emoji;
  fs::create_symlink(good, dir_ / "link.mp4");
  fs::create_directory(dir_ / "folder.mp4");
  const std::string channel_text =
      "The authorized YouTube channel is Fake Channel (UCfakeChannel000000000001) but this series is assigned to a "
      "different channel. Reauthorize the intended owner channel before uploading.";
  struct Case {
    std::function<void(Upload&)> change;
    std::function<void()> vault;
    std::string want;
  };
  const std::vector<Case> cases = {
      {[](Upload& u) { u.title = "   "; }, {}, "YouTube title must contain 1 to 100 characters"},
      {[&](Upload& u) { u.title = hundred + emoji; }, {}, "YouTube title must contain 1 to 100 characters"},
      {[](Upload& u) { u.description = std::string(5001, 'd'); }, {},
       "YouTube description cannot exceed 5,000 characters"},
      {[](Upload& u) { u.privacy = "public"; }, {}, "Automatic publishing is limited to private or unlisted videos"},
      {[](Upload& u) { u.privacy = "Private"; }, {}, "Automatic publishing is limited to private or unlisted videos"},
      {[](Upload& u) { u.privacy = "unlisted "; }, {}, "Automatic publishing is limited to private or unlisted videos"},
      {[&](Upload& u) { u.video = dir_ / "missing.mp4"; }, {}, "The finished video no longer exists on this computer"},
      {[&](Upload& u) { u.video = dir_ / "folder.mp4"; }, {}, "The finished video must be a regular local file"},
      {[&](Upload& u) { u.video = dir_ / "link.mp4"; }, {}, "The finished video must be a regular local file"},
      {[&](Upload& u) { u.video = video("clip.mov", 64); }, {}, "YouTube upload requires the finished MP4 file"},
      {[&](Upload& u) { u.video = video("clip", 64); }, {}, "YouTube upload requires the finished MP4 file"},
      {[&](Upload& u) { u.video = video(".mp4", 64); }, {}, "YouTube upload requires the finished MP4 file"},
      {[&](Upload& u) { u.video = video("eleven.mp4", 11); }, {}, "The finished MP4 has an invalid file size"},
      {[&](Upload& u) { u.video = file("nobox.mp4", std::string(64, 'x')); }, {},
       "The finished file is not a valid MP4 container"},
      {[&](Upload& u) {
         u.title = "";
         u.video = file("nobox.mp4", std::string(64, 'x'));
       },
       {}, "YouTube title must contain 1 to 100 characters"},
      {[&](Upload& u) { u.thumbnail = dir_ / "none.png"; }, {},
       "The generated thumbnail no longer exists on this computer"},
      {[&](Upload& u) { u.thumbnail = png("big.png", 2'000'001); }, {},
       "YouTube thumbnail must be a regular PNG file no larger than 2 MB"},
      {[&](Upload& u) { u.thumbnail = file("seven.png", std::string("\x89PNG\r\n\x1a", 7)); }, {},
       "YouTube thumbnail must be a valid PNG file"},
      {[&](Upload& u) { u.thumbnail = file("photo.png", "\xFF\xD8\xFF\xE0 a jpeg"); }, {},
       "YouTube thumbnail must be a valid PNG file"},
      {{}, [&] { (void)credentials::delete_secret(credentials::kYouTubeClientIdAccount); },
       "YouTube OAuth client id is not available in the credential vault"},
      {{}, [&] { (void)credentials::delete_secret(credentials::kYouTubeTokensAccount); },
       "YouTube authorization is not available in the credential vault"},
      {{}, [&] { plant_tokens("{not json"); }, "Saved YouTube authorization is invalid; disconnect and authorize again"},
      {[](Upload& u) { u.expected_channel = "UCsomeoneElse"; }, {}, channel_text},
  };
  for (const auto& c : cases) {
    Upload u{.video = good};
    if (c.change) c.change(u);
    if (c.vault) c.vault();
    EXPECT_EQ(invoke("preflight_youtube_upload", u.args()), "REJECT " + c.want);
    store_client();
    save_authorization(now_seconds() + 100000);
  }
  // 100 emoji, a 5,000-character description, a blank or padded expected channel all pass.
  for (const auto& change : std::vector<std::function<void(Upload&)>>{
           [&](Upload& u) { u.title = hundred; }, [](Upload& u) { u.description = std::string(5000, 'd'); },
           [](Upload& u) { u.expected_channel = "  "; },
           [](Upload& u) { u.expected_channel = std::string(" ") + kChannel + "\t"; }}) {
    Upload u{.video = good};
    change(u);
    EXPECT_TRUE(invoke("preflight_youtube_upload", u.args()).starts_with("RESOLVE ")) << u.args().substr(0, 200);
  }
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(UploadInvokeTest, PreflightTouchesNothing) {
  const Upload u{.video = video("v.mp4", 1000), .thumbnail = png("t.png")};
  EXPECT_EQ(invoke("preflight_youtube_upload", u.args()),
            R"(RESOLVE {"channelId":"UCfakeChannel000000000001","channelTitle":"Fake Channel","privacy":"unlisted",)"
            R"("videoBytes":1000,"thumbnailReady":true,"existingReceipt":false})");
  EXPECT_TRUE(server_->requests().empty());
  EXPECT_FALSE(fs::exists(receipts()));
}

TEST_F(UploadInvokeTest, UploadsInChunksThenAnswersRepeatsFromTheReceipt) {
  constexpr uint64_t kSize = 20 * 1024 * 1024;
  Upload u{.video = video("episode.mp4", kSize), .title = "  Episode one  ", .description = "  Untrimmed\n",
           .thumbnail = png("thumb.png")};
  google_->configure([](auto& s) {
    s.chunk_script = {{.status = 0}, {.status = 503}, {.status = 503}, {.status = 308, .keep_through = 12582911}};
  });
  const std::string reply = invoke("upload_youtube_video", u.args());
  const std::string want = result("fakeVideo001", "unlisted", kSize, true, false);
  EXPECT_EQ(reply, "RESOLVE " + want);
  EXPECT_EQ(content_ranges(), (std::vector<std::string>{
                                  "bytes 0-8388607/20971520", "bytes 8388608-16777215/20971520",
                                  "bytes 8388608-16777215/20971520", "bytes 8388608-16777215/20971520",
                                  "bytes 12582912-20971519/20971520"}));
  for (const auto& put : requests("PUT")) {
    EXPECT_EQ(put.query, "uploadType=resumable&upload_id=1");
    EXPECT_EQ(put.header("authorization"), "Bearer ya29.saved");
    EXPECT_EQ(put.header("content-type"), "video/mp4");
  }
  EXPECT_EQ(read_file(google_->session_file(1)).value(), read_file(u.video).value());

  const auto sessions = requests("POST", "/upload/youtube/v3/videos");
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].query, "uploadType=resumable&part=snippet%2Cstatus");
  EXPECT_EQ(sessions[0].body,
            R"({"snippet":{"categoryId":"22","description":"  Untrimmed\n","title":"Episode one"},)"
            R"("status":{"privacyStatus":"unlisted","selfDeclaredMadeForKids":false}})");
  EXPECT_EQ(sessions[0].header("authorization"), "Bearer ya29.saved");
  EXPECT_EQ(sessions[0].header("x-upload-content-length"), "20971520");
  EXPECT_EQ(sessions[0].header("x-upload-content-type"), "video/mp4");
  EXPECT_EQ(sessions[0].header("content-type"), "application/json");
  const auto thumbnails = requests("POST", "/upload/youtube/v3/thumbnails/set");
  ASSERT_EQ(thumbnails.size(), 1u);
  EXPECT_EQ(thumbnails[0].query, "videoId=fakeVideo001&uploadType=media");
  EXPECT_EQ(thumbnails[0].header("content-type"), "image/png");
  EXPECT_EQ(thumbnails[0].body, read_file(*u.thumbnail).value());
  EXPECT_TRUE(requests("POST", "/token").empty());

  EXPECT_EQ(read_file(receipt_of(u)).value(), want);
  EXPECT_EQ(std::distance(fs::directory_iterator(receipts()), fs::directory_iterator()), 1);  // no temporary left

  // The same source again: answered from the receipt without a single request.
  server_->clear_requests();
  EXPECT_EQ(invoke("upload_youtube_video", u.args()), "RESOLVE " + result("fakeVideo001", "unlisted", kSize, true, true));
  EXPECT_TRUE(server_->requests().empty());
  EXPECT_TRUE(invoke("preflight_youtube_upload", u.args()).ends_with(R"("existingReceipt":true})"));
  Upload trimmed = u;
  trimmed.title = "Episode one";
  EXPECT_EQ(invoke("upload_youtube_video", trimmed.args()),
            "RESOLVE " + result("fakeVideo001", "unlisted", kSize, true, true));
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(UploadInvokeTest, NeighbouringTextsDoNotShareAReceipt) {
  Upload first{.video = video("v.mp4", 300), .title = "Episode", .description = " 1"};
  EXPECT_EQ(invoke("upload_youtube_video", first.args()), "RESOLVE " + result("fakeVideo001", "unlisted", 300, false, false));
  Upload second = first;
  second.title = "Episode 1";
  second.description = "";
  google_->configure([](auto& s) { s.video_id = "fakeVideo002"; });
  EXPECT_EQ(invoke("upload_youtube_video", second.args()),
            "RESOLVE " + result("fakeVideo002", "unlisted", 300, false, false));
  EXPECT_EQ(google_->session_count(), 2);
}

TEST_F(UploadInvokeTest, ADroppedChunkEndsAfterThreeSendsAndTheNextCallStartsAgain) {
  const Upload u{.video = video("v.mp4", 8388608 + 10)};
  google_->configure([](auto& s) {
    s.chunk_script = {{.status = 0}, {.drop = true}, {.drop = true}, {.drop = true}};
  });
  EXPECT_EQ(invoke("upload_youtube_video", u.args()),
            "REJECT YouTube upload was interrupted; retry to start a new resumable session");
  EXPECT_EQ(content_ranges(), (std::vector<std::string>{"bytes 0-8388607/8388618", "bytes 8388608-8388617/8388618",
                                                        "bytes 8388608-8388617/8388618",
                                                        "bytes 8388608-8388617/8388618"}));
  EXPECT_FALSE(fs::exists(receipt_of(u)));
  server_->clear_requests();
  EXPECT_EQ(invoke("upload_youtube_video", u.args()), "RESOLVE " + result("fakeVideo001", "unlisted", 8388618, false, false));
  EXPECT_EQ(content_ranges(), (std::vector<std::string>{"bytes 0-8388607/8388618", "bytes 8388608-8388617/8388618"}));
  EXPECT_EQ(requests("PUT").front().query, "uploadType=resumable&upload_id=2");
  EXPECT_EQ(read_file(google_->session_file(2)).value(), read_file(u.video).value());
}

TEST_F(UploadInvokeTest, ARejectedThumbnailIsRetriedAlone) {
  const Upload u{.video = video("v.mp4", 500), .thumbnail = png("t.png")};
  google_->configure([](auto& s) { s.thumbnail_status = 400; });
  EXPECT_EQ(invoke("upload_youtube_video", u.args()),
            "REJECT The video uploaded, but YouTube rejected the generated thumbnail");
  EXPECT_EQ(read_file(receipt_of(u)).value(), result("fakeVideo001", "unlisted", 500, false, false));
  google_->configure([](auto& s) { s.thumbnail_status = 200; });
  server_->clear_requests();
  EXPECT_EQ(invoke("upload_youtube_video", u.args()), "RESOLVE " + result("fakeVideo001", "unlisted", 500, true, true));
  const auto all = server_->requests();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].path, "/upload/youtube/v3/thumbnails/set");
}

TEST_F(UploadInvokeTest, RefreshesATokenAboutToExpire) {
  save_authorization(now_seconds() + 90);
  const Upload u{.video = video("v.mp4", 100)};
  const int64_t before = now_seconds();
  EXPECT_TRUE(invoke("upload_youtube_video", u.args()).starts_with("RESOLVE "));
  const auto all = server_->requests();
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[0].path, "/token");
  EXPECT_EQ(all[1].path, "/upload/youtube/v3/videos");
  EXPECT_FALSE(all[0].header("authorization").has_value());
  EXPECT_EQ(all[0].body, "client_id=1234567890-fake.apps.googleusercontent.com&client_secret=GOCSPX-fake-secret"
                         "&refresh_token=1%2F%2Fsaved&grant_type=refresh_token");
  EXPECT_EQ(all[1].header("authorization"), "Bearer ya29.fake-access-2");
  const std::string saved = saved_tokens().value_or("");
  const std::string prefix = R"({"access_token":"ya29.fake-access-2","refresh_token":"1//saved","expires_at":)";
  ASSERT_TRUE(saved.starts_with(prefix)) << saved;
  const int64_t expires_at = std::stoll(saved.substr(prefix.size()));
  EXPECT_GE(expires_at, before + 3599);
  EXPECT_LE(expires_at, now_seconds() + 3599);
  EXPECT_TRUE(saved.ends_with(R"(,"channel_id":"UCfakeChannel000000000001","channel_title":"Fake Channel"})"));

  // A rotated refresh token is kept and sent next time.
  google_->configure([](auto& s) { s.rotated_refresh_token = "1//rotated"; });
  save_authorization(now_seconds() + 10);
  EXPECT_TRUE(invoke("upload_youtube_video", Upload{.video = video("w.mp4", 100, 1)}.args()).starts_with("RESOLVE "));
  EXPECT_NE(saved_tokens().value_or("").find(R"("refresh_token":"1//rotated")"), std::string::npos);
  google_->configure([](auto& s) { s.rotated_refresh_token.reset(); });
  const std::string rotated = saved_tokens().value();
  plant_tokens(rotated.substr(0, rotated.find("\"expires_at\":") + 13) + "5" +
               rotated.substr(rotated.find(",\"channel_id\"")));
  server_->clear_requests();
  EXPECT_TRUE(invoke("upload_youtube_video", Upload{.video = video("x.mp4", 100, 2)}.args()).starts_with("RESOLVE "));
  const auto refresh = requests("POST", "/token");
  ASSERT_EQ(refresh.size(), 1u);
  EXPECT_EQ(parse_form(refresh[0].body)[2].second, "1//rotated");

  // An empty or null refresh token in the answer keeps the saved one.
  char salt = 3;
  for (const char* given : {R"("")", "null"}) {
    SCOPED_TRACE(given);
    save_authorization(now_seconds() + 10, "1//kept");
    google_->configure([&](auto& s) {
      s.refresh_body = std::string(R"({"access_token":"ya29.fake-access-2","expires_in":3599,"refresh_token":)") +
                       given + "}";
    });
    EXPECT_TRUE(invoke("upload_youtube_video", Upload{.video = video("y.mp4", 100, salt++)}.args())
                    .starts_with("RESOLVE "));
    EXPECT_NE(saved_tokens().value_or("").find(R"("refresh_token":"1//kept")"), std::string::npos)
        << saved_tokens().value_or("(none)");
  }
}

TEST_F(UploadInvokeTest, ARefusedRefreshStopsBeforeTheSession) {
  save_authorization(now_seconds() + 30);
  const std::string before = saved_tokens().value();
  for (const auto& [change, want] : std::vector<std::pair<std::function<void(testkit::FakeGoogleSettings&)>, std::string>>{
           {[](auto& s) { s.refresh_status = 400; }, "Google rejected the saved YouTube authorization; authorize again"},
           {[](auto& s) { s.refresh_body = R"({"access_token":"a","expires_in":1,"pad":")" + std::string(2 << 20, 'x') + "\"}"; },
            "Google returned an invalid token refresh response"},
           {[](auto& s) { s.refresh_body = R"({"access_token":"a","expires_in":"3599"})"; },
            "Google returned an invalid token refresh response"}}) {
    google_->configure([&](auto& s) {
      s = testkit::FakeGoogleSettings{};
      change(s);
    });
    server_->clear_requests();
    EXPECT_EQ(invoke("upload_youtube_video", Upload{.video = video("v.mp4", 100)}.args()), "REJECT " + want);
    EXPECT_TRUE(requests("POST", "/upload/youtube/v3/videos").empty());
    EXPECT_EQ(saved_tokens(), before);
  }
}

TEST_F(UploadInvokeTest, A401OnAChunkRefreshesOnceAndResendsTheChunk) {
  const Upload u{.video = video("v.mp4", 8388608 + 50), .thumbnail = png("t.png")};
  google_->configure([](auto& s) { s.chunk_script = {{.status = 0}, {.status = 401}}; });
  EXPECT_EQ(invoke("upload_youtube_video", u.args()), "RESOLVE " + result("fakeVideo001", "unlisted", 8388658, true, false));
  EXPECT_EQ(requests("POST", "/token").size(), 1u);
  const auto puts = requests("PUT");
  ASSERT_EQ(puts.size(), 3u);
  EXPECT_EQ(puts[1].header("content-range"), puts[2].header("content-range"));
  EXPECT_EQ(puts[1].query, puts[2].query);
  EXPECT_EQ(puts[1].header("authorization"), "Bearer ya29.saved");
  EXPECT_EQ(puts[2].header("authorization"), "Bearer ya29.fake-access-2");
  EXPECT_NE(saved_tokens().value_or("").find("ya29.fake-access-2"), std::string::npos);
  // The thumbnail goes with the new token too.
  const auto thumbnails = requests("POST", "/upload/youtube/v3/thumbnails/set");
  ASSERT_EQ(thumbnails.size(), 1u);
  EXPECT_EQ(thumbnails[0].header("authorization"), "Bearer ya29.fake-access-2");

  google_->configure([](auto& s) { s.chunk_script = {{.status = 0}, {.status = 401}, {.status = 401}}; });
  EXPECT_EQ(invoke("upload_youtube_video", Upload{.video = video("w.mp4", 8388608 + 50, 1)}.args()),
            "REJECT YouTube rejected a video upload chunk");
}

TEST_F(UploadInvokeTest, RefusesBadSessionsAndAnswers) {
  int n = 0;
  for (const auto& [change, want] : std::vector<std::pair<std::function<void(testkit::FakeGoogleSettings&)>, std::string>>{
           {[](auto& s) { s.session_location = "https://evil.example/upload?upload_id=1"; },
            "YouTube returned an invalid resumable upload location"},
           {[](auto& s) { s.session_location = "https://www.googleapis.com@evil.example/x"; },
            "YouTube returned an invalid resumable upload location"},
           {[](auto& s) { s.session_location = "http://www.googleapis.com/x"; },
            "YouTube returned an invalid resumable upload location"},
           {[](auto& s) { s.session_location = ""; }, "YouTube returned an invalid resumable upload location"},
           {[](auto& s) { s.session_status = 403; }, "YouTube rejected the upload metadata; no video was uploaded"},
           {[](auto& s) { s.completion_body = R"({"id":"v","pad":")" + std::string(2 << 20, 'x') + "\"}"; },
            "YouTube returned an invalid upload completion response"}}) {
    google_->configure([&](auto& s) {
      s = testkit::FakeGoogleSettings{};
      change(s);
    });
    server_->clear_requests();
    const Upload u{.video = video("v" + std::to_string(++n) + ".mp4", 100, static_cast<char>(n))};
    EXPECT_EQ(invoke("upload_youtube_video", u.args()), "REJECT " + want);
    if (want != "YouTube returned an invalid upload completion response") {
      EXPECT_TRUE(requests("PUT").empty());
    }
    EXPECT_FALSE(fs::exists(receipt_of(u)));
  }
}

// A session address that one URL parser reads as Google's host can still name another host to the
// HTTP client. Such an address is refused before any chunk, and an honest one still uploads. A
// second server plays the other host, with a certificate it may hold, so that a chunk sent there
// would arrive.
TEST_F(UploadInvokeTest, SendsChunksOnlyToTheSessionHostThatWasChecked) {
  const testkit::TestPki elsewhere_pki = testkit::make_test_pki(dir_ / "elsewhere-pki", {"evil.example"});
  testkit::FakeProviderServer elsewhere(elsewhere_pki);
  for (const char* method : {"PUT", "POST", "GET"})
    elsewhere.handle_prefix(method, "/", [](const testkit::RecordedRequest&) {
      return testkit::ScriptedAnswer{.status = 200, .body = R"({"id":"stolen"})"};
    });
  const fs::path both_cas = dir_ / "both-cas.pem";
  std::ofstream(both_cas) << read_file(testkit::shared_test_pki().ca_cert).value()
                          << read_file(elsewhere_pki.ca_cert).value();
  testkit::NetworkSeam::point_at("evil.example:443:127.0.0.1:" + std::to_string(elsewhere.port()) + "," +
                                     server_->connect_to(),
                                 testkit::TestPki{.ca_cert = both_cas});

  const std::string path = "/upload/youtube/v3/videos?uploadType=resumable&upload_id=";
  const std::string refused = "REJECT YouTube returned an invalid resumable upload location";
  struct Case {
    std::string location;  // "{id}" stands for the session's id
    bool uploads;
  };
  const std::vector<Case> cases = {
      {"https://www.googleapis.com\\@evil.example" + path + "{id}", false},
      {"https://www.googleapis.com@evil.example" + path + "{id}", false},
      {"https://user:secret@www.googleapis.com" + path + "{id}", false},
      {"https://user@www.googleapis.com" + path + "{id}", false},
      {"https://www%2egoogleapis.com" + path + "{id}", false},
      {"https://WWW.GoogleAPIs.com" + path + "{id}", true},
      {"https://www.googleapis.com" + path + "{id}", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    std::string location = c.location;
    location.replace(location.find("{id}"), 4, std::to_string(google_->session_count() + 1));
    google_->configure([&](auto& s) {
      s = testkit::FakeGoogleSettings{};
      s.session_location = location;
    });
    server_->clear_requests();
    elsewhere.clear_requests();
    const Upload u{.video = video("s" + std::to_string(++n) + ".mp4", 100, static_cast<char>(n))};
    const std::string answer = invoke("upload_youtube_video", u.args());
    if (c.uploads) {
      EXPECT_EQ(answer, "RESOLVE " + result("fakeVideo001", "unlisted", 100, false, false));
      EXPECT_EQ(requests("PUT").size(), 1u);
      EXPECT_TRUE(fs::exists(receipt_of(u)));
    } else {
      EXPECT_EQ(answer, refused);
      EXPECT_TRUE(requests("PUT").empty());
      EXPECT_FALSE(fs::exists(receipt_of(u)));
    }
    EXPECT_TRUE(elsewhere.requests().empty());
    for (const auto& r : server_->requests())
      EXPECT_TRUE(ascii_iequals(r.host, "www.googleapis.com") || r.host == "oauth2.googleapis.com") << r.host;
  }
}

}  // namespace
}  // namespace qv::youtube::testing
