// URL parsing and the URL patterns of the HTTP scope.
#include "acl/url_pattern.hpp"

#include <gtest/gtest.h>

namespace {

TEST(ParseUrl, CanonicalFormIsWhatGetsJudged) {
  const struct {
    const char* in;
    const char* href;
  } cases[] = {
      {"HTTPS://Example.COM:443/a/./b/../c?q=1#f", "https://example.com/a/c?q=1#f"},
      {"http://example.com", "http://example.com/"},
      {"http://example.com:0080/x", "http://example.com/x"},
      {"http://example.com:8080/x", "http://example.com:8080/x"},
      {"http://example.com/a/%2E%2e/b", "http://example.com/b"},
      {"http://example.com/a/.%2e", "http://example.com/"},
      {"http://example.com/a/..", "http://example.com/"},
      {"http://example.com/../../x", "http://example.com/x"},
      {"http://example.com/a//b/.", "http://example.com/a//b/"},
      {"http://user:pw@example.com/", "http://user:pw@example.com/"},
      {"http://[::1]:7071/x", "http://[::1]:7071/x"},
      {"https://example.com/?", "https://example.com/?"},
      {"mailto:rider@example.com", "mailto:rider@example.com"},
      {"tel:+4712345678", "tel:+4712345678"},
      // One spelling per address, so a deny entry is not passed by another one.
      {"http://localhost.:7071/x", "http://localhost:7071/x"},
      {"http://127.1/", "http://127.0.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://0x7f.0.0.1/", "http://127.0.0.1/"},
      {"http://0177.0.0.1/", "http://127.0.0.1/"},
      {"http://127.0.0.1./", "http://127.0.0.1/"},
      {"http://[::ffff:127.0.0.1]/", "http://127.0.0.1/"},
      {"http://[::ffff:7f00:1]:8080/", "http://127.0.0.1:8080/"},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
      {"http://example.com/%61dmin/%7euser", "http://example.com/admin/~user"},
      {"http://example.com/a%2fb%c3%a9", "http://example.com/a%2Fb%C3%A9"},
      {"http://example.com/%2E%2E/%61", "http://example.com/a"},
      {"http://1.2.3.4.example/", "http://1.2.3.4.example/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto url = shell::parse_url(c.in);
    ASSERT_TRUE(url.has_value()) << url.error();
    EXPECT_EQ(url->href(), c.href);
  }
  auto url = shell::parse_url("http://rider:s3cret@Example.com:81/p?q#h");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->username, "rider");
  EXPECT_EQ(url->password, "s3cret");
  EXPECT_EQ(url->host, "example.com");
  EXPECT_EQ(url->port, "81");
  EXPECT_EQ(url->query, "q");
  EXPECT_EQ(url->fragment, "h");
}

TEST(ParseUrl, RefusesWhatClientsMightReadDifferently) {
  for (const char* in : {"",
                         "no-scheme",
                         "1http://example.com/",
                         "http://",
                         "https:example.com",
                         "http://exa mple.com/",
                         "http://example.com/a b",
                         "http://example.com:99999/",
                         "http://example.com:8o/",
                         "http://ex%41mple.com/",
                         "http://example.com\\@evil.com/",
                         "http://ex\xc3\xa4mple.com/",
                         "http://example.com/\t",
                         "http://[::1/",
                         "http://a@b@example.com/",
                         "http://1.2.3.4.5/",
                         "http://h/%6%61pi",
                         "x://www.v../b",
                         "http://a..b/",
                         "http://.a/",
                         "http://h/a%",
                         "http://h/a%4",
                         "http://[::ffff:1.2.3]/",
                         "http://999999999999/"}) {
    EXPECT_FALSE(shell::parse_url(in).has_value()) << in;
  }
}

TEST(UrlPattern, MatchesComponentWise) {
  const struct {
    const char* pattern;
    const char* url;
    bool match;
  } cases[] = {
      {"https://example.com/*", "https://example.com/", true},
      {"https://example.com/*", "https://example.com", true},
      {"https://example.com/*", "https://example.com/a/b?c=d#e", true},
      {"https://example.com/*", "http://example.com/", false},
      {"https://example.com/*", "https://example.com:8443/", false},
      {"https://example.com/*", "https://example.com.evil.net/", false},
      {"https://example.com/*", "https://example.com@evil.net/", false},
      {"https://example.com/*", "https://evil.net/?https://example.com/", false},
      {"https://example.com/*", "https://user:pw@example.com/", true},
      {"https://example.com/**", "https://EXAMPLE.com/x", true},
      {"https://*.example.com/**", "https://a.b.example.com/x", true},
      {"https://*.example.com/**", "https://example.com/x", false},
      {"https://example.com/a/*.json", "https://example.com/a/b.json", true},
      {"https://example.com/a/*.json", "https://example.com/a/b/c.json", true},
      {"https://example.com/a/*.json", "https://example.com/a/b.json?v=2", true},
      {"https://example.com/a/*.json", "https://example.com/a/b.jsonp", false},
      {"https://example.com/a/*.json", "https://example.com/b.json", false},
      {"https://example.com/a/*.json", "https://example.com/a/../b.json", false},
      {"https://example.com/a#top", "https://example.com/a#top", true},
      {"https://example.com/a#top", "https://example.com/a?q#top", false},
      {"https://example.com/a#top", "https://example.com/a#end", false},
      {"https://example.com/a?x=*", "https://example.com/a?x=1", true},
      {"https://example.com/a?x=*", "https://example.com/a", false},
      {"http://127.0.0.1:10000/**", "http://127.0.0.1:10000", true},
      {"http://127.0.0.1:10000/**", "http://127.0.0.1/", false},
      {"http://127.0.0.1:10000/**", "http://127.0.0.1:100000/", false},
      {"https://example.com:443/x", "https://example.com/x", true},
      {"https://example.com:*/x", "https://example.com:8443/x", true},
      {"https://[::1]:8080/*", "https://[::1]:8080/a", true},
      {"https://example.com/*", "mailto:someone@example.com", false},
      {"https://example.com/*", "not a url", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.url);
    auto pattern = acl::UrlPattern::parse(c.pattern);
    ASSERT_TRUE(pattern.has_value()) << pattern.error();
    EXPECT_EQ(pattern->matches(std::string_view(c.url)), c.match);
  }
}

TEST(UrlPattern, DenyEntriesHoldForEverySpellingOfTheAddress) {
  auto deny = acl::UrlPattern::parse("http://127.0.0.1:7071/admin/*");
  ASSERT_TRUE(deny.has_value());
  for (const char* url :
       {"http://127.0.0.1:7071/admin/x", "http://127.1:7071/admin/x", "http://2130706433:7071/admin/x",
        "http://[::ffff:127.0.0.1]:7071/admin/x", "http://127.0.0.1.:7071/admin/x", "http://127.0.0.1:7071/%61dmin/x",
        "http://127.0.0.1:7071/x/../admin/x"}) {
    EXPECT_TRUE(deny->matches(url)) << url;
  }
  auto host = acl::UrlPattern::parse("http://localhost:7071/*");
  ASSERT_TRUE(host.has_value());
  EXPECT_TRUE(host->matches("http://localhost.:7071/x"));
}

TEST(PartsMatch, OpenerPatternsNeverReachAcrossParts) {
  const struct {
    const char* pattern;
    const char* url;
    bool match;
  } cases[] = {
      {"https://*.velmora.app/*", "https://www.velmora.app/help", true},
      {"https://*.velmora.app/*", "https://evil.example/?.velmora.app/", false},
      {"https://*.velmora.app/*", "https://evil.example/x.velmora.app/", false},
      {"https://*.velmora.app/*", "https://www.velmora.app@evil.example/", false},
      {"https://*.velmora.app/*", "https://evil.example#.velmora.app/", false},
      {"http://*", "http://localhost:8080/any/path?q", true},
      {"http://*", "https://example.com/", false},
      {"mailto:*", "mailto:vet@example.test", true},
      {"mailto:*", "mailto://evil.example/", false},
      {"mailto:*@evil.example", "mailto:x@evil.example", true},
      {"tel:*", "tel:+4712345678", true},
      {"https://example.com/docs/*", "https://example.com/docs/a", true},
      {"https://example.com/docs/*", "https://example.com/other?/docs/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " " + c.url);
    auto url = shell::parse_url(c.url);
    ASSERT_TRUE(url.has_value()) << url.error();
    EXPECT_EQ(acl::parts_match(c.pattern, *url), c.match);
  }
}

TEST(UrlPattern, RefusesSyntaxItDoesNotImplement) {
  for (const char* p :
       {"https://example.com/:id", "https://example.com/(\\d+)", "https://example.com/{a}?", "/relative/*",
        "example.com/*", "https://example.com/a+", "https:///x", "https://host:port/x", "https://example.com/a b"}) {
    auto got = acl::UrlPattern::parse(p);
    ASSERT_FALSE(got.has_value()) << p;
    EXPECT_TRUE(got.error().starts_with("unsupported URL pattern")) << got.error();
  }
}

TEST(WildcardMatch, StarsMatchAnyRun) {
  const struct {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"", "", true},         {"*", "", true},           {"a*", "abc/d", true},
      {"*c", "abc", true},    {"a*c*e", "abxcde", true}, {"a*c*e", "abxcd", false},
      {"abc", "abcd", false}, {"**", "x", true},
  };
  for (const auto& c : cases) EXPECT_EQ(acl::wildcard_match(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

}  // namespace
