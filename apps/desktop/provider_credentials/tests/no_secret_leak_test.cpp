// The credential commands through the command dispatcher, as the pages call them: replies and
// rejections are checked whole, and no secret may appear in any of them nor in any file under the
// application data directory.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "apps/desktop/bridge/dispatcher.h"
#include "apps/desktop/provider_credentials/commands.h"
#include "apps/desktop/provider_credentials/tests/temp_dir.h"
#include "platform/vault/memory_vault.h"
#include "platform/vault/tests/real_keyring.h"
#include "platform/vault/vault_secret_service.h"

namespace qv::credentials {
namespace {

using bridge::AnswerKind;

// One dispatcher answer: whether it was a reply or a rejection, and its text.
struct Answer {
  AnswerKind kind;
  std::string text;
};

// Every secret the commands are given in arguments or files, refused values included, so
// rejections may not echo them either.
const std::vector<std::string> kSecrets = {
    "key-with-16-chars",     "sk-test-0123456789abcdef", "rpa_0123456789ABCDEF", "rpa_from_the_env_file_42",
    "123456789012-abc.apps.googleusercontent.com", "GOCSPX-desktop-secret", "leaky secret inside",
    "typed-client-id-0001", "typed-secret-01"};

class ThroughTheDispatcher {
 public:
  // All command bodies start as unavailable; only the vault commands are swapped in, bound to the
  // given vault, and the app handle points at data_dir.
  ThroughTheDispatcher(vault::Vault& vault, std::filesystem::path data_dir)
      : bodies_(bridge::unavailable_bodies()), app_(bridge::AppHandle::with_data_dir(std::move(data_dir))) {
    bodies_.vault = make_vault_commands(vault);
  }

  Answer call(std::string name, json::Object args = {}) {
    // The promise is shared with the resolver's lambda, so it lives as long as the resolver does,
    // even past a timed-out wait.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answer = promise->get_future();
    bridge::Resolver resolver([promise](AnswerKind kind, std::string text) {
      promise->set_value(Answer{kind, std::move(text)});
    });
    bridge::handle_page_call(bodies_, bridge::PageCall{std::move(name), json::Value(std::move(args)), app_, resolver});
    if (answer.wait_for(std::chrono::seconds(300)) != std::future_status::ready) {  // a hang guard only
      // A timed-out call is not added to answers_.
      return Answer{AnswerKind::rejection, "no answer"};
    }
    Answer a = answer.get();
    // Every answered text is kept for expect_no_secret.
    answers_.push_back(a.text);
    return a;
  }
  std::string reply(std::string name, json::Object args = {}) {
    Answer a = call(std::move(name), std::move(args));
    // A rejection comes back with a "rejected: " prefix, so it can never equal an expected reply;
    // rejection() does the reverse.
    return a.kind == AnswerKind::reply ? a.text : "rejected: " + a.text;
  }
  std::string rejection(std::string name, json::Object args = {}) {
    Answer a = call(std::move(name), std::move(args));
    return a.kind == AnswerKind::rejection ? a.text : "answered: " + a.text;
  }
  const std::vector<std::string>& answers() const { return answers_; }

 private:
  bridge::CommandBodies bodies_;
  bridge::AppHandle app_;
  std::vector<std::string> answers_;
};

json::Object args(std::initializer_list<json::Member> members) { return json::Object(members); }

// Every page-visible text and every file under `data_dir` is free of the secrets.
void expect_no_secret(const std::vector<std::string>& answers, const std::filesystem::path& data_dir) {
  for (const auto& answer : answers) {
    for (const auto& secret : kSecrets) EXPECT_EQ(answer.find(secret), std::string::npos) << answer;
  }
  std::error_code ec;
  // The error_code form ends the walk on a missing directory or a read error instead of throwing.
  for (auto it = std::filesystem::recursive_directory_iterator(data_dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const auto& secret : kSecrets) EXPECT_EQ(bytes.find(secret), std::string::npos) << it->path();
  }
}

// Runs every credential command, its refusals included, with secrets in the arguments and files.
void run_every_command(ThroughTheDispatcher& page, const testing::TempDir& files) {
  // The order matters: each check reads the state the call before it left. The spaces around the
  // key do not stop it being accepted, and a stored key answers "null".
  EXPECT_EQ(page.reply("store_runware_api_key", args({{"apiKey", "  key-with-16-chars  "}})), "null");
  EXPECT_EQ(page.reply("check_runware_api_key"), R"({"configured":true})");
  // Refused with a fixed text that does not quote the key.
  EXPECT_EQ(page.rejection("store_runware_api_key", args({{"apiKey", "leaky secret inside"}})),
            "Runware API key is not valid");
  EXPECT_EQ(page.reply("delete_runware_api_key"), "null");
  EXPECT_EQ(page.reply("check_runware_api_key"), R"({"configured":false})");
  // Nothing is left to delete, so this second delete is rejected.
  EXPECT_EQ(page.rejection("delete_runware_api_key"), "Could not delete Runware API key from the credential vault");

  EXPECT_EQ(page.rejection("store_openai_api_key", args({{"apiKey", "leaky secret inside"}})),
            "OpenAI API key format is invalid");
  // Only the prefix is fixed; rfind at position 0 checks that the text starts with it and leaves
  // the decoder's detail free.
  EXPECT_EQ(page.rejection("store_openai_api_key", args({{"apiKey", 42}})).rfind("invalid args `apiKey` for command `store_openai_api_key`: ", 0), 0u);
  EXPECT_EQ(page.reply("store_openai_api_key", args({{"apiKey", "sk-test-0123456789abcdef"}})), "null");
  EXPECT_EQ(page.reply("check_openai_api_key"), R"({"configured":true})");
  EXPECT_EQ(page.reply("delete_openai_api_key"), "null");
  EXPECT_EQ(page.rejection("delete_openai_api_key"), "Could not delete the OpenAI API key from the credential vault");

  // RunPod's check answers under apiKeyConfigured, not configured.
  EXPECT_EQ(page.reply("check_runpod_api_key"), R"({"apiKeyConfigured":false})");
  EXPECT_EQ(page.reply("store_runpod_api_key", args({{"apiKey", "rpa_0123456789ABCDEF"}})), "null");
  EXPECT_EQ(page.reply("check_runpod_api_key"), R"({"apiKeyConfigured":true})");
  EXPECT_EQ(page.reply("delete_runpod_api_key"), "null");
  // Imports the single-quoted key from the runpod.env that SetUp wrote.
  EXPECT_EQ(page.reply("import_canonical_runpod_api_key"), "null");  // XDG_CONFIG_HOME set by the test
  EXPECT_EQ(page.reply("check_runpod_api_key"), R"({"apiKeyConfigured":true})");
  EXPECT_EQ(page.reply("delete_runpod_api_key"), "null");

  // A missing clientSecret is refused while the arguments are decoded, naming the key but not the
  // client id given.
  EXPECT_EQ(page.rejection("store_youtube_oauth_client", args({{"clientId", "typed-client-id-0001"}})),
            "invalid args `clientSecret` for command `store_youtube_oauth_client`: command store_youtube_oauth_client "
            "missing required key clientSecret");
  EXPECT_EQ(page.reply("store_youtube_oauth_client",
                       args({{"clientId", " typed-client-id-0001 "}, {"clientSecret", "typed-secret-01"}})),
            "null");
  EXPECT_EQ(page.reply("check_youtube_oauth_client"), R"({"configured":true})");
  // Both the id and the secret in this file are listed in kSecrets.
  const auto client_file = files.write("client.json", R"({"installed":{"client_id":"123456789012-abc.apps.googleusercontent.com","client_secret":"GOCSPX-desktop-secret"}})");
  EXPECT_EQ(page.reply("import_youtube_oauth_json", args({{"path", client_file.string()}})), "null");
  const auto web_file = files.write("web.json", R"({"web":{"client_id":"123456789012-abc.apps.googleusercontent.com","client_secret":"GOCSPX-desktop-secret"}})");
  EXPECT_EQ(page.rejection("import_youtube_oauth_json", args({{"path", web_file.string()}})),
            "Choose OAuth credentials created as a Desktop app");
  const auto short_secret = files.write("short.json", R"({"installed":{"client_id":"123456789012-abc.apps.googleusercontent.com","client_secret":"leaky secret inside"}})");
  // A refused secret read from a file is also kept out of the rejection text.
  EXPECT_EQ(page.rejection("import_youtube_oauth_json", args({{"path", short_secret.string()}})),
            "YouTube OAuth client secret is not valid");
  EXPECT_EQ(page.reply("delete_youtube_oauth_client"), "null");
  EXPECT_EQ(page.reply("check_youtube_oauth_client"), R"({"configured":false})");
}

class CredNoSecretLeaves : public ::testing::Test {
 protected:
  // XDG_CONFIG_HOME is pointed into files_ for the canonical RunPod import, with its old value
  // kept for TearDown.
  void SetUp() override {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    saved_config_ = saved ? std::optional<std::string>(saved) : std::nullopt;
    setenv("XDG_CONFIG_HOME", (files_.path() / "config").c_str(), 1);
    // Written with export and single quotes, so the import has to strip both.
    files_.write("config/quorvane/runpod.env", "export RUNPOD_API_KEY='rpa_from_the_env_file_42'\n");
  }
  void TearDown() override {
    if (saved_config_) {
      setenv("XDG_CONFIG_HOME", saved_config_->c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
  }
  // data_ is the app data directory scanned for secrets; files_ keeps the input files, which hold
  // secrets by design, outside it.
  testing::TempDir data_;
  testing::TempDir files_;
  std::optional<std::string> saved_config_;
};

TEST_F(CredNoSecretLeaves, InMemoryVault) {
  vault::MemoryVault v;
  ThroughTheDispatcher page(v, data_.path());
  run_every_command(page, files_);
  expect_no_secret(page.answers(), data_.path());
  // Every entry the commands stored was deleted again, leaving the vault empty.
  EXPECT_EQ(v.size(), 0u);
}

TEST_F(CredNoSecretLeaves, RealSecretService) {
  // The same run against a vault from make_secret_service_vault; the end-size check of the memory
  // case is not made here.
  auto v = vault::make_secret_service_vault(vault::testing::unique_test_service());
  QV_NEED_REAL_KEYRING(*v);
  ThroughTheDispatcher page(*v, data_.path());
  run_every_command(page, files_);
  expect_no_secret(page.answers(), data_.path());
}

}  // namespace
}  // namespace qv::credentials
