/*
 * Checks the bridge helpers and the answer rules of Responder without opening a window. It covers
 * how replies and rejections are wrapped, which URIs count as the application's origin, that the
 * bridge script comes back filled in, and that a call shared by copies or threads is answered only
 * once.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "platform/webview/webview.h"

namespace qv::webview {
namespace {

struct Answer {
  bool ok;
  std::string text;
};

// Collects every delivered answer. The mutex is needed because the racing test delivers from
// worker threads.
struct Recorder {
  std::mutex mutex;
  std::vector<Answer> answers;
  Responder::Deliver deliver() {
    return [this](bool ok, std::string text) {
      std::lock_guard lock(mutex);
      answers.push_back({ok, std::move(text)});
    };
  }
};

TEST(ReplyEnvelope, CarriesTheReplyAsIsAndTheRejectionAsAJsonString) {
  EXPECT_EQ(reply_envelope(true, R"({"a":[1,null]})"), R"({"ok":{"a":[1,null]}})");
  EXPECT_EQ(reply_envelope(true, "\"Quorvane native core ready\""), R"({"ok":"Quorvane native core ready"})");
  EXPECT_EQ(reply_envelope(false, "Command nope not found"), R"({"err":"Command nope not found"})");
  using namespace std::string_literals;
  EXPECT_EQ(reply_envelope(false, "a \"b\" \\ c\n\t\x01 é\0t"s),
            R"({"err":"a \"b\" \\ c\u000a\u0009\u0001 é\u0000t"})");
}

TEST(AppOrigin, MatchesOnlyTheApplicationsOwnSchemeAndHost) {
  EXPECT_EQ(app_origin("quorvane", "localhost"), "quorvane://localhost");
  struct Case {
    const char* uri;
    bool ours;
  };
  // Scheme and host match without regard to case. A longer host, a port, user info, another scheme
  // or host, a nested scheme and an empty URI are all refused.
  const Case cases[] = {
      {"quorvane://localhost", true},
      {"quorvane://localhost/", true},
      {"quorvane://localhost/index.html?x=1#top", true},
      {"QUORVANE://LocalHost/assets/a.js", true},
      {"quorvane://localhost.evil.example/", false},
      {"quorvane://localhost:8080/", false},
      {"quorvane://user@localhost/", false},
      {"quorvane://other/", false},
      {"http://localhost/", false},
      {"https://quorvane://localhost/", false},
      {"file:///home/creator/video.mp4", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_app_uri(c.uri, "quorvane", "localhost"), c.ours) << c.uri;
}

TEST(BridgeScript, NamesTheObjectHandlerAndTokenWithNoPlaceholderLeft) {
  const std::string script = bridge_script("__QUORVANE_BRIDGE__", "quorvane", "0123abcd");
  EXPECT_NE(script.find(R"(defineProperty(window, "__QUORVANE_BRIDGE__")"), std::string::npos);
  EXPECT_NE(script.find(R"(handlers["quorvane"])"), std::string::npos);
  EXPECT_NE(script.find(R"(var token = "0123abcd";)"), std::string::npos);
  EXPECT_EQ(script.find('@'), std::string::npos);
}

// The copy shares the call, so after the first resolve both its reject and the third resolve are
// dropped, and answered() reads true through either copy. The inner block closes so the
// destructors run before the count is checked.
TEST(Responder, TheFirstAnswerWinsAndCopiesShareIt) {
  Recorder recorder;
  {
    Responder responder("health", recorder.deliver());
    Responder copy = responder;
    EXPECT_FALSE(copy.answered());
    responder.resolve("\"first\"");
    copy.reject("second");
    responder.resolve("\"third\"");
    EXPECT_TRUE(copy.answered());
  }
  ASSERT_EQ(recorder.answers.size(), 1u);
  EXPECT_TRUE(recorder.answers[0].ok);
  EXPECT_EQ(recorder.answers[0].text, "\"first\"");
}

// Dropping the only copy unanswered delivers exactly one rejection, which names the command.
TEST(Responder, ACallDroppedUnansweredIsRejectedOnce) {
  Recorder recorder;
  { Responder responder("render_export", recorder.deliver()); }
  ASSERT_EQ(recorder.answers.size(), 1u);
  EXPECT_FALSE(recorder.answers[0].ok);
  EXPECT_EQ(recorder.answers[0].text, "Command render_export was not answered");
}

// Eight threads each hold a copy captured by value and race to resolve or reject. Repeating this
// 50 rounds makes a double delivery likely to show up in the count.
TEST(Responder, RacingThreadsDeliverExactlyOneAnswer) {
  for (int round = 0; round < 50; ++round) {
    Recorder recorder;
    {
      Responder responder("x", recorder.deliver());
      std::vector<std::thread> threads;
      for (int i = 0; i < 8; ++i) {
        threads.emplace_back([responder, i] {
          if (i % 2 == 0) {
            responder.resolve(std::to_string(i));
          } else {
            responder.reject(std::to_string(i));
          }
        });
      }
      for (auto& t : threads) t.join();
    }
    ASSERT_EQ(recorder.answers.size(), 1u);
  }
}

}  // namespace
}  // namespace qv::webview
