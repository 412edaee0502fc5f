#include <gtest/gtest.h>

#include "apps/desktop/records/google_oauth.h"
#include "apps/desktop/records/openai_image.h"
#include "apps/desktop/records/tests/test_util.h"
#include "apps/desktop/records/youtube.h"

namespace qv {
namespace {

using testing_records::read_error;
using testing_records::read_ok;

// One row of a failure table: the JSON text to read and the exact text read_error must return for
// it.
struct Case {
  std::string input;
  std::string expected;
};

TEST(OpenAIImageResponse, ReadsAnyNumberOfImages) {
  EXPECT_TRUE(read_openai_image_response_body(R"({"created":1,"data":[]})").value().data.empty());
  // The second image is in array form, a one-element list for the single b64_json field, while
  // revised_prompt and usage are dropped.
  auto two = read_openai_image_response_body(
      R"({"data":[{"b64_json":"iVBO","revised_prompt":"p"},["QUJD"]],"usage":{"total_tokens":5}})");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->data, (std::vector<OpenAIImageData>{{"iVBO"}, {"QUJD"}}));

  // A missing field is reported at the object's closing brace: in the first row the prefix
  // {"data":[ is 9 characters and the image object 19 more, so the brace sits at column 28. The
  // last row shows that the array form of the whole response needs exactly its one element.
  const std::vector<Case> cases = {
      {R"({"data":[{"url":"https://x"}]})", "missing field `b64_json` at line 1 column 28"},
      {R"({"data":{"b64_json":"x"}})", "invalid type: map, expected a sequence at line 1 column 8"},
      {R"({"created":1})", "missing field `data` at line 1 column 13"},
      {"[]", "invalid length 0, expected struct OpenAIImageResponse with 1 element at line 1 column 2"},
  };
  // Streaming the input after the check names the failing row when texts differ.
  for (const Case& c : cases)
    EXPECT_EQ(read_error<OpenAIImageResponse>(c.input), c.expected) << c.input;
}

TEST(GoogleOAuthClientFile, InstalledClientOrNone) {
  // Only client_id and client_secret are kept from the installed block; project_id, auth_uri and
  // redirect_uris are skipped.
  auto file = read_google_oauth_client_file_text(
      R"({"installed":{"client_id":"id.apps","project_id":"p","auth_uri":"https://a",)"
      R"("client_secret":"s3","redirect_uris":["http://localhost"]}})");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->installed, (GoogleInstalledClient{"id.apps", "s3"}));
  // A file with only a web block, or with installed set to null, reads successfully with no
  // installed client rather than failing.
  EXPECT_EQ(read_ok<GoogleOAuthClientFile>(R"({"web":{"client_id":"x","client_secret":"y"}})")
                .installed,
            std::nullopt);
  EXPECT_EQ(read_ok<GoogleOAuthClientFile>(R"({"installed":null})").installed, std::nullopt);

  // A repeated key fails even when both values are null, at the second key's closing quote:
  // {"installed":null, takes 18 characters and the second "installed" 11 more, giving column 29.
  const std::vector<Case> cases = {
      {R"({"installed":null,"installed":null})", "duplicate field `installed` at line 1 column 29"},
      {R"({"installed":{"client_id":"a"}})", "missing field `client_secret` at line 1 column 30"},
      {"[]", "invalid length 0, expected struct GoogleOAuthClientFile with 1 element at line 1 column 2"},
      {R"({"installed":"x"})",
       "invalid type: string \"x\", expected struct GoogleInstalledClient at line 1 column 16"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(read_error<GoogleOAuthClientFile>(c.input), c.expected) << c.input;
}

TEST(TokenRecord, StoredFormRoundTrips) {
  // The record mixes a quote, a backslash, a tab, a control byte and a non-ASCII letter with a
  // negative expiry, to exercise the writer's escaping.
  const TokenRecord record{"ya29.\"a\\b\"", "1//r\tn", -5, "UC123", "Kites \u00e9 \x01 channel"};
  const std::string text = write_token_record(record);
  EXPECT_EQ(text,
            "{\"access_token\":\"ya29.\\\"a\\\\b\\\"\",\"refresh_token\":\"1//r\\tn\","
            "\"expires_at\":-5,\"channel_id\":\"UC123\",\"channel_title\":\"Kites \u00e9 \\u0001 "
            "channel\"}");
  // Reading the written text back must give an equal record, so writer and reader agree on the
  // format.
  EXPECT_EQ(read_token_record_text(text).value(), record);

  // Keys in any order, and other keys, read alike.
  EXPECT_EQ(read_ok<TokenRecord>(R"({"channel_title":"t","expires_at":9,"scope":"s","channel_id":"c",)"
                                 R"("refresh_token":"r","access_token":"a"})"),
            (TokenRecord{"a", "r", 9, "c", "t"}));

  // 9223372036854775808 is 2^63, one past the largest i64, so it is a value error rather than a
  // type error; the last row gives four of the five elements in array form.
  const std::vector<Case> cases = {
      {"{}", "missing field `access_token` at line 1 column 2"},
      {R"({"access_token":"a","refresh_token":"r","expires_at":1,"channel_id":"c"})",
       "missing field `channel_title` at line 1 column 72"},
      {R"({"expires_at":"1"})", "invalid type: string \"1\", expected i64 at line 1 column 17"},
      {R"({"expires_at":1.5})", "invalid type: floating point `1.5`, expected i64 at line 1 column 17"},
      {R"({"expires_at":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 33"},
      {R"(["a","r",1,"c"])", "invalid length 4, expected struct TokenRecord with 5 elements at line 1 column 15"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_error<TokenRecord>(c.input), c.expected) << c.input;
}

TEST(TokenResponse, GoogleAnswers) {
  // Only access_token, expires_in and refresh_token are kept; token_type, scope and even a nested
  // id_token object are skipped.
  EXPECT_EQ(read_token_response_body(
                R"({"token_type":"Bearer","access_token":"a","scope":"s","expires_in":3599,)"
                R"("refresh_token":"r","id_token":{"x":[1]}})")
                .value(),
            (TokenResponse{"a", 3599, "r"}));
  // A negative lifetime is accepted as is, and an absent refresh_token reads as nullopt.
  EXPECT_EQ(read_ok<TokenResponse>(R"({"expires_in":-5,"access_token":"a"})"),
            (TokenResponse{"a", -5, std::nullopt}));

  // A duplicate is caught even when the first value was null. A syntax error inside a skipped key
  // such as scope still fails, because skipped values are parsed too. Text after the first
  // complete value fails as trailing characters.
  const std::vector<Case> cases = {
      {R"({"expires_in":1})", "missing field `access_token` at line 1 column 16"},
      {R"({"access_token":"a"})", "missing field `expires_in` at line 1 column 20"},
      {R"({"expires_in":3599.0})", "invalid type: floating point `3599.0`, expected i64 at line 1 column 20"},
      {R"({"expires_in":"3599"})", "invalid type: string \"3599\", expected i64 at line 1 column 20"},
      {R"({"access_token":"a","access_token":"a"})", "duplicate field `access_token` at line 1 column 34"},
      {R"({"refresh_token":null,"refresh_token":"r"})",
       "duplicate field `refresh_token` at line 1 column 37"},
      {R"({"access_token":"a","expires_in":1}{"access_token":"b"})",
       "trailing characters at line 1 column 36"},
      {R"({"scope":[1 2],"access_token":"a","expires_in":1})", "expected `,` or `]` at line 1 column 13"},
      {R"(["a",1])", "invalid length 2, expected struct TokenResponse with 3 elements at line 1 column 7"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_error<TokenResponse>(c.input), c.expected) << c.input;
  // Below the signed range the number is a float, hence a wrong type.
  EXPECT_TRUE(read_error<TokenResponse>(R"({"expires_in":-9223372036854775809})")
                  .starts_with("invalid type: floating point `"));
  // INT64_MIN itself still fits and is read as an integer, the boundary just above the float case
  // before it.
  EXPECT_EQ(read_ok<TokenResponse>(R"({"access_token":"a","expires_in":-9223372036854775808})")
                .expires_in,
            INT64_MIN);
}

TEST(ChannelsResponse, ChannelItemsAndSnippets) {
  // Items mix forms: the first is an object with extra kind and description keys, and the second
  // is the array form ["UC2",["Second"]] whose nested array is the one-field snippet.
  auto channels = read_channels_response_body(
      R"({"kind":"youtube#channelListResponse","etag":"e","pageInfo":{"totalResults":1},)"
      R"("items":[{"kind":"youtube#channel","id":"UC1","snippet":{"title":"Kites","description":"d"}},)"
      R"(["UC2",["Second"]]]})");
  // On failure the reader's error text is printed to explain the assertion.
  ASSERT_TRUE(channels) << channels.error().text();
  EXPECT_EQ(channels->items, (std::vector<ChannelItem>{{"UC1", {"Kites"}}, {"UC2", {"Second"}}}));
  // An empty items list is valid; only an absent or null items fails, as the table shows.
  EXPECT_TRUE(read_ok<ChannelsResponse>(R"({"items":[]})").items.empty());

  // Failures inside an item are reported within the item, for example a missing snippet at the
  // item's closing brace, column 22.
  const std::vector<Case> cases = {
      {R"({"kind":"k","etag":"e"})", "missing field `items` at line 1 column 23"},
      {R"({"items":null})", "invalid type: null, expected a sequence at line 1 column 13"},
      {R"({"items":[{"id":"UC1"}]})", "missing field `snippet` at line 1 column 22"},
      {R"({"items":[{"id":"UC1","snippet":{"description":"d"}}]})",
       "missing field `title` at line 1 column 51"},
      {R"({"items":[["UC1"]]})",
       "invalid length 1, expected struct ChannelItem with 2 elements at line 1 column 17"},
      {"[]", "invalid length 0, expected struct ChannelsResponse with 1 element at line 1 column 2"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(read_error<ChannelsResponse>(c.input), c.expected) << c.input;
}

TEST(UploadResponse, TakesTheVideoId) {
  // Only id is needed from the upload answer; kind, etag, snippet and status are ignored.
  EXPECT_EQ(read_upload_response_body(
                R"({"kind":"youtube#video","etag":"e","id":"vid123","snippet":{"title":"t"},)"
                R"("status":{"uploadStatus":"uploaded"}})")
                .value()
                .id,
            "vid123");
  // An answer without id fails at its closing brace, column 24, the text's length.
  EXPECT_EQ(read_error<UploadResponse>(R"({"kind":"youtube#video"})"),
            "missing field `id` at line 1 column 24");
  EXPECT_EQ(read_error<UploadResponse>("[]"),
            "invalid length 0, expected struct UploadResponse with 1 element at line 1 column 2");
}

}  // namespace
}  // namespace qv
