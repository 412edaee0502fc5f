#include "apps/desktop/youtube/url.h"

#include <gtest/gtest.h>

namespace qv::youtube {
namespace {

TEST(UrlParse, SerialisesAsTheStandardDoes) {
  struct Case {
    const char* input;
    const char* serialized;
  };
  const Case cases[] = {
      {"https://accounts.google.com/o/oauth2/v2/auth", "https://accounts.google.com/o/oauth2/v2/auth"},
      {"HTTPS://WWW.GoogleAPIs.com:443/x", "https://www.googleapis.com/x"},
      {"  http://127.0.0.1:8080\t/a\n ", "http://127.0.0.1:8080/a"},
      {"http://127.0.0.1:80/", "http://127.0.0.1/"},
      {"https:///x", "https://x/"},
      {"https:\\\\a\\b\\c", "https://a/b/c"},
      {"https://a", "https://a/"},
      {"https://a/b/../c/./d", "https://a/c/d"},
      {"https://a/b/%2e%2E/x/.", "https://a/x/"},
      {"https://a/b/..", "https://a/"},
      {"https://%77ww.googleapis.com/", "https://www.googleapis.com/"},
      {"https://0x7f.1/", "https://127.0.0.1/"},
      {"https://2130706433/", "https://127.0.0.1/"},
      {"https://010.0.0.1./", "https://8.0.0.1/"},
      {"https://a/p q{}?x=\"'<>` é#f g", "https://a/p%20q%7B%7D?x=%22%27%3C%3E`%20%C3%A9#f%20g"},
      {"https://user:pa:ss@h/", "https://user:pa%3Ass@h/"},
      {"https://a@b@h/", "https://a%40b@h/"},
      {"http://127.0.0.1/oauth/callback?", "http://127.0.0.1/oauth/callback?"},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.input);
    ASSERT_TRUE(url.has_value()) << c.input;
    EXPECT_EQ(url->serialize(), c.serialized) << c.input;
  }
}

TEST(UrlParse, GivesTheHostAParserGives) {
  auto url = parse_url("https://www.googleapis.com@evil.example/x");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->host, "evil.example");
  EXPECT_EQ(url->username, "www.googleapis.com");
  url = parse_url("https://www.googleapis.com:8443/upload?upload_id=1");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->host, "www.googleapis.com");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->query, "upload_id=1");
}

TEST(UrlParse, RefusesWhatDoesNotParse) {
  for (const char* input : {"", "not a url", "mailto:x@y", "ftp://a/", "1https://a/", "https://", "https://@/x",
                            "https://a:99999/", "https://a:8x/", "https://exa mple.com/", "https://a%20b/",
                            "https://[::1]/", "https://ex\xC3\xA4mple.com/", "https://1.2.3.4.5/",
                            "https://256.0.0.1/", "https://0x1g.com.5/", "https://999999999999/", "//a/b"}) {
    EXPECT_FALSE(parse_url(input).has_value()) << input;
  }
}

TEST(FormCodec, ParsesPairsAsTheStandardDoes) {
  const FormPairs want = {{"a", "1"},     {"b", " x "}, {"c", ""},        {"d", "%zz%4"}, {"e", "\xC3\xA9"},
                          {"f", "\xEF\xBF\xBD"}, {"", "v"},   {"g", "1=2"}, {"a", "2"}};
  EXPECT_EQ(parse_form("a=1&&b=+x+&c&d=%zz%4&e=%C3%A9&f=%FF&=v&g=1=2&a=2&"), want);
  EXPECT_TRUE(parse_form("").empty());
}

TEST(FormCodec, SerialisesAsTheStandardDoes) {
  EXPECT_EQ(serialize_form({{"scope", "https://a/x y"}, {"k*-._~", "\xC3\xA9&=+"}}),
            "scope=https%3A%2F%2Fa%2Fx+y&k*-._%7E=%C3%A9%26%3D%2B");
  EXPECT_EQ(serialize_form({{"part", "id,snippet"}, {"mine", "true"}}), "part=id%2Csnippet&mine=true");
  const FormPairs round = {{"code", " 4/0A b+c "}, {"state", "\xE2\x82\xAC"}};
  EXPECT_EQ(parse_form(serialize_form(round)), round);
}

}  // namespace
}  // namespace qv::youtube
