// Oddly spelled addresses against every URL reader of the host: the HTTP
// scope's canonical form, the origin the clients judge redirects and fetch
// targets by, the deep link's normalised form and the upload's block address.
// What each refuses today is what any one parser behind them must refuse.
#include <gtest/gtest.h>

#include <string>

#include "acl/url_pattern.hpp"
#include "auth_http/origin.hpp"
#include "shell/url.hpp"
#include "upload/upload_session.hpp"

namespace {

using namespace std::string_literals;

// "" in a column: that reader refuses the address.
struct Spelling {
  std::string name;
  std::string url;
  std::string scope;      // shell::parse_url(url)->href()
  std::string origin;     // scheme://host[:port] of auth_http::origin_of
  bool deep_link = true;  // shell::normalise_link accepts it
};

std::string origin_text(const std::string& url) {
  const auto origin = auth_http::origin_of(url);
  if (!origin) return "";
  return origin->scheme + "://" + origin->host + (origin->port.empty() ? "" : ":" + origin->port);
}

TEST(UrlSpellings, EveryReaderRefusesWhatItRefusesToday) {
  const Spelling cases[] = {
      {"plain", "http://example.com/a", "http://example.com/a", "http://example.com"},
      {"mixed-case scheme and host", "HtTp://ExAmple.COM/a", "http://example.com/a", "http://example.com"},
      {"user info", "http://rider:pw@example.com/", "http://rider:pw@example.com/", "http://example.com"},
      {"two @", "http://a@b@example.com/", "", "", false},
      // GUri reads this as user "example.com\\" at evil.com; deep links only forward it.
      {"backslash before @", "http://example.com\\@evil.com/", "", ""},
      {"backslash in the path", "http://example.com/a\\b", "", ""},
      {"percent-encoded host", "http://ex%41mple.com/", "", ""},
      {"percent-encoded dots", "http://example.com/a/%2e%2E/b", "http://example.com/b", "http://example.com"},
      {"half-encoded dots", "http://example.com/a/.%2e/b", "http://example.com/b", "http://example.com"},
      {"bad escape", "http://example.com/%6%61pi", "", "", false},
      {"short hex IPv4", "http://0x7f.1/", "http://127.0.0.1/", "http://127.0.0.1"},
      {"decimal IPv4", "http://2130706433/", "http://127.0.0.1/", "http://127.0.0.1"},
      {"octal IPv4", "http://0177.0.0.1/", "http://127.0.0.1/", "http://127.0.0.1"},
      {"IPv4-mapped IPv6", "http://[::ffff:7f00:1]/", "http://127.0.0.1/", "http://127.0.0.1"},
      {"long IPv6", "http://[0:0:0:0:0:0:0:1]:7071/", "http://[::1]:7071/", "http://[::1]:7071"},
      {"IPv4 out of range", "http://999999999999/", "", ""},
      {"five-part IPv4", "http://1.2.3.4.5/", "", ""},
      {"IDN",
       "http://b\xc3\xbc"
       "cher.de/",
       "", ""},
      {"punycode", "http://xn--bcher-kva.de/", "http://xn--bcher-kva.de/", "http://xn--bcher-kva.de"},
      {"trailing dot", "http://localhost.:7071/", "http://localhost:7071/", "http://localhost:7071"},
      {"empty label", "http://a..b/", "", ""},
      {"default port spelled out", "https://example.com:0443/", "https://example.com/", "https://example.com"},
      {"port out of range", "http://example.com:65536/", "", "", false},
      {"port with a letter", "http://example.com:8o/", "", "", false},
      {"NUL", "http://example.com/\0x"s, "", ""},
      {"space in the host", "http://exa mple.com/", "", "", false},
      {"space in the path", "http://example.com/a b", "", ""},
      {"tab", "http://example.com/\t", "", ""},
      {"no slashes", "http:example.com", "", "", false},
      {"no host", "http://", "", "", false},
      {"other scheme", "ftp://example.com/", "ftp://example.com/", ""},
      {"no authority", "mailto:rider@example.com", "mailto:rider@example.com", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto scope = shell::parse_url(c.url);
    EXPECT_EQ(scope ? scope->href() : "", c.scope) << (scope ? "" : scope.error());
    EXPECT_EQ(origin_text(c.url), c.origin);
    EXPECT_EQ(shell::normalise_link(c.url).has_value(), c.deep_link);
  }
}

// The redirect rule reads a Location through the same reader: no spelling of
// another host passes for the request's own origin.
TEST(UrlSpellings, NoLocationSpellingPassesForTheRequestsOrigin) {
  const std::string base = "http://127.0.0.1:7071/a/b";
  const struct {
    const char* location;
    bool same;
  } cases[] = {
      {"/c", true},
      {"../../../c", true},
      {"http://127.1:7071/c", true},
      {"http://2130706433:7071/c", true},
      {"//evil.example/c", false},
      {"http://127.0.0.1:7071@evil.example/c", false},
      {"http://127.0.0.1:7072/c", false},
      {"https://127.0.0.1:7071/c", false},
      {"http://evil.example\\@127.0.0.1:7071/", false},
      {"http://127.0.0.1.evil.example:7071/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    const auto target = shell::resolve_reference(base, c.location);
    EXPECT_EQ(target && auth_http::same_origin(*target, base), c.same) << target.value_or("(none)");
  }
}

// The upload's block address keeps only http(s) addresses every reader reads
// alike: libcurl alone took "example.com\\@evil.example" as user info before
// the host "evil.example", where the scope's reader saw no address at all.
TEST(UrlSpellings, TheBlockAddressRefusesWhatReadersReadDifferently) {
  for (const char* bad :
       {"", "/relative", "ftp://host/a", "http://a@b@c/", "http://example.com:65536/", "http://exa mple.com/",
        "http://example.com\\@evil.example/v/a.mp4?sig=x", "http://ex%41mple.com/v/a.mp4"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(upload::block_put_url(bad, "id").has_value());
  }
}

}  // namespace
