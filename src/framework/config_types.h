#pragma once
// Plain records the configuration fills and the framework reads when it builds the
// application. No GTK or WebKit here: the configuration and its tests stay toolkit-free.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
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
  // Main-frame documents the web view never requests: URL filters in the regular-expression
  // subset of WebKit's content rules (literal_url_filter() in framework/content_rules.h makes
  // one of a plain text), matched case-sensitively against the URL without its fragment. A
  // frame inside the page still loads them. They are in force before the window's first load.
  std::vector<std::string> blocked_main_frame_urls;
  // Called on the GTK thread when one of those filters stopped a load of the main frame, with
  // the URL it stopped (for a server redirect, the redirect's target). The view keeps the page
  // it showed.
  std::function<void(const std::string& url)> on_blocked_load;
};

// Which pages a resolved access entry fits: our embedded pages, https pages of the
// service's domain itself, or https pages of any host under that domain.
enum class PageScope { Local, ServiceDomain, ServiceSubHosts };

// One resolved access entry: the window label it names and the pages it fits.
struct AccessEntry {
  std::string window;
  PageScope pages = PageScope::Local;
};

// A module's global scope: JSON values the module reads ({"path": ...}, {"url": ...}).
struct Scope {
  std::vector<std::string> allow;  // JSON texts
  std::vector<std::string> deny;
};

// The resolved access data the build worked out of the manifests and capabilities.
// Command keys: an application command's bare name ("runner_status"), a module's command
// "plugin:" + module + "|" + command ("plugin:event|listen").
struct AccessControl {
  // The host of both remote contexts: the bridge, its events and the interface scripts trust
  // its https pages (and our asset origin) and no others.
  std::string service_domain;
  std::map<std::string, std::vector<AccessEntry>, std::less<>> allowed;
  std::map<std::string, std::vector<AccessEntry>, std::less<>> denied;
  std::map<std::string, Scope, std::less<>> global_scopes;  // module -> scope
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
  AccessControl access;
  AssetLookup assets;
  // PNG bytes of the default window icon; empty = no default icon.
  std::span<const std::uint8_t> default_icon_png;
  // URL schemes whose links are the application's ("halvanth"): handed to the running
  // instance, reported by the deep-link plug-in and dropped by a restart.
  std::vector<std::string> deep_link_schemes;
};

}  // namespace hx::fw
