/*
 * Launches default handlers through GIO and asks the file manager over the session bus to select a
 * file. A reveal tries the bus first and falls back to opening the parent folder through open_uri.
 * The bus call is synchronous, so callers should be on a thread that may wait.
 */
#include <gio/gio.h>

#include <memory>

#include "plugins/opener/launcher.hpp"
#include "shell/glib_ptr.hpp"

namespace plugins::opener {
namespace {

// Takes over the error, so the caller must not free it; a null one gives a fixed text.
std::string message_of(GError* raw) {
  shell::GErrorPtr e(raw);
  return e ? e->message : "unknown error";
}

class GioLauncher : public Launcher {
 public:
  std::expected<void, std::string> open_uri(const std::string& uri) override {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
      return std::unexpected("failed to open " + uri + ": " + message_of(error));
    return {};
  }

  std::expected<void, std::string> reveal(const std::filesystem::path& path) override {
    auto uri = file_uri(path);
    if (!uri) return std::unexpected(uri.error());
    GError* error = nullptr;
    shell::GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (bus) {
      // The "^as" part of the format reads a null-terminated array, hence the trailing nullptr.
      // The call waits at most 5000 ms for a reply.
      const char* uris[] = {uri->c_str(), nullptr};
      shell::GVariantPtr reply(g_dbus_connection_call_sync(
          bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
          "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error));
      if (reply) return {};
    }
    // Set by a failed connection or a failed call; dropped, because the fallback reports its own
    // result.
    if (error) g_error_free(error);
    // No file manager on the bus: open the folder that holds the file.
    auto folder = file_uri(path.parent_path());
    if (!folder) return std::unexpected(folder.error());
    return open_uri(*folder);
  }
};

}  // namespace

std::shared_ptr<Launcher> gio_launcher() { return std::make_shared<GioLauncher>(); }

std::expected<std::string, std::string> file_uri(const std::filesystem::path& path) {
  GError* error = nullptr;
  shell::GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, &error));
  if (!uri) return std::unexpected("invalid path " + path.string() + ": " + message_of(error));
  return std::string(uri.get());
}

}  // namespace plugins::opener
