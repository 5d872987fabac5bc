#pragma once
// Plain records the configuration fills and the framework reads when it builds the
// application. No GTK or WebKit here: the configuration and its tests stay toolkit-free.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hx::fw {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba&) const = default;
};

// One window and its single web view; the window's label is also its web view's label.
struct WindowConfig {
  std::string label;
  std::string title;
  // An asset path inside the embedded files ("index.html", "/updater.html") or a full
  // URL ("https://...", "hxapp://localhost/x.html").
  std::string url;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  bool center = false;
  bool resizable = true;
  // Without either, the window is a dialog whose manager offers only move and close (and
  // resize when resizable).
  bool minimizable = true;
  bool maximizable = true;
  bool visible = true;
  bool focus = true;
  bool drag_drop_enabled = true;
  // Created by the framework when the loop is ready; false for windows made from code.
  bool create = true;
  std::optional<Rgba> background;
  // Asked before every navigation of the window's web view, server redirects included, with
  // the target's URL; false cancels the navigation before its request is sent.
  std::function<bool(const std::string& url)> on_navigation;
};

// A capability grants its command keys to pages of its windows in its contexts.
// Command keys: an application command's bare name ("runner_status"), a framework or
// plug-in command "plugin:" + module + "|" + command ("plugin:event|listen").
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;  // exact window labels
  bool local = false;                // pages of our own asset origin
  // https pages of this domain and of every sub-host of it; absent = no remote context.
  std::optional<std::string> remote_domain;
  std::set<std::string, std::less<>> commands;
};

// One embedded front-end file: a complete brotli stream of its bytes. An empty mime
// means "by the key's extension".
struct Asset {
  std::span<const std::uint8_t> brotli;
  std::string_view mime;
};

// Exact-key lookup of the embedded file table: "/index.html" -> the file, else nullopt.
using AssetLookup = std::function<std::optional<Asset>(std::string_view key)>;

struct AppIdentity {
  std::string name;        // "Halvanth"
  std::string version;     // "0.3.53"
  std::string identifier;  // reverse-domain application identifier
};

// The whole configuration the framework builds the application from; read-only once built.
struct AppConfig {
  AppIdentity identity;
  std::vector<WindowConfig> windows;
  std::vector<Capability> capabilities;
  AssetLookup assets;
  // PNG bytes of the default window icon; empty = no default icon.
  std::span<const std::uint8_t> default_icon_png;
  // URL schemes whose links the deep-link plug-in takes as the application's ("halvanth").
  std::vector<std::string> deep_link_schemes;
};

}  // namespace hx::fw
