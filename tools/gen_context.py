#!/usr/bin/env python3
"""Compiles the application configuration into C++.

Reads <config>/app.json with the build settings of one profile from
<config>/build-settings.json ("${name}" in any text of app.json is replaced by the
setting), decodes the bundled window icon, and writes one C++ file that defines
what src/context/generated_context.hpp declares. Everything is checked here, so the
emitted code only holds literal values.
"""
import argparse
import io
import os
import re
import sys
import urllib.parse
from PIL import Image

import cpp_literals

PLACEHOLDER = re.compile(r"\$\{([A-Za-z0-9_]+(?:\.[A-Za-z0-9_]+)?)\}")
SEMVER = re.compile(
    r"^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)"
    r"(?:-((?:0|[1-9]\d*|\d*[A-Za-z-][0-9A-Za-z-]*)(?:\.(?:0|[1-9]\d*|\d*[A-Za-z-][0-9A-Za-z-]*))*))?"
    r"(?:\+([0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*))?$")

# Window settings the shell's window record carries, and the JSON key of each.
WINDOW_FIELDS = {
    "label": ("label", str), "title": ("title", str), "url": ("url", str),
    "width": ("width", int), "height": ("height", int),
    "minWidth": ("min_width", int), "minHeight": ("min_height", int),
    "resizable": ("resizable", bool), "create": ("create", bool), "visible": ("visible", bool),
    "center": ("center", bool), "fullscreen": ("fullscreen", bool), "maximized": ("maximized", bool),
    "decorations": ("decorations", bool),
}
# Settings that keep the shell's and the web view's own behaviour here; written in
# the configuration for the record, checked for their type only.
WINDOW_OTHER = {
    "transparent": bool, "alwaysOnTop": bool, "alwaysOnBottom": bool, "skipTaskbar": bool,
    "contentProtected": bool, "visibleOnAllWorkspaces": bool, "incognito": bool, "maximizable": bool,
    "minimizable": bool, "closable": bool, "focus": bool, "focusable": bool, "shadow": bool,
    "dragDropEnabled": bool, "zoomHotkeysEnabled": bool, "browserExtensionsEnabled": bool,
    "javascriptDisabled": bool, "useHttpsScheme": bool,
}
# The sizes of the application's icon group; the window icon is read at one of them.
ICON_SIZES = {16, 24, 32, 48, 64}


class ConfigError(Exception):
    pass


def load_json(path):
    import json
    try:
        with open(path, "rb") as f:
            return json.loads(f.read().decode("utf-8"))
    except (OSError, ValueError) as e:
        raise ConfigError(f"{path}: {e}")


def profile_settings(settings, profile):
    profiles = settings.get("profiles", {})
    if profile not in profiles:
        raise ConfigError(f"unknown build profile {profile!r} (have: {', '.join(sorted(profiles))})")
    merged = dict(settings.get("common", {}))
    merged.update(profiles[profile])
    # Hosts that belong to one profile whatever is being built (the production endpoints).
    for name, values in profiles.items():
        for key, value in values.items():
            merged[f"{name}.{key}"] = value
    for k, v in merged.items():
        if not isinstance(v, str):
            raise ConfigError(f"build setting {k} must be a text")
    return merged


def substitute(value, settings, where="app.json"):
    if isinstance(value, str):
        def repl(m):
            if m.group(1) not in settings:
                raise ConfigError(f"{where}: unknown build setting ${{{m.group(1)}}}")
            return settings[m.group(1)]
        out = PLACEHOLDER.sub(repl, value)
        if "${" in out:
            raise ConfigError(f"{where}: malformed placeholder in {value!r}")
        return out
    if isinstance(value, list):
        return [substitute(v, settings, f"{where}[{i}]") for i, v in enumerate(value)]
    if isinstance(value, dict):
        return {k: substitute(v, settings, f"{where}.{k}") for k, v in value.items()}
    return value


# ---- PNG -----------------------------------------------------------------------

def decode_png(data):
    """(width, height, RGBA bytes) of a PNG, decoded by Pillow."""
    try:
        with Image.open(io.BytesIO(data), formats=["PNG"]) as image:
            rgba = image.convert("RGBA")
            return rgba.width, rgba.height, rgba.tobytes()
    except (OSError, ValueError) as e:
        raise ConfigError(f"not a PNG file Pillow can read ({e})")


def bundled_icons(root, icon_paths):
    """The icon group's PNGs that exist, as (width, height, BGRA colour, mask) the
    way the platform reads an icon: mask 0 where a pixel shows."""
    icons = []
    for rel in icon_paths:
        path = os.path.join(root, rel)
        if not rel.lower().endswith(".png") or not os.path.isfile(path):
            continue
        with open(path, "rb") as f:
            try:
                w, h, rgba = decode_png(f.read())
            except ConfigError as e:
                raise ConfigError(f"{rel}: {e}")
        if w != h or w not in ICON_SIZES:
            continue
        color = bytearray(rgba)
        color[0::4], color[2::4] = rgba[2::4], rgba[0::4]
        mask = bytearray()
        for a in rgba[3::4]:
            mask += b"\x00\x00\x00\x00" if a else b"\xff\xff\xff\xff"
        icons.append((w, h, bytes(color), bytes(mask)))
    return icons


# ---- C++ emission --------------------------------------------------------------

def lit(text):
    if isinstance(text, str) and "\0" in text:
        raise ConfigError("texts may not hold NUL")
    return cpp_literals.string_literal(text)


def bytes_lit(data):
    return cpp_literals.string_view(data)


def json_expr(v):
    if isinstance(v, bool):
        return "shell::Json(%s)" % ("true" if v else "false")
    if v is None:
        return "shell::Json(nullptr)"
    if isinstance(v, int):
        return "shell::Json(std::int64_t{%d})" % v
    if isinstance(v, float):
        return "shell::Json(%r)" % v
    if isinstance(v, str):
        return "shell::Json(%s)" % lit(v)
    if isinstance(v, list):
        return "shell::Json::array({%s})" % ", ".join(json_expr(x) for x in v)
    if isinstance(v, dict):
        if not v:
            return "shell::Json::object()"
        return "shell::Json::object({%s})" % ", ".join("{%s, %s}" % (lit(k), json_expr(x)) for k, x in v.items())
    raise ConfigError(f"unsupported JSON value {v!r}")


def str_list(values):
    return "{" + ", ".join(lit(s) for s in values) + "}"


def need(obj, key, kind, where):
    if key not in obj or not isinstance(obj[key], kind) or (kind is int and isinstance(obj[key], bool)):
        raise ConfigError(f"{where}.{key} must be a {kind.__name__}")
    return obj[key]


def check_source(s, where):
    if not isinstance(s, str) or not s or any(ch.isspace() or ch in ";," for ch in s):
        raise ConfigError(f"{where}: {s!r} is not a policy source")
    return s


def emit_windows(app):
    lines = []
    windows = need(app, "windows", list, "app")
    for i, w in enumerate(windows):
        where = f"app.windows[{i}]"
        for key in w:
            if key not in WINDOW_FIELDS and key not in WINDOW_OTHER:
                raise ConfigError(f"{where}: unknown window setting {key}")
        for key, kind in WINDOW_OTHER.items():
            if key in w:
                need(w, key, kind, where)
        lines.append("  {")
        lines.append("    shell::WindowConfig w;")
        for key, (field, kind) in WINDOW_FIELDS.items():
            if key not in w:
                continue
            value = need(w, key, kind, where)
            if kind is bool:
                text = "true" if value else "false"
            elif kind is int:
                text = str(value)
            else:
                text = lit(value)
            lines.append(f"    w.{field} = {text};")
        lines.append("    c.windows.push_back(std::move(w));")
        lines.append("  }")
    return lines


def grants_generated():
    """The build resolves the window's grants (tools/gen_grants.py) into the same
    library when that generator is present; the context then carries the check."""
    return os.path.isfile(os.path.join(os.path.dirname(os.path.abspath(__file__)), "gen_grants.py"))


def backend_api_bases(settings, profile):
    """The back end the host may send tokens to: the page's API base, which is the
    profile's back-end origin followed by "/api" (web/build-settings.js)."""
    origin = settings.get("backend_origin", "")
    parts = urllib.parse.urlsplit(origin)
    if parts.scheme not in ("http", "https") or not parts.hostname or parts.path not in ("", "/") \
            or parts.query or parts.fragment or parts.username:
        raise ConfigError(f"build setting backend_origin {origin!r} is no http(s) origin")
    if profile == "release" and parts.scheme != "https":
        raise ConfigError(f"build setting backend_origin {origin!r}: a release build sends tokens over https only")
    return [origin.rstrip("/") + "/api"]


def video_origins(settings):
    """Where the back end's video addresses point: its own origin and its blob storage's."""
    return [settings[key].rstrip("/") for key in ("backend_origin", "blob_origin") if settings.get(key)]


def render(config, root, with_grants, settings, profile):
    where = "app.json"
    product = need(config, "productName", str, where)
    version = need(config, "version", str, where)
    if not SEMVER.match(version):
        raise ConfigError(f"{where}.version {version!r} is not a semantic version")
    identifier = need(config, "identifier", str, where)
    package = need(config, "package", dict, where)
    app = need(config, "app", dict, where)
    security = need(app, "security", dict, "app")
    build = need(config, "build", dict, where)
    bundle = need(config, "bundle", dict, where)
    plugins = need(config, "plugins", dict, where)

    csp = need(security, "csp", list, "app.security")
    directives = []
    for i, d in enumerate(csp):
        if not (isinstance(d, list) and len(d) == 2 and isinstance(d[0], str) and isinstance(d[1], list)):
            raise ConfigError(f"app.security.csp[{i}] must be [name, [sources]]")
        name = check_source(d[0], f"app.security.csp[{i}]")
        # A source that a build setting leaves empty is left out: the fake hub's
        # plain WebSocket origin exists in test builds only.
        directives.append((name, [check_source(s, f"app.security.csp[{i}]") for s in d[1] if s != ""]))
    if any(n == "script-src" for n, _ in directives):
        raise ConfigError("app.security.csp: script-src is derived when a page is served")
    if security.get("isolation") is not None or security.get("headers") or security.get("capabilities"):
        raise ConfigError("app.security: isolation, extra headers and inline capabilities are not supported")
    scope = need(need(security, "assetProtocol", dict, "app.security"), "scope", dict, "app.security.assetProtocol")
    asset_enabled = need(security["assetProtocol"], "enable", bool, "app.security.assetProtocol")

    dev_url = urllib.parse.urlsplit(need(build, "devUrl", str, "build"))
    if dev_url.scheme not in ("http", "https") or not dev_url.hostname:
        raise ConfigError("build.devUrl must be an http(s) URL")

    icons = bundled_icons(root, need(bundle, "icon", list, "bundle"))

    out = [
        "// Generated by tools/gen_context.py from config/. Do not edit.",
        "#include <array>",
        "#include <cstdint>",
        "#include <string_view>",
        "#include <utility>",
        "",
        '#include "context/generated_context.hpp"',
    ]
    if with_grants:
        out += ['#include "acl/access_check.hpp"', '#include "acl/generated_grants.hpp"']
    out += [
        "",
        "namespace context {",
        "",
        "namespace {",
        "",
        "struct BundledIcon {",
        "  std::uint32_t width;",
        "  std::uint32_t height;",
        "  std::string_view color;",
        "  std::string_view mask;",
        "};",
        "",
        "constexpr std::array<BundledIcon, %d> kIcons{{" % len(icons),
    ]
    for w, h, color, mask in icons:
        out.append("    {%d, %d, %s, %s}," % (w, h, bytes_lit(color), bytes_lit(mask)))
    out += [
        "}};",
        "",
        "std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }",
        "",
        "}  // namespace",
        "",
        "ApplicationConfig generated_application_config() {",
        "  ApplicationConfig c;",
        f"  c.product_name = {lit(product)};",
        f"  c.version = {lit(version)};",
        f"  c.identifier = {lit(identifier)};",
        f"  c.tray_icon = {'true' if need(app, 'trayIcon', bool, 'app') else 'false'};",
        f"  c.global_shell_objects = {'true' if need(app, 'withGlobalShellObjects', bool, 'app') else 'false'};",
    ]
    out += emit_windows(app)
    out.append("  c.security.csp = {")
    for name, sources in directives:
        out.append("      {%s, %s}," % (lit(name), str_list(sources)))
    out += [
        "  };",
        f"  c.security.csp_completion = {'true' if need(security, 'cspCompletion', bool, 'app.security') else 'false'};",
        f"  c.security.asset_protocol_enabled = {'true' if asset_enabled else 'false'};",
        f"  c.security.asset_scope_allow = {str_list(need(scope, 'allow', list, 'scope'))};",
        f"  c.security.asset_scope_deny = {str_list(need(scope, 'deny', list, 'scope'))};",
        f"  c.security.freeze_prototype = {'true' if need(security, 'freezePrototype', bool, 'app.security') else 'false'};",
        f"  c.build.frontend_dist = {lit(need(build, 'frontendDist', str, 'build'))};",
        f"  c.build.dev_url = {lit(need(build, 'devUrl', str, 'build'))};",
        f"  c.bundle.icons = {str_list(bundle['icon'])};",
        f"  c.bundle.licence_file = {lit(need(bundle, 'licenseFile', str, 'bundle'))};",
        f"  c.bundle.external_bin = {str_list(need(bundle, 'externalBin', list, 'bundle'))};",
        f"  c.bundle.macos_minimum_system_version = {lit(need(bundle, 'macOSMinimumSystemVersion', str, 'bundle'))};",
        f"  c.bundle.ios_minimum_system_version = {lit(need(bundle, 'iOSMinimumSystemVersion', str, 'bundle'))};",
        f"  c.bundle.copyright = {lit(need(bundle, 'copyright', str, 'bundle'))};",
        f"  c.plugins = {json_expr(plugins)};",
        f"  c.backend_api_bases = {str_list(backend_api_bases(settings, profile))};",
        f"  c.video_origins = {str_list(video_origins(settings))};",
        "  return c;",
        "}",
        "",
        "PackageInfo generated_package_info() {",
        "  PackageInfo p;",
        f"  p.name = {lit(need(package, 'name', str, 'package'))};",
        f"  // Checked when this file was generated, so the parse cannot fail.",
        f"  p.version = parse_semver({lit(version)}).value_or(SemVer{{}});",
        f"  p.authors = {lit(need(package, 'authors', str, 'package'))};",
        f"  p.description = {lit(need(package, 'description', str, 'package'))};",
        f"  p.package_name = {lit(need(package, 'packageName', str, 'package'))};",
        "  return p;",
        "}",
        "",
        "std::expected<IconBitmaps, std::string> load_bundled_icon(std::uint32_t width, std::uint32_t height) {",
        "  for (const auto& icon : kIcons) {",
        "    if (icon.width != width || icon.height != height) continue;",
        "    auto mask = icon.mask;",
        "    return IconBitmaps{bytes_of(icon.color),",
        "                       [mask]() -> std::expected<std::vector<std::uint8_t>, std::string> { return bytes_of(mask); }};",
        "  }",
        '  return std::unexpected(std::string("no icon of that size in the executable"));',
        "}",
        "",
        "shell::Context create_generated_context(PageAssets assets) {",
        "  auto config = generated_application_config();",
        "  // This platform has no system icon metric: 0 asks for the default size.",
        "  auto icon = load_default_window_icon(0, 0, load_bundled_icon);",
        "  auto c = make_shell_context(config, std::move(assets), std::move(icon), generated_package_info());",
    ]
    if with_grants:
        out += [
            "  c.access_check = acl::make_access_check(acl::generated_grant_table());",
            "  c.global_scope = acl::make_global_scope(acl::generated_grant_table());",
        ]
    out += [
        "  return c;",
        "}",
        "",
        "}  // namespace context",
        "",
    ]
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--config", required=True, help="the config folder")
    parser.add_argument("--profile", required=True, help="build settings profile (test, release)")
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    try:
        settings = profile_settings(load_json(os.path.join(args.config, "build-settings.json")), args.profile)
        config = substitute(load_json(os.path.join(args.config, "app.json")), settings)
        root = os.path.dirname(os.path.abspath(args.config))
        text = render(config, root, grants_generated(), settings, args.profile)
    except ConfigError as e:
        print(f"gen_context: {e}", file=sys.stderr)
        return 1
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    tmp = args.out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
