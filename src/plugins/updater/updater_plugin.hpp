// The self-update plugin ("updater"), configured by the "updater" entry of the
// plugin settings: {active, endpoints: [manifest URL...], pubkey: minisign key}.
//
// Commands (the page wrapper is web/src/lib/host/updater.ts):
//   check                {headers?, timeout?}  -> null, or {rid, currentVersion, version, date, body, rawJson}
//   download             {rid, onEvent}        -> null; the verified package stays in the host
//   install              {rid}                 -> null; needs a finished download
//   download_and_install {rid, onEvent}        -> null
// onEvent receives {event: "Started", data: {contentLength}}, {event: "Progress",
// data: {chunkLength}} and {event: "Finished"}. A package whose signature does not
// verify against the configured key is refused and never installed.
#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>

#include "shell/json.hpp"
#include "shell/plugin.hpp"

namespace plugins::updater {

struct Settings {
  bool active = false;
  std::vector<std::string> endpoints;
  std::string pubkey;
};

Settings read_settings(const shell::Json& plugin_config);

// Downloads the package at `url`, reporting progress through `on_event`, and
// checks it against `signature` and `pubkey`. Only a verified package comes back.
std::expected<std::vector<std::uint8_t>, std::string> download_verified(
    const std::string& url, const std::string& signature, const std::string& pubkey,
    const std::function<void(const shell::Json&)>& on_event);

}  // namespace plugins::updater

namespace plugins {

shell::Plugin updater_plugin();

}  // namespace plugins
