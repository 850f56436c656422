/*
 * Checks how shell::PathResolver turns environment variables, the user-dirs.dirs file and the
 * location of the executable into folders. The download and video tests build a small home folder
 * under the temporary directory and remove it at the end. They keep one resolver while the file,
 * the folders or a variable change between calls, so a resolver that remembered its first answer
 * would fail.
 */
#include "shell/paths.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "host/support/env_guard.hpp"

namespace {
namespace fs = std::filesystem;

using test_support::EnvGuard;

TEST(PathResolver, FoldersFollowXdgVariablesAndFallBackUnderHome) {
  EnvGuard env;
  env.set("HOME", "/home/rider");
  env.set("XDG_DATA_HOME", "/x/data");
  // With no state folder named, both AppLocalData and AppLog have to fall back to .local/state
  // under HOME.
  env.set("XDG_STATE_HOME", nullptr);
  env.set("XDG_CONFIG_HOME", "relative/ignored");  // not absolute: ignored
  env.set("XDG_CACHE_HOME", "/x/cache");
  shell::PathResolver paths("com.ostrand.velmora");

  struct Case {
    shell::BaseDirectory base;
    const char* expected;
  } cases[] = {
      {shell::BaseDirectory::AppData, "/x/data/com.ostrand.velmora"},
      {shell::BaseDirectory::AppLocalData, "/home/rider/.local/state/com.ostrand.velmora"},
      {shell::BaseDirectory::AppConfig, "/home/rider/.config/com.ostrand.velmora"},
      {shell::BaseDirectory::AppCache, "/x/cache/com.ostrand.velmora"},
      {shell::BaseDirectory::AppLog, "/home/rider/.local/state/com.ostrand.velmora/logs"},
      {shell::BaseDirectory::Home, "/home/rider"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    auto got = paths.resolve(c.base);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->string(), c.expected);
  }
  // Local data is kept apart from data on purpose (the token key lives there).
  EXPECT_NE(*paths.app_data_dir(), *paths.app_local_data_dir());
}

TEST(PathResolver, DownloadFolderComesFromUserDirsFile) {
  auto tmp = fs::temp_directory_path() / "velmora-paths-test";
  fs::remove_all(tmp);
  fs::create_directories(tmp / "config");
  EnvGuard env;
  env.set("HOME", tmp.c_str());
  env.set("XDG_CONFIG_HOME", (tmp / "config").c_str());
  env.set("XDG_DOWNLOAD_DIR", nullptr);
  shell::PathResolver paths("id");
  // Neither user-dirs.dirs nor a Downloads folder exists yet, so this is the plain default, and
  // the download folder is returned without having to exist.
  EXPECT_EQ(*paths.download_dir(), tmp / "Downloads");

  // The unnamed stream closes at the end of the statement, so the text is on disk before the next
  // call reads it. $HOME in the value becomes the test's own HOME.
  std::ofstream(tmp / "config" / "user-dirs.dirs") << "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
  EXPECT_EQ(paths.download_dir()->string(), (tmp / "Fetched").string());
  // A line that is commented out says nothing.
  std::ofstream(tmp / "config" / "user-dirs.dirs")
      << "XDG_DOWNLOAD_DIR=\"$HOME/Real\"\n# XDG_DOWNLOAD_DIR=\"/tmp/old\"\n";
  // The commented line stands last in the file, so a reader that took the last match without
  // looking at the # would answer /tmp/old.
  EXPECT_EQ(paths.download_dir()->string(), (tmp / "Real").string());
  fs::remove_all(tmp);
}

// The save dialog of a video starts here: the user's Videos folder when there
// is one, the Downloads folder otherwise, never a folder that is not there nor
// the whole home folder.
TEST(PathResolver, VideoFolderIsTheUsersVideosFolderOrDownloads) {
  auto tmp = fs::temp_directory_path() / "velmora-videos-test";
  EnvGuard env;
  env.set("HOME", tmp.c_str());
  env.set("XDG_CONFIG_HOME", (tmp / "config").c_str());
  env.set("XDG_DOWNLOAD_DIR", nullptr);
  env.set("XDG_VIDEOS_DIR", nullptr);
  shell::PathResolver paths("id");
  struct Case {
    const char* name;
    const char* user_dirs;             // user-dirs.dirs, or none
    std::vector<const char*> folders;  // made under HOME
    const char* expected;              // under HOME
  } cases[] = {
      {"nothing set, no Videos folder", nullptr, {}, "Downloads"},
      {"nothing set, ~/Videos there", nullptr, {"Videos"}, "Videos"},
      {"the user's own videos folder", "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n", {"Filme", "Videos"}, "Filme"},
      {"named but missing: ~/Videos", "XDG_VIDEOS_DIR=\"$HOME/Gone\"\n", {"Videos"}, "Videos"},
      {"turned off ($HOME): not the home folder", "XDG_VIDEOS_DIR=\"$HOME\"\n", {}, "Downloads"},
      {"turned off, Downloads of its own",
       "XDG_VIDEOS_DIR=\"$HOME/\"\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n",
       {},
       "Fetched"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh home. The case before "turned off ($HOME)" makes a Videos folder,
    // and if it stayed, the answer would be Videos instead of Downloads.
    fs::remove_all(tmp);
    fs::create_directories(tmp / "config");
    if (c.user_dirs) std::ofstream(tmp / "config" / "user-dirs.dirs") << c.user_dirs;
    for (const char* folder : c.folders) fs::create_directories(tmp / folder);
    auto got = paths.resolve(shell::BaseDirectory::Video);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->string(), (tmp / c.expected).string());
  }
  // The last case left a user-dirs.dirs that sets the videos folder to $HOME/, so this also shows
  // that the environment variable wins over the file.
  env.set("XDG_VIDEOS_DIR", (tmp / "Clips").c_str());
  fs::create_directories(tmp / "Clips");
  EXPECT_EQ(paths.video_dir()->string(), (tmp / "Clips").string());
  fs::remove_all(tmp);
}

TEST(PathResolver, ResourceFolderIsTheExecutableFolder) {
  shell::PathResolver paths("id");
  auto dir = paths.resource_dir();
  ASSERT_TRUE(dir.has_value());
  // Looks for the test program itself, so renaming that binary means changing this name too.
  EXPECT_TRUE(fs::exists(*dir / "test_shell"));
}

}  // namespace
