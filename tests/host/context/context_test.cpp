// The context compiled from config/ for this (test-profile) build.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "context/generated_context.hpp"
#include "shell/base64.hpp"
#include "shell/glib_ptr.hpp"

namespace {

// Compares what is compiled into the application context with literal expectations and, for some
// values, with config/ and the icon file read from the source tree at run time. The context tests
// build a fresh context through create_generated_context, so no state passes between them and
// their order does not matter. ASSERT guards the sizes, pointers and optionals that later lines
// index or dereference, and EXPECT lets the remaining checks go on. The last test leaves the
// context aside and runs the version parser over a table of accepted and refused texts.
TEST(GeneratedContext, IdentityAndTheOneMainWindow) {
  auto c = context::create_generated_context();
  EXPECT_EQ(c.identifier, "com.ostrand.velmora");
  EXPECT_EQ(c.product_name, "Velmora");
  EXPECT_EQ(c.version, "1.4.2");
  // Must hold before windows[0] is read, since indexing an empty vector is undefined.
  ASSERT_EQ(c.windows.size(), 1u);
  const auto& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Velmora");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_TRUE(w.create);
  EXPECT_EQ(w.width, 1024);
  EXPECT_EQ(w.height, 768);
  EXPECT_EQ(w.min_width, 320);
  EXPECT_EQ(w.min_height, 400);
  EXPECT_TRUE(w.resizable);
  EXPECT_TRUE(w.visible);
  EXPECT_TRUE(w.decorations);
  // Passes only when all three flags are false; a failure does not tell which one was set.
  EXPECT_FALSE(w.center || w.fullscreen || w.maximized);
  ASSERT_NE(c.assets, nullptr);
  EXPECT_TRUE(c.assets->get("/index.html").has_value());
}

TEST(GeneratedContext, SecurityPolicyAndAssetScope) {
  // The policy is compared as one text, so the order of directives and the spacing count. The
  // media port is still a placeholder at this stage and is dealt with when a page is served.
  auto c = context::create_generated_context();
  // Test builds point the back end, blob storage and the website at their loopback emulators.
  EXPECT_EQ(
      c.csp,
      "default-src 'self' ipc: http://ipc.localhost asset:; "
      "img-src 'self' asset: http://asset.localhost blob: data: http://127.0.0.1:10000 "
      "http://127.0.0.1:7080/feeds/blog/images/; "
      "style-src 'self' 'unsafe-inline'; "
      "style-src-attr 'unsafe-inline'; "
      "style-src-elem 'self' 'unsafe-inline'; "
      "connect-src 'self' ipc: http://ipc.localhost blob: asset: https://asset.localhost http://asset.localhost "
      "http://localhost:7071 http://127.0.0.1:10000 https://oauth2.googleapis.com https://appleid.apple.com "
      "https://velmora-hub.service.signalr.net wss://velmora-hub.service.signalr.net "
      "https://velmora-hub-dev.service.signalr.net wss://velmora-hub-dev.service.signalr.net ws://localhost:7071; "
      "object-src 'self' blob:; "
      "media-src 'self' asset: http://asset.localhost blob: data: http://127.0.0.1:10000 "
      "http://127.0.0.1:__VELMORA_MEDIA_PORT__; "
      "frame-src 'self' blob:;");
  EXPECT_TRUE(c.csp_completion);
  EXPECT_TRUE(c.asset_protocol_enabled);
  // Vector equality covers order as well as content.
  EXPECT_EQ(c.asset_scope_allow,
            (std::vector<std::string>{"$APPDATA/**", "$APPDATA/*", "$APPDATA/", "$APPDATA", "*/**"}));
  EXPECT_TRUE(c.asset_scope_deny.empty());
}

TEST(GeneratedContext, CarriesTheAccessCheckOfTheGrants) {
  auto c = context::create_generated_context();
  // Tested before the call below, so a context without a check fails here and not inside the call.
  ASSERT_TRUE(c.access_check);
  ASSERT_TRUE(c.global_scope);
  // Carries the label that the first test expects of the main window.
  shell::CallOrigin main{"main", "app://localhost", true};
  auto refused = c.access_check(main, "no_such_command");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Command no_such_command not allowed by ACL");
}

// A failed decode becomes an empty string, so callers fail on their own content checks instead of
// reading an empty result.
std::string base64_decode(const std::string& text) { return shell::base64_decode(text).value_or(""); }

TEST(GeneratedContext, DeepLinkAndUpdaterSettings) {
  auto c = context::create_generated_context();
  const auto& deep = c.plugin_config.at("deep-link");
  // Both sides are parsed JSON, so spacing does not matter but the order of array elements does.
  EXPECT_EQ(deep.at("desktop"), shell::Json::parse(R"([{"schemes":["velmora"]}])"));
  const auto& mobile = deep.at("mobile");
  // Guards the indexing of the first two entries below.
  ASSERT_EQ(mobile.size(), 3u);
  EXPECT_EQ(mobile[0].at("appLink"), true);
  EXPECT_EQ(mobile[0].at("host"), "www.velmora.app");
  EXPECT_EQ(mobile[0].at("pathPattern"), shell::Json::parse(R"(["/shared-analysis","/.*/shared-analysis"])"));
  EXPECT_EQ(mobile[1].at("scheme"), shell::Json::parse(R"(["velmora"])"));

  const auto& updater = c.plugin_config.at("updater");
  EXPECT_EQ(updater.at("active"), true);
  // The website of the build's profile: the loopback fake site in test builds,
  // so a test run looks up no outside host name.
  EXPECT_EQ(updater.at("endpoints"), shell::Json::parse(R"(["http://127.0.0.1:7080/updates/latest.json"])"));
  std::string pubkey = updater.at("pubkey");
  // 152 Base64 characters are 38 groups of four, at most 114 bytes. The key line checked below
  // takes 57 of them, which leaves up to 57 for the comment line with its break.
  ASSERT_EQ(pubkey.size(), 152u);
  // A minisign public-key file: comment line, then the Ed25519 key line.
  std::string file = base64_decode(pubkey);
  auto newline = file.find('\n');
  // Without this stop, npos + 1 would wrap to 0 and the whole file would be taken for the key
  // line.
  ASSERT_NE(newline, std::string::npos) << file;
  EXPECT_TRUE(file.starts_with("untrusted comment: minisign public key")) << file;
  std::string key_line = file.substr(newline + 1);
  EXPECT_EQ(key_line.size(), 57u) << key_line;  // 56 Base64 characters and the line break
  // The line break is cut off before decoding. The 56 characters give 42 bytes: two for the
  // algorithm, eight for the key id and 32 for the key itself.
  EXPECT_EQ(base64_decode(key_line.substr(0, 56)).substr(0, 2), "Ed");
}

// Reads from the source tree while the test runs, not from the compiled context. A missing or
// malformed file makes the parse throw, which fails the calling test.
shell::Json config_file(const std::string& name) {
  std::ifstream in(VELMORA_SOURCE_DIR "/config/" + name);
  return shell::Json::parse(in);
}

TEST(GeneratedContext, PackageInformationAndBuildSettings) {
  auto p = context::generated_package_info();
  EXPECT_EQ(p.name, "Velmora");
  // The outer parentheses keep the commas of the braced value from splitting the macro's
  // arguments; the vector comparisons below need them too.
  EXPECT_EQ(p.version, (context::SemVer{1, 4, 2, "", ""}));
  EXPECT_EQ(p.authors, "Ostrand");
  EXPECT_EQ(p.description, config_file("build-settings.json").at("common").at("description").get<std::string>());
  EXPECT_EQ(p.package_name, "Velmora");

  auto config = context::generated_application_config();
  EXPECT_FALSE(config.tray_icon);
  EXPECT_FALSE(config.global_shell_objects);
  EXPECT_FALSE(config.security.freeze_prototype);
  // The directives of config/app.json, in its order, written out as the page's policy.
  std::vector<std::string> directives, configured;
  // Only names are collected here; the sources of each directive are covered by the comparison of
  // the full text below.
  for (const auto& d : config.security.csp) directives.push_back(d.name);
  // Held in a variable because at() returns references into the document, which a loop over a
  // temporary could outlive.
  const auto app_json = config_file("app.json");
  // Each entry is an array with the directive's name first, so the configured order can be
  // compared as well.
  for (const auto& d : app_json.at("app").at("security").at("csp")) configured.push_back(d.at(0));
  EXPECT_EQ(directives, configured);
  // Ties the structured policy to the text in the context: both must give the same string.
  EXPECT_EQ(context::csp_text(config.security.csp), context::create_generated_context().csp);
  EXPECT_EQ(config.build.frontend_dist, "../build");
  EXPECT_EQ(config.build.dev_url, "http://localhost:5173");
  EXPECT_EQ(config.bundle.icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                                      "icons/icon.ico"}));
  EXPECT_EQ(config.bundle.licence_file, "installer/LICENSE.txt");
  EXPECT_EQ(config.bundle.external_bin, (std::vector<std::string>{"binaries/ffmpeg"}));
  EXPECT_EQ(config.bundle.macos_minimum_system_version, "10.13");
  EXPECT_EQ(config.bundle.ios_minimum_system_version, "15.0");
}

TEST(GeneratedContext, DefaultWindowIconIsTheBundled32PixelIcon) {
  auto c = context::create_generated_context();
  ASSERT_TRUE(c.default_window_icon.has_value());
  const auto& icon = *c.default_window_icon;
  ASSERT_EQ(icon.width, 32);
  ASSERT_EQ(icon.height, 32);
  // One byte per channel, 4096 in all, with no padding between rows. The loop below relies on this
  // size.
  ASSERT_EQ(icon.rgba.size(), 32u * 32u * 4u);

  // GLib expects an error pointer to be null before the call that may set it.
  GError* error = nullptr;
  shell::GObjectPtr<GdkPixbuf> png(gdk_pixbuf_new_from_file(VELMORA_SOURCE_DIR "/icons/32x32.png", &error));
  ASSERT_NE(png, nullptr) << (error ? error->message : "");
  // With alpha a pixel takes four bytes in the file's image too; with three, the column offsets of
  // the two buffers would drift apart.
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(png.get()));
  const guint8* pixels = gdk_pixbuf_read_pixels(png.get());
  // The image's rows may be padded, so its row step can exceed 128 bytes. Byte 5 of row 2 is at
  // 261 in the icon but at 2 * stride + 5 in the image.
  const int stride = gdk_pixbuf_get_rowstride(png.get());
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32 * 4; ++x)
      ASSERT_EQ(icon.rgba[static_cast<std::size_t>(y * 32 * 4 + x)], pixels[y * stride + x]) << y << "," << x;
}

TEST(SemVer, ParsesTheWholeTextOrFails) {
  struct Case {
    std::string text;
    // Empty when the text must be refused.
    std::optional<context::SemVer> expected;
  };
  // Leading zeros are refused in the three numbers and in a numeric pre-release part ("1.4.2-01")
  // but kept in build data ("1.0.0+001"). A hyphen inside the pre-release stays, as in "alpha-1".
  // The 20-digit number is above 18446744073709551615, the largest 64-bit value.
  const std::vector<Case> cases = {
      {"1.4.2", context::SemVer{1, 4, 2, "", ""}},
      {"0.0.0", context::SemVer{0, 0, 0, "", ""}},
      {"10.20.30-rc.1+build.5", context::SemVer{10, 20, 30, "rc.1", "build.5"}},
      {"1.0.0-alpha-1", context::SemVer{1, 0, 0, "alpha-1", ""}},
      {"1.0.0+001", context::SemVer{1, 0, 0, "", "001"}},
      {"1.4", std::nullopt},
      {"1.4.2.0", std::nullopt},
      {"01.4.2", std::nullopt},
      {"1.4.2-01", std::nullopt},
      {"1.4.2-", std::nullopt},
      {"1.4.2+", std::nullopt},
      {"1..2", std::nullopt},
      {"v1.4.2", std::nullopt},
      {"1.4.2-a..b", std::nullopt},
      {"99999999999999999999.0.0", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = context::parse_semver(c.text);
    // Once both sides agree, a parsed value implies an expected one, so the dereference of
    // c.expected below is valid.
    ASSERT_EQ(v.has_value(), c.expected.has_value()) << (v ? "" : v.error());
    if (v) {
      EXPECT_EQ(*v, *c.expected);
      // Writing the version out again must give the input, which shows that no part was dropped or
      // normalised.
      EXPECT_EQ(context::to_string(*v), c.text);
    }
  }
}

}  // namespace
