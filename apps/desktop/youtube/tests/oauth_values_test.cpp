#include "apps/desktop/youtube/oauth_values.h"

#include <gtest/gtest.h>

namespace qv::youtube {
namespace {

TEST(OAuthValues, RandomValueIsThreeUuidsWithoutHyphens) {
  auto first = random_oauth_value();
  auto second = random_oauth_value();
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  for (const std::string& v : {*first, *second}) {
    ASSERT_EQ(v.size(), 96u);
    EXPECT_EQ(v.find_first_not_of("0123456789abcdef"), std::string::npos) << v;
    for (size_t pos : {13, 45, 77}) EXPECT_EQ(v[pos - 1], '4') << v;  // counted from 1
    for (size_t pos : {17, 49, 81}) EXPECT_NE(std::string_view("89ab").find(v[pos - 1]), std::string::npos) << v;
  }
}

TEST(OAuthValues, ChallengeIsS256) {
  // The example verifier and challenge of RFC 7636, appendix B.
  EXPECT_EQ(pkce_s256_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  EXPECT_EQ(pkce_s256_challenge(std::string(96, 'a')).size(), 43u);
}

TEST(OAuthValues, AuthorizationUrlHoldsTheTenPairsInOrder) {
  auto url = build_authorization_url("https://accounts.google.com/o/oauth2/v2/auth", "id 1.apps+x",
                                     "http://127.0.0.1:4711/oauth/callback", "st", "ch-_");
  ASSERT_TRUE(url);
  EXPECT_EQ(*url,
            "https://accounts.google.com/o/oauth2/v2/auth?client_id=id+1.apps%2Bx"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A4711%2Foauth%2Fcallback&response_type=code"
            "&scope=https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fyoutube.upload+"
            "https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fyoutube.readonly"
            "&access_type=offline&prompt=consent&include_granted_scopes=true&state=st&code_challenge=ch-_"
            "&code_challenge_method=S256");
  // Pairs the endpoint already holds stay in front, serialised again.
  url = build_authorization_url("https://a.example/auth?hl=en%20gb#top", "c", "r", "s", "x");
  ASSERT_TRUE(url);
  EXPECT_TRUE(url->starts_with("https://a.example/auth?hl=en+gb&client_id=c&redirect_uri=r&")) << *url;
  EXPECT_TRUE(url->ends_with("&code_challenge_method=S256#top")) << *url;
  auto bad = build_authorization_url("accounts.google.com/auth", "c", "r", "s", "x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "Google authorization URL is invalid");
}

}  // namespace
}  // namespace qv::youtube
