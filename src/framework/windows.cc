#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>
#include "framework/bridge_script.h"
#include "framework/content_rules.h"
#include "framework/core.h"
#include "framework/drag_drop.h"
#include "framework/web_downloads.h"
#include "platform/app_log.h"
#include "platform/origins.h"
#include "platform/paths.h"

namespace hx::fw::detail {
namespace {

GdkRGBA to_gdk(const Rgba& c) {
  constexpr double kChannel = 255.0;
  return GdkRGBA{c.r / kChannel, c.g / kChannel, c.b / kChannel, c.a / kChannel};
}

void add_script(WebKitUserContentManager* content, const std::string& source,
                WebKitUserScript** keep = nullptr) {
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  if (keep != nullptr) {
    *keep = script;
  } else {
    webkit_user_script_unref(script);
  }
}

// At every start (and redirect) of a top-level load the hook is asked anew, so what it
// injects (the relay port among it) follows the moment of the load, never the launch.
// For a navigation the page or its history started, the view's URI is still the page being
// left, so the hook is asked about the navigation's target first. Asking about one URL too
// many is harmless: the script's own guard runs it only in a document that qualifies.
void refresh_page_script(WindowEntry& entry) {
  Core& core = *entry.core;
  if (entry.page_script != nullptr) {
    webkit_user_content_manager_remove_script(entry.content, entry.page_script);
    webkit_user_script_unref(entry.page_script);
    entry.page_script = nullptr;
  }
  if (!core.page_load) return;
  const char* uri = webkit_web_view_get_uri(entry.view);
  std::string script;
  for (const std::string& url : {entry.navigation_target, std::string(uri != nullptr ? uri : "")}) {
    if (!url.empty()) script = core.page_load(core.handle(), entry.label, url);
    if (!script.empty()) break;
  }
  if (script.empty()) return;
  add_script(entry.content, guarded_page_script(script, core.config.access.service_domain),
             &entry.page_script);
}

std::string view_uri(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr ? uri : "";
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& entry = *static_cast<WindowEntry*>(data);
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      entry.provisional = true;
      entry.load_start_uri = view_uri(view);
      entry.redirected_to.clear();
      refresh_page_script(entry);
      break;
    case WEBKIT_LOAD_REDIRECTED: refresh_page_script(entry); break;
    case WEBKIT_LOAD_COMMITTED:
      // The bridge judges every call by the document the view shows now.
      entry.provisional = false;
      entry.committed_uri = view_uri(view);
      entry.listeners.clear();
      break;
    case WEBKIT_LOAD_FINISHED: entry.provisional = false; break;
  }
}

// The view's URL is its main frame's. While that frame's load is provisional, a new URL is
// the target of a server redirect: WebKit reports it before the redirected request is checked
// against the content rules, so it is known also when a rule stops that request (whose
// failure names the URL that redirected).
void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto& entry = *static_cast<WindowEntry*>(data);
  const std::string uri = view_uri(view);
  if (entry.provisional && !uri.empty() && uri != entry.load_start_uri) entry.redirected_to = uri;
}

// WebKit's policy error for a load that a content rule stopped; WebKitGTK 4.1 names no
// constant for it.
constexpr int kBlockedByContentRule = 104;

// "load-failed" comes for the main frame only, so a rule's failure here is the main frame's.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer data) {
  if (!g_error_matches(error, WEBKIT_POLICY_ERROR, kBlockedByContentRule)) return FALSE;
  auto& entry = *static_cast<WindowEntry*>(data);
  entry.provisional = false;
  const std::string blocked = entry.redirected_to.empty() ? std::string(failing_uri) : entry.redirected_to;
  // The hook may close this very window: keep a copy of it for the call.
  if (const auto hook = entry.config.on_blocked_load) hook(blocked);
  return TRUE;  // no error page: the view keeps the page it shows
}

// Every navigation (links, script, forms, history, server redirects) is decided here before
// its request is sent, for the main frame and for the frames inside its page alike. The
// target is noted for the page-load hook; the decision is left to WebKit.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto& entry = *static_cast<WindowEntry*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  entry.navigation_target = uri != nullptr ? uri : "";
  return FALSE;
}

gboolean on_view_close(WebKitWebView*, gpointer data) {
  auto& entry = *static_cast<WindowEntry*>(data);
  gtk_widget_destroy(GTK_WIDGET(entry.window));
  return TRUE;
}

void on_window_destroy(GtkWidget*, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  Core& core = *entry->core;
  const std::string label = entry->label;
  if (entry->page_script != nullptr) webkit_user_script_unref(entry->page_script);
  g_object_unref(entry->content);
  {
    std::lock_guard lock(core.labels_mutex);
    core.labels.erase(label);
  }
  if (entry->accelerators != nullptr) g_object_unref(entry->accelerators);
  core.windows.erase(label);  // frees entry
  // A window closed only to be built anew is not the last one.
  if (core.windows.empty() && core.replacing != label) core.request_exit();
}

// The window manager's buttons follow the functions we allow on the realized window (the
// Motif hints that X window managers read).
void on_realize_functions(GtkWidget* widget, gpointer data) {
  gdk_window_set_functions(gtk_widget_get_window(widget), static_cast<GdkWMFunction>(GPOINTER_TO_INT(data)));
}

void limit_window_functions(GtkWindow* window, const WindowConfig& config) {
  if (config.minimizable && config.maximizable) return;
  int functions = GDK_FUNC_MOVE | GDK_FUNC_CLOSE;
  if (config.resizable) functions |= GDK_FUNC_RESIZE;
  if (config.minimizable) functions |= GDK_FUNC_MINIMIZE;
  if (config.maximizable) functions |= GDK_FUNC_MAXIMIZE;
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
  g_signal_connect(window, "realize", G_CALLBACK(on_realize_functions), GINT_TO_POINTER(functions));
}

gboolean on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& entry = *static_cast<WindowEntry*>(data);
  hx::app_log(spdlog::level::warn, "web process of window {} ended ({})", entry.label,
              static_cast<int>(reason));
  return FALSE;
}

WebKitWebView* make_view(Core& core, WindowEntry& entry, WebKitUserContentFilter* rules) {
  entry.content = webkit_user_content_manager_new();
  if (rules != nullptr) webkit_user_content_manager_add_filter(entry.content, rules);
  const std::string handler(kBridgeHandler);
  webkit_user_content_manager_register_script_message_handler_with_reply(entry.content, handler.c_str(),
                                                                         nullptr);
  const std::string signal = "script-message-with-reply-received::" + handler;
  g_signal_connect(entry.content, signal.c_str(), G_CALLBACK(on_bridge_message), &entry);
  for (const auto& script : interface_script_texts({.key = entry.key,
                            .window_label = entry.label,
                            .service_domain = core.config.access.service_domain,
                            .drag_drop = entry.drag_drop})) {
    add_script(entry.content, script);
  }
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", core.context, "user-content-manager", entry.content,
                   "is-controlled-by-automation", core.automation ? TRUE : FALSE, nullptr));
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &entry);
#ifndef NDEBUG
  // The inspector belongs to development builds; release builds never offer it to pages.
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view), TRUE);
#endif
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &entry);
  g_signal_connect(view, "notify::uri", G_CALLBACK(on_uri_changed), &entry);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &entry);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), &entry);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &entry);
  if (entry.drag_drop) connect_drag_drop(view, entry);
  return view;
}

WebKitWebContext* make_context(Core& core) {
  const std::string& id = core.config.identity.identifier;
  // The app closes both folders to other accounts at start, before they are handed over here:
  // the cache keeps the addresses the pages loaded, the proxy's secret among them.
  const auto data = hx::platform::data_dir(id);
  const auto cache = hx::platform::cache_dir(id);
  WebKitWebsiteDataManager* manager = nullptr;
  if (data && cache) {
    // The cache lives where the desktop clears caches; earlier builds kept it in the data
    // folder, whose copy is removed the first time this one starts.
    std::error_code ignored;
    std::filesystem::remove_all(*data / "cache", ignored);
    const std::string base = data->string();
    const std::string cache_dir = cache->string();
    manager = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                              cache_dir.c_str(), nullptr);
  } else {
    manager = webkit_website_data_manager_new_ephemeral();
  }
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  return context;
}

}  // namespace

namespace {

int menu_bar_height(const WindowEntry& entry) {
  int bar = 0;
  if (entry.menu_bar != nullptr) gtk_widget_get_preferred_height(entry.menu_bar, nullptr, &bar);
  return bar;
}

}  // namespace

// The configured sizes are the web view's: a menu bar above it makes the window, its minimum
// and maximum included, taller by the bar's height.
void apply_window_size(WindowEntry& entry) {
  const WindowConfig& config = entry.config;
  const int bar = menu_bar_height(entry);
  const int width = static_cast<int>(config.width);
  const int height = static_cast<int>(config.height) + bar;
  if (gtk_widget_get_realized(GTK_WIDGET(entry.window))) {
    gtk_window_resize(entry.window, width, height);
  } else {
    gtk_window_set_default_size(entry.window, width, height);
  }
  GdkGeometry hints{};
  int mask = 0;
  if (config.min_width || config.min_height) {
    hints.min_width = static_cast<int>(config.min_width.value_or(0));
    hints.min_height = static_cast<int>(config.min_height.value_or(0)) + bar;
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (config.max_width || config.max_height) {
    hints.max_width = static_cast<int>(config.max_width.value_or(G_MAXSHORT));
    hints.max_height = config.max_height ? static_cast<int>(*config.max_height) + bar : G_MAXSHORT;
    mask |= GDK_HINT_MAX_SIZE;
  }
  if (mask != 0) {
    gtk_window_set_geometry_hints(entry.window, nullptr, &hints, static_cast<GdkWindowHints>(mask));
  }
}

// GTK centres a window once, when it is first shown; one that is already shown is moved to
// the centre of its monitor's work area by the same rule, at its configured size.
void centre_shown_window(WindowEntry& entry) {
  GtkWidget* widget = GTK_WIDGET(entry.window);
  GdkWindow* shown = gtk_widget_get_window(widget);
  if (shown == nullptr || !gtk_widget_get_mapped(widget)) return;
  if ((gdk_window_get_state(shown) & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) != 0) return;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(widget), shown);
  if (monitor == nullptr) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  const int width = static_cast<int>(entry.config.width);
  const int height = static_cast<int>(entry.config.height) + menu_bar_height(entry);
  gtk_window_move(entry.window, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

std::string window_url(const WindowConfig& config) {
  const auto colon = config.url.find(':');
  const bool has_scheme =
      colon != std::string::npos && colon > 0 &&
      std::all_of(config.url.begin(), config.url.begin() + static_cast<std::ptrdiff_t>(colon),
                  [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; });
  if (has_scheme) return config.url;
  std::string_view path = config.url;
  while (path.starts_with('/')) path.remove_prefix(1);
  return fmt::format("{}/{}", hx::platform::kAssetOrigin, path);
}

void ensure_context(Core& core) {
  if (core.context != nullptr) return;
  core.context = make_context(core);
  refuse_downloads(core);
  core.js = jsc_context_new();
  register_asset_scheme(core);
}

namespace {

using RulesReady = std::function<void(hx::Result<WebKitUserContentFilter*>)>;

struct RulesCompilation {
  std::shared_ptr<Core> core;
  std::string rules;
  std::string folder;
};

// Hands the outcome of compiling `rules` to every window waiting for them.
void rules_done(Core& core, const std::string& rules, const hx::Result<WebKitUserContentFilter*>& outcome) {
  const auto waiting = core.compiling.extract(rules);
  for (const auto& then : waiting.mapped()) then(outcome);
}

void on_rules_compiled(GObject* store, GAsyncResult* result, gpointer data) {
  std::unique_ptr<RulesCompilation> job(static_cast<RulesCompilation*>(data));
  GError* error = nullptr;
  WebKitUserContentFilter* filter =
      webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
  g_object_unref(store);
  // The compiled list stays in memory (web processes started later get it from there), so
  // its file is of no further use.
  std::error_code ignored;
  std::filesystem::remove_all(job->folder, ignored);
  Core& core = *job->core;
  hx::Result<WebKitUserContentFilter*> outcome = filter;
  if (filter != nullptr) {
    core.content_filters.emplace(job->rules, filter);
  } else {
    outcome = hx::fail(fmt::format("content rules: {}", error != nullptr ? error->message : "not compiled"));
    hx::app_log(spdlog::level::warn, "{}", outcome.error());
    g_clear_error(&error);
  }
  rules_done(core, job->rules, outcome);
}

// Compiles in a private folder of the temporary directory, removed once the list is in memory.
void compile_rules(Core& core, const std::string& rules) {
  GError* error = nullptr;
  gchar* folder = g_dir_make_tmp("hx-content-rules-XXXXXX", &error);
  if (folder == nullptr) {
    const std::string reason = fmt::format("content rules: {}", error->message);
    g_clear_error(&error);
    rules_done(core, rules, hx::fail(reason));
    return;
  }
  auto* job = new RulesCompilation{core.shared_from_this(), rules, folder};
  WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(folder);
  g_free(folder);
  GBytes* source = g_bytes_new(rules.data(), rules.size());
  webkit_user_content_filter_store_save(store, "rules", source, nullptr, on_rules_compiled, job);
  g_bytes_unref(source);
}

}  // namespace

void window_rules(Core& core, const WindowConfig& config, RulesReady then) {
  const std::string rules = main_frame_block_rules(config.blocked_main_frame_urls);
  if (rules.empty()) {
    then(nullptr);
    return;
  }
  if (const auto found = core.content_filters.find(rules); found != core.content_filters.end()) {
    then(found->second);
    return;
  }
  // Windows waiting for the same rules are built in the order they asked.
  auto& waiting = core.compiling[rules];
  waiting.push_back(std::move(then));
  if (waiting.size() == 1) compile_rules(core, rules);
}

hx::Result<void> create_window(Core& core, const WindowConfig& config, WebKitUserContentFilter* rules) {
  if (core.find(config.label) != nullptr) {
    return hx::fail(fmt::format("a window labelled {} already exists", config.label));
  }
  if (rules == nullptr && !config.blocked_main_frame_urls.empty()) {
    return hx::fail("its content rules are not compiled");
  }
  ensure_context(core);
  auto owned = std::make_unique<WindowEntry>();
  WindowEntry& entry = *owned;
  entry.core = &core;
  entry.label = config.label;
  entry.key = new_bridge_key();
  entry.config = config;
  entry.drag_drop = config.drag_drop_enabled;
  entry.view = make_view(core, entry, rules);
  if (config.background) {
    const GdkRGBA rgba = to_gdk(*config.background);
    webkit_web_view_set_background_color(entry.view, &rgba);
  }

  entry.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(entry.window, config.title.c_str());
  gtk_window_set_resizable(entry.window, config.resizable ? TRUE : FALSE);
  limit_window_functions(entry.window, config);
  if (config.center) gtk_window_set_position(entry.window, GTK_WIN_POS_CENTER);
  entry.layout = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  gtk_box_pack_end(entry.layout, GTK_WIDGET(entry.view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(entry.window), GTK_WIDGET(entry.layout));
  if (core.menu) {
    attach_menu_bar(entry);
  } else {
    apply_window_size(entry);
  }
  gtk_application_add_window(core.gtk_app, entry.window);
  g_signal_connect(entry.window, "destroy", G_CALLBACK(on_window_destroy), &entry);

  {
    std::lock_guard lock(core.labels_mutex);
    core.labels.insert(config.label);
  }
  core.windows.emplace(config.label, std::move(owned));

  webkit_web_view_load_uri(entry.view, window_url(config).c_str());
  if (config.visible) {
    gtk_widget_show_all(GTK_WIDGET(entry.window));
    if (config.focus) gtk_window_present(entry.window);
  }
  return {};
}

void install_default_icon(const AppConfig& config) {
  if (config.default_icon_png.empty()) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  GError* error = nullptr;
  if (gdk_pixbuf_loader_write(loader, config.default_icon_png.data(), config.default_icon_png.size(),
                              &error) &&
      gdk_pixbuf_loader_close(loader, &error)) {
    gtk_window_set_default_icon(gdk_pixbuf_loader_get_pixbuf(loader));
  } else {
    hx::app_log(spdlog::level::warn, "failed to load the default window icon: {}",
                error != nullptr ? error->message : "unknown error");
    g_clear_error(&error);
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
}

}  // namespace hx::fw::detail
