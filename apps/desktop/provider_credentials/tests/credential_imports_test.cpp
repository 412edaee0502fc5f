/*
 * Checks the credential imports and the Google client parser: the env-file lookup and the parser
 * as tables, the YouTube client import from a file into a MemoryVault, and the RunPod import from
 * the canonical file and where that file is looked for. MemoryVault lets a check seed and read
 * entries with set_raw and raw, make one operation fail with fail, and see the recorded calls, to
 * which set_raw adds nothing. Each refusal is checked to leave the vault as it was.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "apps/desktop/provider_credentials/credential_imports.h"
#include "apps/desktop/provider_credentials/google_oauth_client_file.h"
#include "apps/desktop/provider_credentials/tests/temp_dir.h"
#include "platform/vault/memory_vault.h"

namespace qv::credentials {
namespace {

using testing::TempDir;
using vault::MemoryVault;
using Op = MemoryVault::Op;

// A Desktop-app file with extra keys beside the id and secret, all of which the parser must skip.
constexpr const char* kDesktopClient = R"({
  "installed": {
    "client_id": "123456789012-abc.apps.googleusercontent.com",
    "project_id": "quorvane-test",
    "auth_uri": "https://accounts.google.com/o/oauth2/auth",
    "client_secret": "GOCSPX-desktop-secret",
    "redirect_uris": ["http://localhost"]
  }
})";
// Only a `web` section, so the text parses but has no installed client.
constexpr const char* kWebClient = R"({"web": {"client_id": "123456789012-web.apps.googleusercontent.com",
  "client_secret": "GOCSPX-web-secret"}})";

// ---- find_env_file_value ----

TEST(CredFindEnvFileValue, Table) {
  struct Case {
    std::string text;
    std::optional<std::string> value;
  };
  // Matching is exact and case-sensitive, with an optional "export " prefix whose separator must
  // be a space, and spaces allowed around =. Quote characters of either kind are stripped from
  // both ends, paired or not, so "'abc'"" reads abc, while quotes inside and a trailing # comment
  // stay. An empty value, quoted or not, moves on to the next line, and the first non-empty value
  // wins.
  const std::vector<Case> cases = {
      {"RUNPOD_API_KEY=abc", "abc"},
      {"export RUNPOD_API_KEY=abc", "abc"},
      {"RUNPOD_API_KEY = abc", "abc"},
      {"RUNPOD_API_KEY=\"abc\"", "abc"},
      {"RUNPOD_API_KEY='abc'", "abc"},
      {"RUNPOD_API_KEY=\"abc", "abc"},
      {"RUNPOD_API_KEY=\"'abc'\"\"", "abc"},
      {"RUNPOD_API_KEY=a\"b'c", "a\"b'c"},  // quotes inside stay
      {"RUNPOD_API_KEY=a=b", "a=b"},
      {"RUNPOD_API_KEY=\" abc \"", " abc "},  // nothing is trimmed after the quotes go
      {"runpod_api_key=abc", std::nullopt},
      {"RUNPOD_API_KEY:abc", std::nullopt},
      {"#RUNPOD_API_KEY=abc", std::nullopt},
      {"export\tRUNPOD_API_KEY=abc", std::nullopt},
      {"RUNPOD_API_KEY=\nRUNPOD_API_KEY=second", "second"},
      {"RUNPOD_API_KEY=\"\"\nRUNPOD_API_KEY=second", "second"},
      {"RUNPOD_API_KEY=first\nRUNPOD_API_KEY=second", "first"},
      {"OTHER=1\r\nRUNPOD_API_KEY=abc\r\nMORE=2\r\n", "abc"},
      {"RUNPOD_API_KEY=abc # key", "abc # key"},
      {"  \t RUNPOD_API_KEY=abc  \n", "abc"},
      {"RUNPOD_API_KEY_2=abc\nXRUNPOD_API_KEY=abc", std::nullopt},
      {"RUNPOD_API_KEY=ab\rc\n", "ab\rc"},  // a carriage return inside a line stays
      {"", std::nullopt},
      {"\n\n", std::nullopt},
      {"RUNPOD_API_KEY", std::nullopt},
  };
  for (const auto& c : cases) {
    // The brackets in the message make leading and trailing white space of a failing case visible.
    EXPECT_EQ(find_env_file_value(c.text, "RUNPOD_API_KEY"), c.value) << "[" << c.text << "]";
  }
}

// ---- parse_google_oauth_client_file ----

TEST(CredGoogleOAuthClientFile, Table) {
  const std::string not_json = "Google OAuth file is not valid JSON";
  const std::string not_desktop = "Choose OAuth credentials created as a Desktop app";
  struct Case {
    std::string text;
    std::string error;  // empty: reads id "ididididid12", secret "secret12"
  };
  const std::vector<Case> cases = {
      {R"({"installed":{"client_id":"ididididid12","client_secret":"secret12"}})", ""},
      {R"( {"other":[1,{"x":null}],"installed":{"x":1,"client_secret":"secret12","client_id":"ididididid12"}} )", ""},
      {R"([{"client_id":"ididididid12","client_secret":"secret12"}])", ""},
      {R"({"installed":["ididididid12","secret12"]})", ""},
      {"{\"installed\":{\"client_id\":\"ididididid\\u0031\\u0032\",\"client_secret\":\"secret12\"}}\n", ""},
      {kWebClient, not_desktop},
      {R"({})", not_desktop},
      {R"({"installed":null})", not_desktop},
      {R"([null])", not_desktop},
      {R"({"installed":{"client_id":"ididididid12"}})", not_json},
      {R"({"installed":{"client_id":12,"client_secret":"secret12"}})", not_json},
      {R"({"installed":{"client_id":"a","client_id":"b","client_secret":"secret12"}})", not_json},
      {R"({"installed":null,"installed":null})", not_json},
      {R"({"installed":"text"})", not_json},
      {R"({"installed":["ididididid12"]})", not_json},
      {R"({"installed":["ididididid12","secret12","extra"]})", not_json},
      {R"([])", not_json},
      {R"({"installed":{"client_id":"ididididid12","client_secret":"secret12"}} x)", not_json},
      {R"({"installed":{"client_id":"ididididid12","client_secret":"secret12"},})", not_json},
      {"", not_json},
      {"null", not_json},
      {"\"installed\"", not_json},
      {std::string(200, '[') + std::string(200, ']'), not_json},
  };
  for (const auto& c : cases) {
    auto parsed = parse_google_oauth_client_file(c.text);
    if (c.error.empty()) {
      // ASSERT ends the case before parsed-> is read on a failed parse.
      ASSERT_TRUE(parsed) << c.text << " -> " << parsed.error().text();
      EXPECT_EQ(parsed->client_id, "ididididid12");
      EXPECT_EQ(parsed->client_secret, "secret12");
    } else {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error().text(), c.error) << c.text;
    }
  }
}

// ---- import_youtube_oauth_json ----

class CredImportYouTubeClient : public ::testing::Test {
 protected:
  // A tokens entry seeded outside the call log lets each check see whether an import removed it or
  // left it.
  void SetUp() override { v_.set_raw("provider:youtube:tokens", "saved"); }
  std::string import(const std::filesystem::path& path) {
    auto result = import_youtube_oauth_json(v_, path);
    return result ? std::string() : result.error().text();
  }
  // Since set_raw is not logged, an empty call list means the import made no vault operation at
  // all.
  void expect_untouched() {
    EXPECT_TRUE(v_.calls().empty());
    EXPECT_EQ(v_.raw("provider:youtube:tokens"), "saved");
  }
  TempDir dir_;
  MemoryVault v_;
};

TEST_F(CredImportYouTubeClient, ADesktopClientFileIsStoredAndTheAuthorisationRemoved) {
  // The upper-case .JSON ending and the dotted name pass the name check.
  EXPECT_EQ(import(dir_.write("client_secret_1234.apps.googleusercontent.com.JSON", kDesktopClient)), "");
  EXPECT_EQ(v_.raw("provider:youtube:client-id"), "123456789012-abc.apps.googleusercontent.com");
  EXPECT_EQ(v_.raw("provider:youtube:client-secret"), "GOCSPX-desktop-secret");
  // A successful import drops the seeded tokens entry.
  EXPECT_FALSE(v_.raw("provider:youtube:tokens"));
}

TEST_F(CredImportYouTubeClient, RefusedFilesLeaveTheVaultAlone) {
  const auto valid = dir_.write("client.json", kDesktopClient);
  // A directory, a symlink to the valid file and a FIFO, each with a .json name, all to be refused
  // as not regular.
  std::filesystem::create_directories(dir_.path() / "folder.json");
  std::filesystem::create_symlink(valid, dir_.path() / "link.json");
  const auto fifo = dir_.path() / "pipe.json";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  const std::string regular = "Google OAuth file must be a regular JSON file under 1 MB";
  const std::string wrong_name = "Choose the client JSON downloaded from Google Cloud";
  struct Case {
    std::filesystem::path path;
    std::string error;
  };
  // The 1 MB bound is 1048576 bytes and inclusive: one more byte is refused as too large, while
  // exactly that many spaces pass and then fail as JSON. The name must end in ".json" after a
  // non-empty stem, and a NUL inside the path fails when the file is inspected.
  const std::vector<Case> cases = {
      {dir_.path() / "missing.json", "Could not inspect Google OAuth file: No such file or directory (os error 2)"},
      {std::filesystem::path(valid.string() + std::string("\0.txt", 5)),
       "Could not inspect Google OAuth file: Invalid argument (os error 22)"},
      {dir_.path() / "folder.json", regular},
      {dir_.path() / "link.json", regular},
      {fifo, regular},
      {dir_.write("big.json", std::string(1048577, ' ')), regular},
      {dir_.write("client.txt", kDesktopClient), wrong_name},
      {dir_.write("client", kDesktopClient), wrong_name},
      {dir_.write(".json", kDesktopClient), wrong_name},
      {dir_.write("client.jsonx", kDesktopClient), wrong_name},
      {dir_.write("client.json.", kDesktopClient), wrong_name},
      {dir_.write("empty.json", ""), "Google OAuth file is not valid JSON"},
      {dir_.write("exact.json", std::string(1048576, ' ')), "Google OAuth file is not valid JSON"},
      {dir_.write("utf16.json", std::string("\xFF\xFE{\0}\0", 6)),
       "Could not read Google OAuth file: stream did not contain valid UTF-8"},
      {dir_.write("web.json", kWebClient), "Choose OAuth credentials created as a Desktop app"},
      {dir_.write("nosecret.json", R"({"installed":{"client_id":"123456789012-abc"}})"),
       "Google OAuth file is not valid JSON"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(import(c.path), c.error) << c.path;
    // Checked after every case, so no refusal may touch the vault.
    expect_untouched();
  }
}

TEST_F(CredImportYouTubeClient, UnreadableFileNamesTheCause) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode";
  const auto file = dir_.write("locked.json", kDesktopClient);
  // Mode 0 leaves the file visible but unreadable, so the failure comes at the read with errno 13.
  ASSERT_EQ(chmod(file.c_str(), 0), 0);
  EXPECT_EQ(import(file), "Could not read Google OAuth file: Permission denied (os error 13)");
  expect_untouched();
}

TEST_F(CredImportYouTubeClient, ClientValuesGoThroughTheSaveChecks) {
  // "7chars!" has seven characters and fails the client secret check before the vault is touched.
  EXPECT_EQ(import(dir_.write("short.json", R"({"installed":{"client_id":"123456789012-abc","client_secret":"7chars!"}})")),
            "YouTube OAuth client secret is not valid");
  expect_untouched();
  // From here, storing the client secret fails with a platform error; afterwards the client id is
  // absent and the tokens entry kept.
  v_.fail(Op::store, "provider:youtube:client-secret", vault::platform_failure("x"));
  EXPECT_EQ(import(dir_.write("client.json", kDesktopClient)),
            "Could not store YouTube OAuth client secret in the credential vault");
  EXPECT_FALSE(v_.raw("provider:youtube:client-id"));
  EXPECT_EQ(v_.raw("provider:youtube:tokens"), "saved");
}

// ---- import_canonical_runpod_api_key ----

TEST(CredImportCanonicalRunpodKey, ReadsTheFirstValueAndStoresItTrimmed) {
  TempDir dir;
  MemoryVault v;
  // A comment line, an export with double quotes, a CRLF ending and a later second value: only the
  // first value, unquoted, is stored.
  const auto file = dir.write("runpod.env", "# RunPod\nexport RUNPOD_API_KEY=\"rpa_0123456789ABCDEF\"\r\nRUNPOD_API_KEY=later\n");
  ASSERT_TRUE(import_canonical_runpod_api_key(v, file));
  EXPECT_EQ(v.raw("provider:runpod:api-key"), "rpa_0123456789ABCDEF");
}

TEST(CredImportCanonicalRunpodKey, FailuresInOrder) {
  TempDir dir;
  MemoryVault v;
  // A key stored beforehand that each failing case must leave in place.
  v.set_raw("provider:runpod:api-key", "kept-key-0123456789");
  const std::string unreadable = "Could not read the canonical Runpod credential file";
  std::filesystem::create_directories(dir.path() / "folder.env");
  struct Case {
    std::filesystem::path path;
    std::string error;
  };
  // A missing directory, a directory, invalid UTF-8 and an oversize file share one message. A
  // lower-case key name is not found; "abc # key" keeps its comment and fails the key check, as
  // does a 15-character key under the minimum of 16.
  const std::vector<Case> cases = {
      {dir.path() / "missing" / "runpod.env", unreadable},
      {dir.path() / "folder.env", unreadable},
      {dir.write("bad-utf8.env", "RUNPOD_API_KEY=\xFF\xFE"), unreadable},
      {dir.write("huge.env", "RUNPOD_API_KEY=rpa_0123456789ABCDEF\n" + std::string(70000, '#')), unreadable},
      {dir.write("none.env", "OTHER=1\nrunpod_api_key=rpa_0123456789ABCDEF\n"),
       "RUNPOD_API_KEY was not found in the canonical credential file"},
      {dir.write("comment.env", "RUNPOD_API_KEY=abc # key\n"), "Runpod API key is not valid"},
      {dir.write("short.env", "RUNPOD_API_KEY=0123456789abcde\n"), "Runpod API key is not valid"},
  };
  for (const auto& c : cases) {
    auto result = import_canonical_runpod_api_key(v, c.path);
    ASSERT_FALSE(result) << c.path;
    EXPECT_EQ(result.error().text(), c.error) << c.path;
    EXPECT_EQ(v.raw("provider:runpod:api-key"), "kept-key-0123456789");
  }
  // None of the failures above reached the vault.
  EXPECT_TRUE(v.calls().empty());
  v.fail(Op::store, "provider:runpod:api-key", vault::platform_failure("x"));
  // With the store made to fail, an otherwise valid file gives the vault message.
  EXPECT_EQ(import_canonical_runpod_api_key(v, dir.write("ok.env", "RUNPOD_API_KEY=rpa_0123456789ABCDEF")).error().text(),
            "Could not store Runpod API key in the credential vault");
}

TEST(CredImportCanonicalRunpodKey, PathFollowsXdgConfigHome) {
  const char* saved_config = std::getenv("XDG_CONFIG_HOME");
  const char* saved_home = std::getenv("HOME");
  // Copied at once, since a later setenv may change the text the getenv pointer shows.
  const std::string keep_config = saved_config ? saved_config : "";
  const std::string keep_home = saved_home ? saved_home : "";

  setenv("XDG_CONFIG_HOME", "/tmp/qv-config", 1);
  EXPECT_EQ(canonical_runpod_credential_path(), std::filesystem::path("/tmp/qv-config/quorvane/runpod.env"));
  // A relative XDG_CONFIG_HOME is passed over for HOME/.config, the same path as when it is unset.
  setenv("XDG_CONFIG_HOME", "relative/config", 1);  // not absolute: ignored
  setenv("HOME", "/home/creator", 1);
  EXPECT_EQ(canonical_runpod_credential_path(), std::filesystem::path("/home/creator/.config/quorvane/runpod.env"));
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(canonical_runpod_credential_path(), std::filesystem::path("/home/creator/.config/quorvane/runpod.env"));

  // With no file at the fixed place, the stored key stays.
  TempDir dir;
  // Called without a path, the import reads quorvane/runpod.env under XDG_CONFIG_HOME, now inside
  // the temp dir.
  setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  MemoryVault v;
  v.set_raw("provider:runpod:api-key", "kept-key-0123456789");
  EXPECT_EQ(import_canonical_runpod_api_key(v).error().text(), "Could not read the canonical Runpod credential file");
  dir.write("quorvane/runpod.env", "RUNPOD_API_KEY=rpa_0123456789ABCDEF\n");
  EXPECT_TRUE(import_canonical_runpod_api_key(v));
  EXPECT_EQ(v.raw("provider:runpod:api-key"), "rpa_0123456789ABCDEF");

  // Restored whatever the checks gave, since EXPECT failures do not end the test.
  if (saved_config) setenv("XDG_CONFIG_HOME", keep_config.c_str(), 1); else unsetenv("XDG_CONFIG_HOME");
  if (saved_home) setenv("HOME", keep_home.c_str(), 1); else unsetenv("HOME");
}

}  // namespace
}  // namespace qv::credentials
