// Response identifiers and the two checkpoint files: read, match, write once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "apps/desktop/json/json.h"
#include "apps/desktop/story_director/story_checkpoints.h"
#include "apps/desktop/story_director/tests/story_test_support.h"

namespace qv::story {
namespace {

namespace fs = std::filesystem;
using testing::read_text;

// Each test gets its own folder, named by process id and test name, and wiped both before and
// after. This keeps parallel runs and earlier failures from leaving files a test would see.
class StoryCheckpoints : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qv-story-cp-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Writes raw bytes, creating any missing parent folders. Tests use it to stage checkpoint
  // contents or a rival file.
  void put(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // Returns the sorted names of the folder's direct entries. Tests use it to prove that no
  // temporary file remained.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path dir_;
  // 64 characters, the same length as the hex SHA-256 fingerprints used in checkpoint file names.
  const std::string fp_ = std::string(64, 'a');
};

// Accepted ids start with lowercase "resp_" followed by letters, digits, hyphens or underscores,
// up to 200 characters in all; "resp_" alone also passes. A capitalised prefix, a dot, a space or
// a 201st character makes the id invalid. A non-string id, no id or a non-object response is
// reported as missing instead.
TEST(StoryResponseId, AcceptedAndRefusedIdentifiers) {
  const std::string id200 = "resp_" + std::string(195, 'x');
  for (const std::string& ok : {std::string("resp_"), std::string("resp_A-z_9"), id200}) {
    auto id = check_response_id(json::Object{{"id", ok}});
    ASSERT_TRUE(id.has_value()) << ok;
    EXPECT_EQ(*id, ok);
  }
  for (const std::string& bad : {std::string("resp"), std::string("Resp_1"), std::string("resp_1.2"),
                                 std::string("resp_ 1"), id200 + "x"}) {
    auto id = check_response_id(json::Object{{"id", bad}});
    ASSERT_FALSE(id.has_value()) << bad;
    EXPECT_EQ(id.error().text(), "OpenAI story response reported an invalid response ID");
  }
  for (const json::Value& missing : {json::Value(json::Object{{"id", 7}}), json::Value(json::Object{}),
                                     json::Value("resp_1")}) {
    EXPECT_EQ(check_response_id(missing).error().text(), "OpenAI story response did not report a response ID");
  }
}

TEST_F(StoryCheckpoints, PendingCheckpointRoundTripsCompactInFieldOrder) {
  const fs::path path = dir_ / "nested" / (fp_ + ".json");  // the folder does not exist yet
  ASSERT_TRUE(write_response_checkpoint(path, {fp_, "resp_abc", "2026-12-17T05:00:00+00:00"}));
  // The comparison is byte for byte: compact output with no spaces, and the fields in fingerprint,
  // responseId, createdAt order rather than sorted.
  EXPECT_EQ(read_text(path), "{\"fingerprint\":\"" + fp_ + "\",\"responseId\":\"resp_abc\",\"createdAt\":\"2026-12-17T05:00:00+00:00\"}");
  // The outer result carries errors; the inner optional is empty when no checkpoint file exists.
  auto matched = match_response_checkpoint(path, fp_);
  ASSERT_TRUE(matched.has_value()) << matched.error().text();
  ASSERT_TRUE(matched->has_value());
  EXPECT_EQ((*matched)->response_id, "resp_abc");
  EXPECT_EQ(fs::directory_iterator(path.parent_path())->path().filename(), fp_ + ".json");  // no temporary left
}

TEST_F(StoryCheckpoints, MatchingRefusesWhatIsNotThisRequestsCheckpoint) {
  const fs::path path = dir_ / (fp_ + ".json");
  EXPECT_FALSE(match_response_checkpoint(path, fp_)->has_value());  // absent: none
  struct Case {
    std::string bytes;
    std::string error;
  };
  const std::string good_tail = R"(","responseId":"resp_1","createdAt":"not a time"})";
  // Empty text, non-JSON text and an unknown extra key all collapse into one outer "invalid"
  // error. A different fingerprint and a malformed id keep their own messages.
  const std::vector<Case> cases = {
      {"", ""},
      {"not json", ""},
      {R"({"fingerprint":")" + fp_ + R"(","responseId":"resp_1","createdAt":"x","extra":1})", ""},
      {R"({"fingerprint":")" + std::string(64, 'b') + good_tail, "Story response checkpoint did not match this request"},
      {R"({"fingerprint":")" + fp_ + R"(","responseId":"resp_1.2","createdAt":"x"})",
       "OpenAI story response reported an invalid response ID"},
  };
  for (const Case& c : cases) {
    put(path, c.bytes);
    auto matched = match_response_checkpoint(path, fp_);
    ASSERT_FALSE(matched.has_value()) << c.bytes;
    if (c.error.empty()) {
      EXPECT_EQ(matched.error().outermost(), "Story response checkpoint was invalid") << c.bytes;
    } else {
      EXPECT_EQ(matched.error().text(), c.error);
    }
  }
  put(path, R"({"fingerprint":")" + fp_ + good_tail);  // a createdAt that is no time is carried along
  EXPECT_TRUE(match_response_checkpoint(path, fp_)->has_value());
  // A folder at the path is a read failure, not an absent checkpoint.
  fs::remove(path);
  fs::create_directories(path);
  EXPECT_EQ(read_story_checkpoint(path).error().outermost(), "Could not read story response checkpoint");
}

TEST_F(StoryCheckpoints, CompletedResponseIsStoredKeySortedAndNeverReplaced) {
  const fs::path path = dir_ / (fp_ + ".completed.json");
  // The stored copy is canonical, as the expected text shows: keys sorted at every depth, no
  // spaces, the non-ASCII letter kept as is and the control character escaped.
  auto response = json::read_from_json_text<json::Value>(R"({"status":"completed","id":"resp_1","b":{"z":1,"a":"/é\u0001"}})");
  ASSERT_TRUE(response);
  ASSERT_TRUE(write_completed_response(path, *response));
  const std::string first = R"({"b":{"a":"/é\u0001","z":1},"id":"resp_1","status":"completed"})";
  EXPECT_EQ(read_text(path), first);
  // A second write onto an existing completed file reports success but keeps the first bytes, so
  // the first completed answer stays final.
  ASSERT_TRUE(write_completed_response(path, json::Object{{"status", "other"}}));
  EXPECT_EQ(read_text(path), first);
  EXPECT_EQ(names(), std::vector<std::string>{fp_ + ".completed.json"});
}

TEST_F(StoryCheckpoints, PublishKeepsTheFileAnotherWriterPublishedFirst) {
  // The race the existence check cannot see: both writers staged a temporary, the other renamed first.
  const fs::path path = dir_ / (fp_ + ".json");
  put(path, "first");
  const fs::path temp = dir_ / ".story-checkpoint-0f1e2d3c-0000-4000-8000-000000000000.tmp";
  put(temp, "second");
  // Publishing onto a file that already exists succeeds, discards the temporary and keeps the
  // earlier content.
  ASSERT_TRUE(publish_checkpoint_file(temp, path));
  EXPECT_EQ(read_text(path), "first");
  EXPECT_EQ(names(), std::vector<std::string>{fp_ + ".json"});

  // Without a rival the temporary becomes the file.
  fs::remove(path);
  put(temp, "second");
  ASSERT_TRUE(publish_checkpoint_file(temp, path));
  EXPECT_EQ(read_text(path), "second");
  EXPECT_EQ(names(), std::vector<std::string>{fp_ + ".json"});
}

TEST_F(StoryCheckpoints, AFailedWriteLeavesNoTemporary) {
  // The final name's folder is a file: staging fails and nothing is left behind.
  put(dir_ / "blocked", "x");
  auto written = write_response_checkpoint(dir_ / "blocked" / (fp_ + ".json"), {fp_, "resp_1", "t"});
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().outermost(), "Could not create story checkpoint storage");
  EXPECT_EQ(names(), std::vector<std::string>{"blocked"});
  // A bare relative name has an empty parent path, so it is refused before any file work starts.
  EXPECT_EQ(write_response_checkpoint("relative.json", {fp_, "resp_1", "t"}).error().text(),
            "Story checkpoint path had no parent");
}

}  // namespace
}  // namespace qv::story
