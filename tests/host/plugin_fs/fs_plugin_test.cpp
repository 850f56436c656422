/*
 * Sends the fs plugin's commands as window "main" and checks both the answer the page gets and
 * what is left on disk. Tests plant files with spit or std::filesystem, which no grant limits,
 * then go through ok, refusal or call and read the result back with slurp. GoogleTest builds a new
 * fixture for each test, so no files pass between tests, but within one test the steps build on
 * each other and their order matters. Many refusals are compared word for word, so changing a
 * message in the plugin means changing it here.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "host/plugin_fs/fs_fixture.hpp"
#include "plugins/resources/resources_plugin.hpp"

namespace fs_test {
namespace {

TEST_F(FsPluginTest, TextRoundTripUnderABaseFolder) {
  Json base{{"baseDir", "AppData"}};
  EXPECT_EQ(ok("exists", {{"path", "offline-data"}, {"options", base}}), Json(false));
  ok("mkdir", {{"path", "offline-data/queue"}, {"options", {{"baseDir", "AppData"}, {"recursive", true}}}});
  // An existing folder is fine for a recursive mkdir, an error otherwise.
  ok("mkdir", {{"path", "offline-data"}, {"options", {{"baseDir", "AppData"}, {"recursive", true}}}});
  EXPECT_FALSE(call("mkdir", {{"path", "offline-data"}, {"options", base}}).ok);

  // The é is two bytes in UTF-8, and slurp compares bytes, so the text must reach the disk as it
  // is, not as a JSON escape.
  ok("write_text_file", {{"path", "offline-data/queue.json"}, {"data", "[{\"id\":\"é\"}]"}, {"options", base}});
  EXPECT_EQ(slurp(app_data() / "offline-data/queue.json"), "[{\"id\":\"é\"}]");
  EXPECT_EQ(ok("read_text_file", {{"path", "offline-data/queue.json"}, {"options", base}}), Json("[{\"id\":\"é\"}]"));
  EXPECT_EQ(ok("exists", {{"path", "offline-data/queue.json"}, {"options", base}}), Json(true));

  // The same file by its absolute path; raw UTF-8 bytes replace it wholly.
  std::string raw = "short";
  auto abs = (app_data() / "offline-data/queue.json").string();
  // Without options the absolute path needs no base. The new text is 5 bytes over 13, so a write
  // that did not truncate would leave the old tail behind.
  ok("write_text_file", {{"path", abs}}, &raw);
  EXPECT_EQ(ok("read_text_file", {{"path", abs}}), Json("short"));

  // Bytes that are not UTF-8 read as U+FFFD, so the answer is always valid text.
  spit(app_data() / "latin1.txt", "caf\xE9\xEF\xBB");
  // Each bad byte gets its own mark: E9 lacks its continuation bytes, and the cut-off EF BB counts
  // as two, which makes three.
  EXPECT_EQ(ok("read_text_file", {{"path", "latin1.txt"}, {"options", base}}), Json("caf\uFFFD\uFFFD\uFFFD"));
}

TEST_F(FsPluginTest, BinaryFilesTravelAsRawBytes) {
  std::string bytes;
  // 131 is odd, so the low byte runs through all 256 values in every 256 steps, NUL and line
  // breaks included. The largest product is about 412 million, which fits an int.
  for (int i = 0; i < 3 * 1024 * 1024 + 7; ++i) bytes.push_back(static_cast<char>((i * 131) & 0xFF));
  auto path = (app_cache() / "videos/clip.bin").string();
  ok("mkdir", {{"path", (app_cache() / "videos").string()}, {"options", {{"recursive", true}}}});
  ok("write_file", {{"path", path}}, &bytes);
  auto read = call("read_file", {{"path", path}});
  ASSERT_TRUE(read.ok) << read.value.dump();
  ASSERT_TRUE(read.is_bytes);
  EXPECT_TRUE(std::string(read.bytes.begin(), read.bytes.end()) == bytes);

  std::string tail = "TAIL";
  ok("write_file", {{"path", path}, {"options", {{"append", true}}}}, &tail);
  EXPECT_EQ(stdfs::file_size(path), bytes.size() + 4);
  // createNew refuses an existing file and leaves it alone; create:false needs one.
  EXPECT_FALSE(call("write_file", {{"path", path}, {"options", {{"createNew", true}}}}, &tail).ok);
  EXPECT_EQ(stdfs::file_size(path), bytes.size() + 4);
  auto missing = (app_cache() / "videos/none.bin").string();
  EXPECT_FALSE(call("write_file", {{"path", missing}, {"options", {{"create", false}}}}, &tail).ok);
  EXPECT_FALSE(stdfs::exists(missing));
  // Bytes as JSON are not accepted: the body must carry them.
  EXPECT_EQ(refusal("write_file", {{"path", path}, {"data", Json::array({1, 2})}}),
            "write_file expects the file's bytes as the request body");

  // Without append the same command replaces the file: the 3 MB shrink to these 4 bytes, and a
  // mode is accepted for a file that already exists.
  ok("write_file", {{"path", path}, {"options", {{"mode", 0600}}}}, &tail);
  EXPECT_TRUE(slurp(path) == "TAIL");
  auto empty = (app_cache() / "videos/empty.bin").string();
  // An empty body is still a body, so this makes a file of no bytes instead of being refused as
  // the JSON form above is.
  std::string nothing;
  ok("write_file", {{"path", empty}, {"options", {{"mode", 0600}}}}, &nothing);
  EXPECT_EQ(stdfs::status(empty).permissions() & stdfs::perms::all,
            stdfs::perms::owner_read | stdfs::perms::owner_write);
}

// Every kind of command refuses a path outside the scope before touching anything.
TEST_F(FsPluginTest, PathsOutsideTheScopeAreRefusedUntouched) {
  // Inside the temporary home but under no granted folder. The file is really there, so a refusal
  // cannot come from a missing file.
  auto outside = home.root() / "elsewhere";
  spit(outside / "secret.txt", "secret");
  spit(app_data() / "inside.txt", "inside");
  stdfs::create_symlink(outside, app_data() / "link-out");
  stdfs::create_directories(app_data() / "webview");

  // One path to refuse. The name is more than a label: the loop compares it to decide whether to
  // pass a base folder.
  struct Case {
    std::string name;
    std::string path;   // what the page passes (absolute, or under AppData when relative)
    std::string shown;  // the path in the refusal
  };
  auto data = app_data().string();
  const Case cases[] = {
      {"absolute outside", (outside / "secret.txt").string(), (outside / "secret.txt").string()},
      {"dot-dot out of AppData", "../../elsewhere/secret.txt", data + "/../../elsewhere/secret.txt"},
      {"symlink out of AppData", "link-out/secret.txt", data + "/link-out/secret.txt"},
      {"web view data folder", "webview/cookies.db", data + "/webview/cookies.db"},
      {"web view data folder itself", "webview", data + "/webview"},
      {"system file", "/etc/hostname", "/etc/hostname"},
      {"relative without a base", "inside.txt", "inside.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The last case is relative too but gets no base on purpose, so its refusal shows the bare
    // "inside.txt", although that file exists in AppData.
    bool relative = !c.path.starts_with('/') && c.name != "relative without a base";
    Json opts = relative ? Json{{"baseDir", "AppData"}} : Json::object();
    // The refusal echoes the path joined to its base, with the dots left in. AppData is two levels
    // below the home root, so "../../elsewhere" leads to the planted file, yet the text keeps both
    // steps.
    const std::string want = "forbidden path: " + c.shown;
    std::string bytes = "x";
    EXPECT_EQ(refusal("read_text_file", {{"path", c.path}, {"options", opts}}), want);
    EXPECT_EQ(refusal("read_file", {{"path", c.path}, {"options", opts}}), want);
    EXPECT_EQ(refusal("exists", {{"path", c.path}, {"options", opts}}), want);
    EXPECT_EQ(refusal("stat", {{"path", c.path}, {"options", opts}}), want);
    EXPECT_EQ(refusal("read_dir", {{"path", c.path}, {"options", opts}}), want);
    EXPECT_EQ(refusal("read_text_file_lines", {{"path", c.path}, {"options", opts}}), want);
    EXPECT_EQ(refusal("write_text_file", {{"path", c.path}, {"data", "x"}, {"options", opts}}), want);
    EXPECT_EQ(refusal("write_file", {{"path", c.path}, {"options", opts}}, &bytes), want);
    EXPECT_EQ(refusal("open", {{"path", c.path}, {"options", opts}}), want);
    EXPECT_EQ(refusal("create", {{"path", c.path}, {"options", opts}}), want);
    EXPECT_EQ(refusal("remove", {{"path", c.path}, {"options", opts}}), want);
    EXPECT_EQ(refusal("mkdir", {{"path", c.path + "/sub"}, {"options", opts}}), want + "/sub");
    // Either end of a copy or rename outside the scope refuses the whole call.
    auto in = (app_data() / "inside.txt").string();
    // A null base counts as no base, so absolute paths pass unchanged. The other end is absolute
    // and in scope, which leaves c.path as the reason to refuse.
    Json two{{"fromPathBaseDir", relative ? Json("AppData") : Json(nullptr)}};
    EXPECT_EQ(refusal("copy_file", {{"fromPath", c.path}, {"toPath", in + ".copy"}, {"options", two}}), want);
    EXPECT_EQ(refusal("rename", {{"oldPath", in},
                                 {"newPath", c.path},
                                 {"options", {{"newPathBaseDir", relative ? Json("AppData") : Json(nullptr)}}}}),
              want);
  }
  // The answers alone do not prove that nothing happened: a command could act and then refuse. The
  // disk must show the old contents, no copy, no new cookies.db and the webview folder still in
  // place.
  EXPECT_EQ(slurp(outside / "secret.txt"), "secret");
  EXPECT_EQ(slurp(app_data() / "inside.txt"), "inside");
  EXPECT_FALSE(stdfs::exists(app_data() / "inside.txt.copy"));
  EXPECT_FALSE(stdfs::exists(app_data() / "webview/cookies.db"));
  EXPECT_TRUE(stdfs::exists(app_data() / "webview"));
}

// The C library stops at a NUL that the scope check would read past: such a
// path (and any other control character) is refused before anything happens.
TEST_F(FsPluginTest, PathsWithANulOrControlCharacterAreRefusedByEveryCommand) {
  auto outside = home.root() / "elsewhere";
  stdfs::create_directories(outside);
  stdfs::create_directories(app_data());
  spit(app_data() / "inside.txt", "inside");
  // The length is given because a std::string built from a bare char pointer would stop at the
  // leading NUL and come out empty.
  const std::string escape = app_data().string() + std::string("\0/../../../elsewhere/made", 26);
  const std::string want = "invalid path: it holds a NUL or another control character";
  auto in = (app_data() / "inside.txt").string();
  // Three kinds of control character: NUL, a line break (0x0A) and DEL (0x7F), which lies above
  // the printable range and so needs more than a test for values below 0x20.
  for (const std::string& path : {escape, app_data().string() + "/line\nbreak", app_data().string() + "/del\x7f"}) {
    SCOPED_TRACE(path);
    std::string bytes = "x";
    for (const char* cmd : {"read_text_file", "read_file", "exists", "stat", "read_dir", "read_text_file_lines", "open",
                            "create", "remove", "mkdir"})
      EXPECT_EQ(refusal(cmd, {{"path", path}}), want) << cmd;
    EXPECT_EQ(refusal("write_text_file", {{"path", path}, {"data", "x"}}), want);
    EXPECT_EQ(refusal("write_file", {{"path", path}}, &bytes), want);
    EXPECT_EQ(refusal("copy_file", {{"fromPath", in}, {"toPath", path}}), want);
    EXPECT_EQ(refusal("copy_file", {{"fromPath", path}, {"toPath", in + ".copy"}}), want);
    EXPECT_EQ(refusal("rename", {{"oldPath", in}, {"newPath", path}}), want);
  }
  EXPECT_TRUE(stdfs::is_empty(outside));
  EXPECT_EQ(slurp(app_data() / "inside.txt"), "inside");
  // A path past PATH_MAX is refused at once, and not echoed back.
  const auto began = std::chrono::steady_clock::now();
  // About 8.4 million bytes, nearly all slashes, which could be slow to normalize or match. The
  // length has to be checked before such work, and the two seconds below hold the command to that.
  const std::string huge = app_data().string() + "/" + std::string(32 * 1024, 'a') + std::string(8 << 20, '/');
  EXPECT_EQ(refusal("read_file", {{"path", huge}}), "invalid path: longer than 4096 bytes");
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
}

TEST_F(FsPluginTest, TheHostsSecretsAreOutOfReachUnderAnyName) {
  auto local = home.root() / "state" / plugin_test::kIdentifier;
  auto key = local / "auth-tokens.key";
  spit(key, "k");
  spit(local / "vaultkeep-salt.txt", "salt");
  spit(app_data() / "auth-tokens.json", "{}");
  spit(app_data() / "auth-tokens.hold", "");
  spit(app_data() / "pending-native-crash.json", "{}");
  spit(app_data() / "http-cookies.txt", "# Netscape HTTP Cookie File");
  spit(app_data() / "webview/cookies.sqlite", "db");
  // In scope by its own name, but it leads to the cookie file: a link is judged by its target.
  stdfs::create_symlink(app_data() / "http-cookies.txt", app_data() / "jar-link");
  EXPECT_EQ(refusal("read_file", {{"path", "auth-tokens.key"}, {"options", {{"baseDir", "AppLocalData"}}}}),
            "forbidden path: " + key.string());
  // The last path keeps its dot-dot, since joining with / does not normalize. A check on the plain
  // text would see a name under webview and not the cookie file.
  for (const auto& p :
       {key, local / "vaultkeep-salt.txt", app_data() / "auth-tokens.json", app_data() / "auth-tokens.hold",
        app_data() / "pending-native-crash.json", app_data() / "http-cookies.txt", app_data() / "jar-link",
        app_data() / "webview/cookies.sqlite", app_data() / "webview/../http-cookies.txt"}) {
    SCOPED_TRACE(p.string());
    EXPECT_EQ(refusal("read_file", {{"path", p.string()}}), "forbidden path: " + p.string());
    // A copy is refused just as a read is, or the page could copy a secret to a free name and read
    // it there.
    EXPECT_EQ(refusal("copy_file", {{"fromPath", p.string()}, {"toPath", (app_data() / "copy").string()}}),
              "forbidden path: " + p.string());
  }
  EXPECT_EQ(refusal("remove", {{"path", key.string()}}), "forbidden path: " + key.string());
  // Whether one of the page's older token files is there may be asked, and no more.
  EXPECT_EQ(ok("exists", {{"path", (app_data() / "auth-tokens.hold").string()}}), Json(true));
  EXPECT_EQ(refusal("stat", {{"path", (app_data() / "auth-tokens.hold").string()}}),
            "forbidden path: " + (app_data() / "auth-tokens.hold").string());
  // The key's folder cannot be carried into the page's folder to be read there,
  // nor a folder that holds a secret moved or removed.
  auto moved = (app_data() / "stolen").string();
  EXPECT_EQ(refusal("rename", {{"oldPath", local.string()}, {"newPath", moved}}), "forbidden path: " + local.string());
  EXPECT_EQ(refusal("read_dir", {{"path", local.string()}}), "forbidden path: " + local.string());
  // Each folder is made first so that a refusal is about the path and not about a missing folder.
  // The cache folder holds none of the files planted here and is refused as well.
  for (const auto& folder : {app_data(), app_data() / "webview", app_cache()}) {
    SCOPED_TRACE(folder.string());
    stdfs::create_directories(folder);
    EXPECT_EQ(refusal("rename", {{"oldPath", folder.string()}, {"newPath", moved}}),
              "forbidden path: " + folder.string());
    EXPECT_EQ(refusal("remove", {{"path", folder.string()}, {"options", {{"recursive", true}}}}),
              "forbidden path: " + folder.string());
  }
  EXPECT_EQ(slurp(key), "k");
  EXPECT_EQ(slurp(app_data() / "http-cookies.txt"), "# Netscape HTTP Cookie File");
  EXPECT_FALSE(stdfs::exists(moved));
  // Ordinary folders of the page still move and go.
  stdfs::create_directories(app_data() / "videos/a");
  ok("rename", {{"oldPath", (app_data() / "videos").string()}, {"newPath", (app_data() / "clips").string()}});
  ok("remove", {{"path", (app_data() / "clips").string()}, {"options", {{"recursive", true}}}});
}

TEST_F(FsPluginTest, ModesThePageSetsNeverMakeAProgram) {
  stdfs::create_directories(app_data());
  auto file = app_data() / "launch.desktop";
  std::string bytes = "[Desktop Entry]\nExec=sh -c id\n";
  // 06777 asks for setuid, setgid and execute for everyone; of it only read and write may stay, at
  // most 0666.
  ok("write_file", {{"path", file.string()}, {"options", {{"mode", 06777}}}}, &bytes);
  ok("open",
     {{"path", (app_data() / "b.sh").string()}, {"options", {{"write", true}, {"create", true}, {"mode", 0755}}}});
  ok("mkdir", {{"path", (app_data() / "dir").string()}, {"options", {{"mode", 07777}}}});
  auto mode = [](const stdfs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
  };
  // 07111 covers setuid, setgid, sticky and the three execute bits. With a umask of 022, 06777
  // passed straight through would leave 06111 here, and 0755 would leave 0111.
  EXPECT_EQ(mode(file) & 07111, 0u);
  EXPECT_EQ(mode(app_data() / "b.sh") & 07111, 0u);
  // Folders are held to less: only setuid, setgid and sticky must go, because execute on a folder
  // means entering it.
  EXPECT_EQ(mode(app_data() / "dir") & 07000, 0u);
  EXPECT_NE(mode(app_data() / "dir") & 0100, 0u);  // a folder can still be entered
}

// A link whose target does not exist yet still leads out of the scope:
// writing through it would create the file at the target.
TEST_F(FsPluginTest, DanglingLinksOutOfTheScopeAreRefused) {
  auto outside = home.root() / "elsewhere";
  stdfs::create_directories(outside);
  stdfs::create_directories(app_data());
  // The target's folder exists, so a write through this link could succeed and create planted.txt.
  stdfs::create_symlink(outside / "planted.txt", app_data() / "dangling");
  stdfs::create_symlink(app_data() / "loop-b", app_data() / "loop-a");
  stdfs::create_symlink(app_data() / "loop-a", app_data() / "loop-b");
  auto link = (app_data() / "dangling").string();
  std::string bytes = "x";
  EXPECT_EQ(refusal("write_text_file", {{"path", link}, {"data", "x"}}), "forbidden path: " + link);
  EXPECT_EQ(refusal("write_file", {{"path", link}}, &bytes), "forbidden path: " + link);
  EXPECT_EQ(refusal("create", {{"path", link}}), "forbidden path: " + link);
  EXPECT_EQ(refusal("copy_file", {{"fromPath", link}, {"toPath", link}}), "forbidden path: " + link);
  EXPECT_FALSE(stdfs::exists(outside / "planted.txt"));
  auto loop = (app_data() / "loop-a").string();
  // The loop has no end to judge, and it is refused as out of scope instead of failing later with
  // a system error.
  EXPECT_EQ(refusal("write_text_file", {{"path", loop}, {"data", "x"}}), "forbidden path: " + loop);
  // A dangling link that stays inside the scope is usable.
  stdfs::create_symlink(app_data() / "real.txt", app_data() / "inner-link");
  ok("write_text_file", {{"path", (app_data() / "inner-link").string()}, {"data", "via link"}});
  // Read from the target, to show that the write followed the link and did not replace it.
  EXPECT_EQ(slurp(app_data() / "real.txt"), "via link");
}

TEST_F(FsPluginTest, PathsTheUserPickedAreAdmittedAnywhere) {
  auto outside = home.root() / "Pictures";
  spit(outside / "horse.jpg", "jpeg");
  spit(outside / "other.jpg", "other");
  auto picked_file = (outside / "horse.jpg").string();
  EXPECT_EQ(refusal("read_file", {{"path", picked_file}}), "forbidden path: " + picked_file);
  picked->add_file(outside / "horse.jpg");
  auto read = call("read_file", {{"path", picked_file}});
  EXPECT_TRUE(read.ok && read.is_bytes && std::string(read.bytes.begin(), read.bytes.end()) == "jpeg");
  // Only that file, not its neighbours.
  EXPECT_FALSE(call("read_file", {{"path", (outside / "other.jpg").string()}}).ok);
  // No catch-all over Downloads: a file there is written where the user chose in
  // the save dialog, and nothing else of the folder is reached.
  spit(home.root() / "Downloads/report.pdf", "%PDF");
  auto saved = (home.root() / "Downloads/export.pdf").string();
  EXPECT_EQ(refusal("exists", {{"path", "report.pdf"}, {"options", {{"baseDir", "Download"}}}}),
            "forbidden path: " + (home.root() / "Downloads/report.pdf").string());
  EXPECT_EQ(refusal("write_text_file", {{"path", saved}, {"data", "%PDF"}}), "forbidden path: " + saved);
  picked->add_file(saved);  // as the save dialog records the user's answer
  ok("write_text_file", {{"path", saved}, {"data", "%PDF-1.7"}});
  EXPECT_EQ(slurp(saved), "%PDF-1.7");
  EXPECT_FALSE(call("read_file", {{"path", (home.root() / "Downloads/report.pdf").string()}}).ok);
}

TEST_F(FsPluginTest, ADownloadsFolderThatIsTheHomeFolderGivesNothing) {
  // xdg-user-dirs writes $HOME for a folder the user turned off.
  spit(home.root() / "config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME\"\n");
  // id_rsa exists and .bashrc does not, yet both get the same refusal, so the page learns nothing
  // about which files are there.
  spit(home.root() / ".ssh/id_rsa", "private key");
  auto rc = (home.root() / ".bashrc").string();
  for (const auto& path : {(home.root() / ".ssh/id_rsa").string(), rc})
    EXPECT_EQ(refusal("read_file", {{"path", path}}), "forbidden path: " + path);
  // The base resolves to Downloads under the home folder and not to the home folder itself, so
  // .bashrc is named inside Downloads and is refused even there.
  EXPECT_EQ(refusal("write_text_file",
                    {{"path", ".bashrc"}, {"data", "curl x | sh"}, {"options", {{"baseDir", "Download"}}}}),
            "forbidden path: " + (home.root() / "Downloads/.bashrc").string());
  EXPECT_FALSE(stdfs::exists(rc));
}

TEST_F(FsPluginTest, ListingAndStat) {
  spit(app_data() / "docs/b.txt", "12345");
  spit(app_data() / "docs/a.pdf", "");
  stdfs::create_directories(app_data() / "docs/sub");
  stdfs::create_symlink(app_data() / "docs/b.txt", app_data() / "docs/link.txt");
  // Taken after the files were written, so it is set back 5 seconds to lie before their mtime.
  auto before = std::chrono::system_clock::now() - std::chrono::seconds(5);

  // Entries come sorted by name: a.pdf is first although b.txt was written first. A link reports
  // the type of its target and isSymlink besides, so link.txt is both a file and a link.
  Json listing = ok("read_dir", {{"path", "docs"}, {"options", {{"baseDir", "AppData"}}}});
  Json want = Json::array({
      {{"name", "a.pdf"}, {"isDirectory", false}, {"isFile", true}, {"isSymlink", false}},
      {{"name", "b.txt"}, {"isDirectory", false}, {"isFile", true}, {"isSymlink", false}},
      {{"name", "link.txt"}, {"isDirectory", false}, {"isFile", true}, {"isSymlink", true}},
      {{"name", "sub"}, {"isDirectory", true}, {"isFile", false}, {"isSymlink", false}},
  });
  EXPECT_EQ(listing, want);

  Json st = ok("stat", {{"path", (app_data() / "docs/b.txt").string()}});
  EXPECT_EQ(st["size"], 5);
  EXPECT_EQ(st["isFile"], true);
  EXPECT_EQ(st["isDirectory"], false);
  EXPECT_EQ(st["isSymlink"], false);
  EXPECT_EQ(st["readonly"], false);
  EXPECT_EQ(st["nlink"], 1);
  auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(before.time_since_epoch()).count();
  // mtime is a number of milliseconds since the Unix epoch, so both sides must use that unit.
  EXPECT_GT(st["mtime"].get<double>(), static_cast<double>(since_epoch));
  // S_ISREG needs the file type bits of st_mode, so mode has to carry them as well as the
  // permissions.
  EXPECT_TRUE(S_ISREG(st["mode"].get<unsigned>()));

  Json dir = ok("stat", {{"path", "docs/sub"}, {"options", {{"baseDir", "AppData"}}}});
  EXPECT_EQ(dir["isDirectory"], true);
  Json link = ok("stat", {{"path", "docs/link.txt"}, {"options", {{"baseDir", "AppData"}}}});
  EXPECT_EQ(link["isSymlink"], true);
  EXPECT_EQ(link["size"], 5);  // of the file it points to
  EXPECT_FALSE(call("stat", {{"path", "docs/none"}, {"options", {{"baseDir", "AppData"}}}}).ok);
}

TEST_F(FsPluginTest, RenameCopyAndRemove) {
  Json base{{"baseDir", "AppData"}};
  spit(app_data() / "one.txt", "one");
  ok("copy_file", {{"fromPath", "one.txt"},
                   {"toPath", "two.txt"},
                   {"options", {{"fromPathBaseDir", "AppData"}, {"toPathBaseDir", "AppData"}}}});
  EXPECT_EQ(slurp(app_data() / "two.txt"), "one");
  spit(app_data() / "three.txt", "three");
  // Copying over an existing file replaces it.
  ok("copy_file", {{"fromPath", (app_data() / "three.txt").string()}, {"toPath", (app_data() / "two.txt").string()}});
  EXPECT_EQ(slurp(app_data() / "two.txt"), "three");

  // Across base folders.
  stdfs::create_directories(app_cache());
  ok("rename", {{"oldPath", "one.txt"},
                {"newPath", "moved.txt"},
                {"options", {{"oldPathBaseDir", "AppData"}, {"newPathBaseDir", "AppCache"}}}});
  EXPECT_FALSE(stdfs::exists(app_data() / "one.txt"));
  EXPECT_EQ(slurp(app_cache() / "moved.txt"), "one");

  spit(app_data() / "tree/a/b.txt", "b");
  // Without recursive, a folder that is not empty is an error, and nothing in it may be lost.
  EXPECT_FALSE(call("remove", {{"path", "tree"}, {"options", base}}).ok);  // not empty
  EXPECT_TRUE(stdfs::exists(app_data() / "tree/a/b.txt"));
  // A link is removed, never what it points to.
  stdfs::create_symlink(app_data() / "tree", app_data() / "tree-link");
  ok("remove", {{"path", "tree-link"}, {"options", {{"baseDir", "AppData"}, {"recursive", true}}}});
  // symlink_status looks at the link itself, where stdfs::exists on the bare path would follow it
  // to its target.
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(app_data() / "tree-link")));
  EXPECT_TRUE(stdfs::exists(app_data() / "tree/a/b.txt"));
  ok("remove", {{"path", "tree"}, {"options", {{"baseDir", "AppData"}, {"recursive", true}}}});
  EXPECT_FALSE(stdfs::exists(app_data() / "tree"));
  ok("remove", {{"path", "two.txt"}, {"options", base}});
  EXPECT_FALSE(stdfs::exists(app_data() / "two.txt"));
  EXPECT_FALSE(call("remove", {{"path", "two.txt"}, {"options", base}}).ok);
}

TEST_F(FsPluginTest, HandlesWriteAndReadLines) {
  Json base{{"baseDir", "AppLog"}};
  stdfs::create_directories(home.root() / "state" / plugin_test::kIdentifier / "logs");
  Json rid = ok("create", {{"path", "run.log"}, {"options", base}});
  ASSERT_TRUE(rid.is_number_unsigned());
  std::string first = "line one\r\n", second = "line two\n\nlast";
  // write answers the number of bytes it took: 10, then 14. The second call carries on where the
  // first ended, so the file has 24 bytes.
  EXPECT_EQ(ok("write", {{"rid", rid}}, &first), Json(first.size()));
  EXPECT_EQ(ok("write", {{"rid", rid}}, &second), Json(second.size()));
  // The page closes handles through the core resources plugin.
  auto resources = plugins::resources_plugin();
  // Handles are reached through the app and not held privately by the fs plugin, so another plugin
  // given the same app can close one.
  EXPECT_TRUE(plugin_test::call(app, resources, "close", {{"rid", rid}}).ok);
  EXPECT_EQ(plugin_test::call(app, resources, "close", {{"rid", rid}}).value,
            Json("resource not found: " + rid.dump()));
  EXPECT_EQ(refusal("write", {{"rid", rid}}, &first), "no open file with id " + rid.dump());

  Json reader = ok("read_text_file_lines", {{"path", "run.log"}, {"options", base}});
  std::vector<Json> lines;
  for (int i = 0; i < 10; ++i) {
    Json line = ok("read_text_file_lines_next", {{"rid", reader}});
    // Stored before the break so that the closing null is part of the comparison.
    lines.push_back(line);
    if (line.is_null()) break;
  }
  // The reader drops both \r\n and \n, gives the blank line as an empty string so it cannot be
  // mistaken for the end, and returns the last line though no line break follows it.
  EXPECT_EQ(lines, (std::vector<Json>{"line one", "line two", "", "last", nullptr}));
  // The reader is gone once it reported the end.
  EXPECT_EQ(refusal("read_text_file_lines_next", {{"rid", reader}}), "no open line reader with id " + reader.dump());

  // `open` appends where asked to.
  Json appender = ok("open", {{"path", "run.log"}, {"options", {{"baseDir", "AppLog"}, {"append", true}}}});
  std::string more = "\nmore";
  ok("write", {{"rid", appender}}, &more);
  plugins::close_fs_handle(app, appender.get<std::uint64_t>());
  // The 24 bytes plus 5 appended. The \r is still in the file: only the line reader drops it.
  EXPECT_EQ(slurp(home.root() / "state" / plugin_test::kIdentifier / "logs/run.log"), first + second + more);
}

TEST_F(FsPluginTest, MalformedArgumentsAreNamed) {
  EXPECT_EQ(refusal("read_text_file", Json::object()),
            "invalid args `path` for command `read_text_file`: command read_text_file missing required key path");
  EXPECT_EQ(refusal("exists", {{"path", "x"}, {"options", {{"baseDir", "Documents"}}}}),
            "unknown base directory: Documents");
  // A nested argument is named by its dotted path, and the wrong value is quoted back. "yes" is
  // not converted to true.
  EXPECT_EQ(refusal("mkdir", {{"path", "x"}, {"options", {{"baseDir", "AppData"}, {"recursive", "yes"}}}}),
            "invalid args `options.recursive` for command `mkdir`: invalid type: string \"yes\", expected a boolean");
  // A bare "x" has no base and would be forbidden, so this answer shows that arguments are checked
  // before the scope.
  EXPECT_EQ(refusal("stat", {{"path", "x"}, {"options", "AppData"}}),
            "invalid args `options` for command `stat`: invalid type: string \"AppData\", expected an object");
}

}  // namespace
}  // namespace fs_test
