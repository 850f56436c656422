#!/usr/bin/python3
"""Resolves the window capabilities against the permission manifests into C++.

Reads config/permissions/**/*.json (one manifest each) and config/capabilities/*.json,
fills ${...} placeholders from config/build-settings.json, and writes a source file
that defines acl::generated_grant_table() and acl::generated_manifests().

Manifest file:
  "manifest":    its key ("fs", "core:window", "__app-acl__")
  "commands":    shorthand: each command gets a permission "allow-<command in kebab case>"
  "permissions": [{identifier, description?, commands?: {allow, deny}, scope?: {allow, deny},
                   platforms?, profiles? (absent: every build profile), version?}]
  "sets":        [{identifier, description, permissions: [...]}]
  "default":     {description, permissions: [...]}
  Set members name a permission or set of the same manifest, or "<manifest key>:<identifier>".

Capability file:
  identifier, description, local (the embedded page may call), remote (URL patterns),
  windows, webviews (label globs), platforms (absent: every target),
  permissions: ["<manifest key>:<identifier>" or a program identifier, or
                {"identifier": ..., "allow": [...], "deny": [...]}]
"""

import argparse
import json
import re
import sys
from pathlib import Path

import cpp_literals

APP_MANIFEST = "__app-acl__"
RESERVED = "default"


class GenError(Exception):
    pass


# ---- build settings and placeholders ---------------------------------------------


def load_variables(config_dir: Path, profile: str) -> dict:
    path = config_dir / "build-settings.json"
    settings = json.loads(path.read_text(encoding="utf-8"))
    profiles = settings.get("profiles", {})
    if profile not in profiles:
        raise GenError(f"unknown build profile {profile!r} (have: {', '.join(sorted(profiles))})")
    variables = dict(settings.get("common", {}))
    variables.update(profiles[profile])
    # Hosts that belong to one profile whatever is being built (the production back end).
    for name, values in profiles.items():
        for key, value in values.items():
            variables[f"{name}.{key}"] = value
    return variables


PLACEHOLDER = re.compile(r"\$\{([^}]*)\}")


def substitute(value, variables: dict, where: str):
    if isinstance(value, str):
        def one(match):
            name = match.group(1)
            if name not in variables:
                raise GenError(f"{where}: unknown build setting ${{{name}}}")
            return str(variables[name])
        return PLACEHOLDER.sub(one, value)
    if isinstance(value, list):
        return [substitute(v, variables, where) for v in value]
    if isinstance(value, dict):
        return {k: substitute(v, variables, where) for k, v in value.items()}
    return value


# ---- manifests ---------------------------------------------------------------------


def kebab(command: str) -> str:
    return command.replace("_", "-")


def string_list(value, where: str) -> list:
    if value is None:
        return []
    if not isinstance(value, list) or not all(isinstance(v, str) for v in value):
        raise GenError(f"{where}: expected a list of strings")
    return list(value)


def read_permission(raw: dict, where: str) -> dict:
    ident = raw.get("identifier")
    if not isinstance(ident, str) or not ident:
        raise GenError(f"{where}: permission without identifier")
    if ident == RESERVED:
        raise GenError(f"{where}: {RESERVED!r} names the default set, not a permission")
    commands = raw.get("commands", {})
    scope = raw.get("scope", {})
    version = raw.get("version")
    if version is not None and (not isinstance(version, int) or version < 1):
        raise GenError(f"{where}: {ident}: version must be a positive integer")
    scope_allow = scope.get("allow")
    scope_deny = scope.get("deny")
    for name, lst in (("allow", scope_allow), ("deny", scope_deny)):
        if lst is not None and not isinstance(lst, list):
            raise GenError(f"{where}: {ident}: scope {name} must be a list")
    platforms = raw.get("platforms")
    profiles = raw.get("profiles")
    return {
        "identifier": ident,
        "description": raw.get("description"),
        "allow": string_list(commands.get("allow"), f"{where}: {ident}"),
        "deny": string_list(commands.get("deny"), f"{where}: {ident}"),
        "scope_allow": scope_allow,
        "scope_deny": scope_deny,
        "platforms": None if platforms is None else string_list(platforms, f"{where}: {ident}"),
        "profiles": None if profiles is None else string_list(profiles, f"{where}: {ident}"),
        "version": version,
    }


def read_set(raw: dict, where: str) -> dict:
    ident = raw.get("identifier", RESERVED)
    return {
        "identifier": ident,
        "description": raw.get("description", ""),
        "members": string_list(raw.get("permissions"), f"{where}: set {ident}"),
    }


def load_manifests(config_dir: Path, variables: dict) -> dict:
    manifests = {}
    root = config_dir / "permissions"
    for path in sorted(root.rglob("*.json")):
        where = str(path.relative_to(config_dir))
        raw = substitute(json.loads(path.read_text(encoding="utf-8")), variables, where)
        key = raw.get("manifest")
        if not isinstance(key, str) or not key:
            raise GenError(f"{where}: no manifest key")
        if key in manifests:
            raise GenError(f"{where}: manifest {key!r} is defined twice")
        permissions = {}

        def add(record):
            if record["identifier"] in permissions:
                raise GenError(f"{where}: permission {record['identifier']!r} is defined twice")
            permissions[record["identifier"]] = record

        for command in string_list(raw.get("commands"), f"{where}: commands"):
            add(read_permission({"identifier": f"allow-{kebab(command)}",
                                 "commands": {"allow": [command]}}, where))
        for entry in raw.get("permissions", []):
            add(read_permission(entry, where))
        sets = {}
        for entry in raw.get("sets", []):
            s = read_set(entry, where)
            if s["identifier"] in sets or s["identifier"] in permissions or s["identifier"] == RESERVED:
                raise GenError(f"{where}: set {s['identifier']!r} clashes with another identifier")
            sets[s["identifier"]] = s
        default = read_set({**raw["default"], "identifier": RESERVED}, where) if "default" in raw else None
        manifests[key] = {
            "key": key,
            "default": default,
            "permissions": dict(sorted(permissions.items(), key=lambda kv: kv[0].encode())),
            "sets": dict(sorted(sets.items(), key=lambda kv: kv[0].encode())),
            "global_scope_schema": raw.get("global_scope_schema"),
        }
    return manifests


# ---- capabilities and resolution ---------------------------------------------------


def split_reference(reference: str, current: str) -> tuple:
    """ "fs:allow-stat" -> ("fs", "allow-stat"); a bare identifier stays in `current`."""
    if ":" in reference:
        key, ident = reference.rsplit(":", 1)
        return key, ident
    return current, reference


def command_key(manifest_key: str, command: str) -> str:
    if manifest_key == APP_MANIFEST:
        return command
    return f"plugin:{plugin_name(manifest_key)}|{command}"


def plugin_name(manifest_key: str) -> str:
    return manifest_key[len("core:"):] if manifest_key.startswith("core:") else manifest_key


def expand(manifests: dict, key: str, ident: str, target: str, profile: str, trail: tuple) -> list:
    """The permissions a reference reaches, sets expanded in member order."""
    node = (key, ident)
    if node in trail:
        chain = " -> ".join(f"{k}:{i}" for k, i in trail + (node,))
        raise GenError(f"permission sets refer to each other in a circle: {chain}")
    manifest = manifests.get(key)
    if manifest is None:
        raise GenError(f"no manifest {key!r} (needed for {ident!r})")
    if ident == RESERVED:
        if manifest["default"] is None:
            raise GenError(f"manifest {key!r} has no default set")
        members = manifest["default"]["members"]
    elif ident in manifest["sets"]:
        members = manifest["sets"][ident]["members"]
    elif ident in manifest["permissions"]:
        record = manifest["permissions"][ident]
        if record["platforms"] is not None and target not in record["platforms"]:
            return []
        if record["profiles"] is not None and profile not in record["profiles"]:
            return []
        return [(key, record)]
    else:
        raise GenError(f"manifest {key!r} has no permission or set {ident!r}")
    reached = []
    for member in members:
        mkey, mident = split_reference(member, key)
        reached += expand(manifests, mkey, mident, target, profile, trail + (node,))
    return reached


def load_capabilities(config_dir: Path, variables: dict) -> list:
    capabilities = []
    for path in sorted((config_dir / "capabilities").glob("*.json")):
        where = str(path.relative_to(config_dir))
        raw = substitute(json.loads(path.read_text(encoding="utf-8")), variables, where)
        raw["_where"] = where
        capabilities.append(raw)
    if not capabilities:
        raise GenError("no capability files under capabilities/")
    return capabilities


def unique(entries: list) -> list:
    """The entries in order, each once: a profile's setting may repeat another's."""
    out = []
    for e in entries:
        if e not in out:
            out.append(e)
    return out


def resolve(manifests: dict, capabilities: list, target: str, profile: str) -> dict:
    allowed, denied, command_scopes, global_scopes = {}, {}, {}, {}
    next_key = 1
    for cap in capabilities:
        where = cap["_where"]
        # 1. Only capabilities for this target.
        platforms = cap.get("platforms")
        if platforms is not None and target not in platforms:
            continue
        contexts = ([None] if cap.get("local", True) else []) + string_list(cap.get("remote"), where)
        windows = string_list(cap.get("windows"), where)
        webviews = string_list(cap.get("webviews"), where)
        if not windows and not webviews:
            raise GenError(f"{where}: a capability names at least one window or webview")
        for entry in cap.get("permissions", []):
            if isinstance(entry, str):
                entry = {"identifier": entry}
            inline_allow = entry.get("allow") or []
            inline_deny = entry.get("deny") or []
            # 2. Look up and expand, in order.
            key, ident = split_reference(entry["identifier"], APP_MANIFEST)
            for mkey, record in expand(manifests, key, ident, target, profile, ()):
                # 3. The permission's own scope plus the entry's inline scope.
                allow = unique((record["scope_allow"] or []) + inline_allow)
                deny = unique((record["scope_deny"] or []) + inline_deny)
                if not record["allow"] and not record["deny"]:
                    # 4. Scope-only permissions widen (or narrow) the plugin's global scope.
                    if allow or deny:
                        scope = global_scopes.setdefault(plugin_name(mkey), {"allow": [], "deny": []})
                        scope["allow"] += allow
                        scope["deny"] += deny
                    continue
                # 5. Scoped commands share one new key.
                scope_key = None
                if allow or deny:
                    scope_key = next_key
                    next_key += 1
                    command_scopes[scope_key] = {"allow": allow, "deny": deny}
                # 6. One grant per execution context.
                for target_map, commands in ((allowed, record["allow"]), (denied, record["deny"])):
                    for command in commands:
                        grants = target_map.setdefault(command_key(mkey, command), [])
                        for remote in contexts:
                            grants.append({"remote": remote, "windows": windows,
                                           "webviews": webviews, "scope_key": scope_key})
    # 7. The program's own manifest subjects its commands to the check.
    return {
        "own_manifest": APP_MANIFEST in manifests,
        "allowed": dict(sorted(allowed.items(), key=lambda kv: kv[0].encode())),
        "denied": dict(sorted(denied.items(), key=lambda kv: kv[0].encode())),
        "command_scopes": command_scopes,
        "global_scopes": dict(sorted(global_scopes.items(), key=lambda kv: kv[0].encode())),
    }


def pattern_admits(pattern: str, url: str) -> bool:
    """Rough build-time test: '*' matches anything. The runtime matcher is exact."""
    return re.fullmatch(".*".join(re.escape(p) for p in pattern.split("*")), url) is not None


def check_profile_endpoints(table: dict, variables: dict) -> None:
    """The back end and blob storage the page talks to must be inside the HTTP scope."""
    keys = [g["scope_key"] for g in table["allowed"].get("plugin:http|fetch", []) if g["scope_key"]]
    patterns = [p for k in keys for p in table["command_scopes"][k]["allow"] if isinstance(p, str)]
    if not patterns:
        return
    for setting in ("backend_origin", "blob_origin"):
        origin = variables.get(setting)
        if origin and not any(pattern_admits(p, origin.rstrip("/") + "/") for p in patterns):
            raise GenError(f"build setting {setting} ({origin}) is outside the HTTP scope of the grants")


LOOPBACK_HOSTS = ("localhost", "127.", "[::1]", "0.0.0.0", "[::]")


def check_release_scopes(table: dict, profile: str) -> None:
    """A release build's HTTP plugin reaches no plain http and no loopback address:
    those are the test build's fakes, and on a user's machine any local program."""
    if profile != "release":
        return
    keys = {g["scope_key"] for command, grants in table["allowed"].items() if command.startswith("plugin:http|")
            for g in grants if g["scope_key"]}
    scopes = [table["command_scopes"][k] for k in sorted(keys)] + [table["global_scopes"].get("http", {"allow": []})]
    for scope in scopes:
        for entry in scope["allow"]:
            url = entry if isinstance(entry, str) else entry.get("url") if isinstance(entry, dict) else None
            if not isinstance(url, str) or "://" not in url:
                continue
            scheme, rest = url.split("://", 1)
            host = rest.split("/", 1)[0].rsplit("@", 1)[-1].lower()
            if scheme in ("http", "ws") or any(host.startswith(h) for h in LOOPBACK_HOSTS):
                raise GenError(f"the release grants name {url}: plain http or a loopback address")


# ---- C++ output --------------------------------------------------------------------


def cstr(text: str) -> str:
    return cpp_literals.string_literal(text)


def cjson(value) -> str:
    return f"shell::Json::parse({cstr(json.dumps(value, separators=(',', ':')))})"


def cstrings(values: list) -> str:
    return "{" + ", ".join(cstr(v) for v in values) + "}"


def cjsons(values: list) -> str:
    return "{" + ", ".join(cjson(v) for v in values) + "}"


def coptional(value, render) -> str:
    return "std::nullopt" if value is None else render(value)


def emit(table: dict, manifests: dict) -> str:
    out = [
        "// Written by tools/gen_grants.py from config/capabilities and config/permissions.",
        "// Do not edit: change the JSON files and rebuild.",
        '#include "acl/generated_grants.hpp"',
        "",
        "#include <optional>",
        "#include <utility>",
        "",
        "namespace acl {",
        "namespace {",
        "",
        "using Strings = std::vector<std::string>;",
        "using Jsons = std::vector<shell::Json>;",
        "",
        "CommandGrant grant(std::optional<std::string> remote, Strings windows, Strings webviews,",
        "                   std::optional<std::uint64_t> key) {",
        "  return CommandGrant{std::move(remote), std::move(windows), std::move(webviews), key};",
        "}",
        "",
        "PermissionRecord record(std::string id, std::optional<std::string> description, Strings allow, Strings deny,",
        "                        std::optional<Jsons> scope_allow, std::optional<Jsons> scope_deny,",
        "                        std::optional<Strings> platforms, std::optional<std::uint64_t> version) {",
        "  return PermissionRecord{std::move(id),          std::move(description), std::move(allow),",
        "                          std::move(deny),        std::move(scope_allow), std::move(scope_deny),",
        "                          std::move(platforms),   version};",
        "}",
        "",
    ]

    def grant_lines(target: str, grants_map: dict):
        lines = [f"void add_{target}([[maybe_unused]] GrantMap& map) {{"]
        for key, grants in grants_map.items():
            items = ", ".join(
                "grant({}, {}, {}, {})".format(
                    coptional(g["remote"], cstr), cstrings(g["windows"]), cstrings(g["webviews"]),
                    "std::nullopt" if g["scope_key"] is None else f"std::uint64_t{{{g['scope_key']}}}")
                for g in grants)
            lines.append(f"  map.emplace({cstr(key)}, std::vector<CommandGrant>{{{items}}});")
        lines.append("}")
        return lines

    out += grant_lines("allowed", table["allowed"]) + [""]
    out += grant_lines("denied", table["denied"]) + [""]

    # One function per manifest keeps each one small enough for the optimiser and debugger.
    for index, (key, manifest) in enumerate(manifests.items()):
        out.append(f"// {key}")
        out.append(f"void add_manifest_{index}(std::map<std::string, PermissionManifest>& all) {{")
        out.append("  PermissionManifest m;")
        if manifest["default"] is not None:
            d = manifest["default"]
            out.append(f"  m.default_set = PermissionSet{{{cstr(RESERVED)}, {cstr(d['description'])}, "
                       f"{cstrings(d['members'])}}};")
        for ident, r in manifest["permissions"].items():
            out.append("  m.permissions.emplace({}, record({}, {}, {}, {}, {}, {}, {}, {}));".format(
                cstr(ident), cstr(ident), coptional(r["description"], cstr), cstrings(r["allow"]),
                cstrings(r["deny"]), coptional(r["scope_allow"], lambda v: "Jsons" + cjsons(v)),
                coptional(r["scope_deny"], lambda v: "Jsons" + cjsons(v)),
                coptional(r["platforms"], lambda v: "Strings" + cstrings(v)),
                coptional(r["version"], lambda v: f"std::uint64_t{{{v}}}")))
        for ident, s in manifest["sets"].items():
            out.append(f"  m.sets.emplace({cstr(ident)}, PermissionSet{{{cstr(ident)}, "
                       f"{cstr(s['description'])}, {cstrings(s['members'])}}});")
        if manifest["global_scope_schema"] is not None:
            out.append(f"  m.global_scope_schema = {cjson(manifest['global_scope_schema'])};")
        out.append(f"  all.emplace({cstr(key)}, std::move(m));")
        out.append("}")
        out.append("")
    out.append("void add_manifests([[maybe_unused]] std::map<std::string, PermissionManifest>& all) {")
    out += [f"  add_manifest_{index}(all);" for index in range(len(manifests))]
    out.append("}")
    out += [
        "",
        "}  // namespace",
        "",
        "const GrantTable& generated_grant_table() {",
        "  static const GrantTable table = [] {",
        "    GrantTable t;",
        f"    t.own_manifest = {'true' if table['own_manifest'] else 'false'};",
        "    add_allowed(t.allowed);",
        "    add_denied(t.denied);",
    ]
    for key, scope in table["command_scopes"].items():
        out.append(f"    t.command_scopes.emplace(std::uint64_t{{{key}}}, ScopeLists{{Jsons{cjsons(scope['allow'])}, "
                   f"Jsons{cjsons(scope['deny'])}}});")
    for name, scope in table["global_scopes"].items():
        out.append(f"    t.global_scopes.emplace({cstr(name)}, ScopeLists{{Jsons{cjsons(scope['allow'])}, "
                   f"Jsons{cjsons(scope['deny'])}}});")
    out += [
        "    return t;",
        "  }();",
        "  return table;",
        "}",
        "",
        "const std::map<std::string, PermissionManifest>& generated_manifests() {",
        "  static const std::map<std::string, PermissionManifest> all = [] {",
        "    std::map<std::string, PermissionManifest> m;",
        "    add_manifests(m);",
        "    return m;",
        "  }();",
        "  return all;",
        "}",
        "",
        "}  // namespace acl",
        "",
    ]
    return "\n".join(out)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--config", required=True, type=Path)
    parser.add_argument("--profile", required=True)
    parser.add_argument("--out", required=True, type=Path)
    parser.add_argument("--target", default="linux", help="platform of the build (linux, windows, macos)")
    args = parser.parse_args()
    try:
        variables = load_variables(args.config, args.profile)
        manifests = load_manifests(args.config, variables)
        table = resolve(manifests, load_capabilities(args.config, variables), args.target, args.profile)
        check_profile_endpoints(table, variables)
        check_release_scopes(table, args.profile)
    except (GenError, OSError, json.JSONDecodeError, KeyError) as error:
        print(f"gen_grants: {error}", file=sys.stderr)
        return 1
    args.out.parent.mkdir(parents=True, exist_ok=True)
    text = emit(table, manifests)
    if not args.out.exists() or args.out.read_text(encoding="utf-8") != text:
        args.out.write_text(text, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
