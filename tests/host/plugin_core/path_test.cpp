/*
 * Tests path handling in two layers. The text functions are called directly and work on strings
 * alone, with the working directory passed in where it is needed. The plugin commands are then
 * called with JSON arguments, to check how those are read, how a base folder's name becomes a real
 * path, and which errors come back. The base folder test points the environment at a temporary
 * home, so its expected values do not depend on the user running it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/plugin_sql/plugin_call.hpp"
#include "plugins/path/path_ops.hpp"

namespace {

using plugin_test::Json;
namespace p = plugins::path;

TEST(PathText, LexicalOperations) {
  struct Case {
    const char* in;
    const char* normalized;
    const char* dirname;
    const char* basename;
    const char* extname;
  };
  // Only normalize folds dots and double slashes; dirname and basename cut the text as it stands,
  // so the second row's dirname still ends in /c/.. as written. A relative path keeps leading ..
  // parts, while at the root they vanish. A trailing slash survives normalize but is ignored by
  // the other functions. A dot that starts or ends the name makes no extension.
  const Case cases[] = {
      {"/a/b/c.txt", "/a/b/c.txt", "/a/b", "c.txt", "txt"},
      {"/a//b/./c/../d.tar.gz", "/a/b/d.tar.gz", "/a//b/./c/..", "d.tar.gz", "gz"},
      {"a/b/", "a/b/", "a", "b", ""},
      {"../x/../../y", "../../y", "../x/../..", "y", ""},
      {"/..", "/", "/", "..", ""},
      {"/", "/", "/", "", ""},
      {"", ".", ".", "", ""},
      {".", ".", ".", ".", ""},
      {"name", "name", ".", "name", ""},
      {"/home/u/.bashrc", "/home/u/.bashrc", "/home/u", ".bashrc", ""},
      {"clip.", "clip.", ".", "clip.", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(p::normalize(c.in), c.normalized);
    EXPECT_EQ(p::dirname(c.in), c.dirname);
    EXPECT_EQ(p::basename(c.in), c.basename);
    EXPECT_EQ(p::extname(c.in), c.extname);
  }
  EXPECT_EQ(p::basename("/v/clip.mp4", ".mp4"), "clip");
  // A suffix equal to the whole name is kept, since removing it would leave an empty name.
  EXPECT_EQ(p::basename("/v/.mp4", ".mp4"), ".mp4");
  // The empty part is skipped and the result normalized: /data/offline-data/../queue.json becomes
  // /data/queue.json.
  EXPECT_EQ(p::join({"/data", "offline-data", "", "../queue.json"}), "/data/queue.json");
  EXPECT_EQ(p::join({}), ".");
  // An absolute part discards what came before it, so a and /cwd drop out and /b/c/../d becomes
  // /b/d. The working directory is used only when no part is absolute.
  EXPECT_EQ(p::resolve({"a", "/b", "c/", "../d"}, "/cwd"), "/b/d");
  EXPECT_EQ(p::resolve({"a", "b"}, "/cwd"), "/cwd/a/b");
  EXPECT_EQ(p::resolve({}, "/cwd"), "/cwd");
  EXPECT_TRUE(p::is_absolute("/x"));
  EXPECT_FALSE(p::is_absolute("x/y"));
}

TEST(PathPlugin, EveryBaseFolderResolvesFromTheEnvironment) {
  // Declared first so that the temporary home is in place before the variables below are derived
  // from it and the plugin is asked.
  plugin_test::TempHome home;
  setenv("XDG_DOWNLOAD_DIR", (home.root() / "Dl").c_str(), 1);
  setenv("TMPDIR", (home.root() / "tmp").c_str(), 1);
  // Video has no variable set here; its expected answer is the Videos folder in the home.
  std::filesystem::create_directories(home.root() / "Videos");
  auto app = plugin_test::make_app();
  auto plugin = plugins::path_plugin();
  const std::string id = plugin_test::kIdentifier;
  const auto root = home.root().string();
  // Folders that belong to the app end in its identifier, and logs go one level below that in the
  // state folder. Download, Video, Home and Temp are shared and carry no identifier.
  const std::pair<const char*, std::string> cases[] = {
      {"AppData", root + "/data/" + id},
      {"AppLocalData", root + "/state/" + id},
      {"AppConfig", root + "/config/" + id},
      {"AppCache", root + "/cache/" + id},
      {"AppLog", root + "/state/" + id + "/logs"},
      {"Download", root + "/Dl"},
      {"Video", root + "/Videos"},
      {"Home", root},
      {"Temp", root + "/tmp"},
  };
  for (const auto& [name, want] : cases) {
    SCOPED_TRACE(name);
    auto a = plugin_test::call(app, plugin, "resolve_directory", {{"directory", name}});
    EXPECT_TRUE(a.ok) << a.value.dump();
    EXPECT_EQ(a.value, Json(want));
  }
  // The extra path is joined below the base and normalized, which removes the ./ part.
  auto below = plugin_test::call(app, plugin, "resolve_directory",
                                 {{"directory", "AppData"}, {"path", "offline-data/./queue.json"}});
  EXPECT_EQ(below.value, Json(root + "/data/" + id + "/offline-data/queue.json"));
  auto resource = plugin_test::call(app, plugin, "resolve_directory", {{"directory", "Resource"}});
  EXPECT_TRUE(resource.ok && resource.value.get<std::string>().starts_with("/"));

  // One .. is enough to leave the base, so the call fails, and the message repeats the path as it
  // was sent.
  EXPECT_EQ(plugin_test::call(app, plugin, "resolve_directory", {{"directory", "AppData"}, {"path", "../x"}}).value,
            Json("path must stay inside the base directory: ../x"));
  EXPECT_EQ(plugin_test::call(app, plugin, "resolve_directory", {{"directory", "Desktop"}}).value,
            Json("unknown base directory: Desktop"));
  // The environment belongs to the whole process, so later tests would otherwise inherit these
  // folders.
  unsetenv("XDG_DOWNLOAD_DIR");
  unsetenv("TMPDIR");
}

TEST(PathPlugin, CommandsReadTheirArguments) {
  auto app = plugin_test::make_app();
  auto plugin = plugins::path_plugin();
  EXPECT_EQ(plugin_test::call(app, plugin, "join", {{"paths", {"/a", "b", "../c"}}}).value, Json("/a/c"));
  EXPECT_EQ(plugin_test::call(app, plugin, "basename", {{"path", "/v/clip.mp4"}, {"ext", ".mp4"}}).value, Json("clip"));
  EXPECT_EQ(plugin_test::call(app, plugin, "is_absolute", {{"path", "/v"}}).value, Json(true));
  // One element of the wrong type refuses the whole list; the valid /a before it is not joined on
  // its own.
  EXPECT_EQ(plugin_test::call(app, plugin, "join", {{"paths", {"/a", 3}}}).value,
            Json("invalid args `paths` for command `join`: invalid type: integer `3`, expected a string"));
  EXPECT_EQ(plugin_test::call(app, plugin, "dirname", Json::object()).value,
            Json("invalid args `path` for command `dirname`: command dirname missing required key path"));
  // Built by hand because the handler's return value is what counts here: false means the name is
  // not one of its commands. The resolver discards whatever it is given.
  shell::Invoke other{.command = "set_name",
                      .args = Json::object(),
                      .body = {},
                      .raw_body = false,
                      .origin = {},
                      .scope = {},
                      .webview = nullptr,
                      .resolver = shell::Resolver([](bool, shell::InvokeResponse) {})};
  EXPECT_FALSE(plugin.handler(app, other));
}

}  // namespace
