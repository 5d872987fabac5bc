#pragma once
// The framework's private state shared by the application, its windows and the bridge.
// Only framework sources include this header; it is where GTK and WebKit types appear.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <boost/asio/thread_pool.hpp>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "framework/access.h"
#include "framework/app.h"
#include "framework/config_types.h"
#include "framework/resources.h"

namespace hx::fw::detail {

inline constexpr int kRuntimeThreads = 2;
inline constexpr int kBlockingThreads = 8;

struct Core;

// One window and its web view; lives on the GTK thread only.
struct WindowEntry {
  Core* core = nullptr;
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  WebKitUserScript* page_script = nullptr;               // the page-load hook's script of the current load
  std::string key;                                       // this view's bridge key
  std::string committed_uri;                             // URL of the document the view shows
  std::string navigation_target;                         // URL of the latest navigation the view decided on
  bool provisional = false;                              // the main frame's load has started, not committed
  std::string load_start_uri;                            // the view's URL when that load started
  std::string redirected_to;                             // where a server redirect sent that load
  std::map<std::string, std::set<long long>> listeners;  // event -> page handler ids
  WindowConfig config;                                   // sizes re-applied when a menu bar joins
  GtkBox* layout = nullptr;  // menu bar (when the application has a menu) above the view
  GtkWidget* menu_bar = nullptr;
  GtkAccelGroup* accelerators = nullptr;
  bool drag_drop = true;
  bool dragging = false;
  bool dropped = false;
  std::vector<std::string> drag_paths;
  std::vector<std::string> dropped_paths;  // announced by the latest drop, kept until the next
};

struct Core : std::enable_shared_from_this<Core> {
  AppConfig config;
  AccessTable access;
  PageLoadHook page_load;
  CommandHandler handler;
  SetupRoutine setup;
  std::vector<Plugin> plugins;
  UrlOpener url_opener;  // the shell's system opener; the opener module's only road out
  Resources resources;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states;
  std::vector<std::string> argv;
  std::filesystem::path executable;
  bool automation = false;
  std::thread::id main_thread;

  std::unique_ptr<boost::asio::thread_pool> runtime;
  std::unique_ptr<boost::asio::thread_pool> blocking;

  GtkApplication* gtk_app = nullptr;
  WebKitWebContext* context = nullptr;
  JSCContext* js = nullptr;  // makes the reply values handed back to pages
  RunCallback on_event;
  bool started = false;
  bool exit_requested = false;
  bool restart_requested = false;
  std::vector<std::string> restart_argv;  // set with restart_requested
  int exit_status = 0;
  int automation_views = 0;

  std::optional<Menu> menu;                                             // GTK thread only
  MenuEventHandler menu_handler;                                        // GTK thread only
  std::map<std::string, std::vector<NativeListener>> native_listeners;  // GTK thread only
  std::string replacing;  // label of a window being destroyed to be built anew

  std::map<std::string, std::unique_ptr<WindowEntry>> windows;  // GTK thread only
  // Compiled content rules by their JSON text, kept for the application's life, and the
  // windows waiting for a compilation under way. GTK thread only.
  std::map<std::string, WebKitUserContentFilter*> content_filters;
  std::map<std::string, std::vector<std::function<void(hx::Result<WebKitUserContentFilter*>)>>> compiling;
  mutable std::mutex labels_mutex;
  std::set<std::string> labels;  // created or queued; any thread

  AppHandle handle() { return AppHandle(shared_from_this()); }
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }
  void post_main(std::function<void()> fn);
  // Runs `fn` at once on the GTK thread, else posts it there.
  void on_main(std::function<void()> fn);

  WindowEntry* find(const std::string& label);
  // The application's own events: to every native listener of `event` (when `label` is null)
  // and to the pages that listen, in every window or in the one labelled.
  void emit(const std::string* label, const std::string& event, const nlohmann::json& payload);
  // A page's events: to pages only. A native listener acts for the application (the deep-link
  // handler shows and focuses the window), so a page may not speak for it.
  void emit_to_pages(const std::string* label, const std::string& event, const nlohmann::json& payload);
  void request_exit();
  void start();  // first activation: windows, setup, Ready
};

// windows.cc
void ensure_context(Core& core);
// The window's compiled content rules, or null when it has none: `then` runs on the GTK thread,
// at once unless they are still to be compiled, with the compiler's error if they fail.
void window_rules(Core& core, const WindowConfig& config,
                  std::function<void(hx::Result<WebKitUserContentFilter*>)> then);
// `rules`: what window_rules() gave for this configuration.
hx::Result<void> create_window(Core& core, const WindowConfig& config,
                               WebKitUserContentFilter* rules = nullptr);
std::string window_url(const WindowConfig& config);
void install_default_icon(const AppConfig& config);
// The configured size (the web view's, plus a menu bar's height), and centring a window that
// is already shown.
void apply_window_size(WindowEntry& entry);
void centre_shown_window(WindowEntry& entry);

// menu_bar.cc: the application menu on one window, and the window's key handling.
void attach_menu_bar(WindowEntry& entry);
// What choosing `item` does in the window: page-built menus share the standard kinds' actions.
void run_menu_entry(WindowEntry& entry, const MenuEntry& item);

// automation_commands.cc: test-only answers for automation sessions: the menu bar as shown,
// activating its items, window states. True when `command` was one of them.
bool handle_automation_command(Core& core, WindowEntry& entry, const std::string& command,
                               const nlohmann::json& args, const Reply& reply);

// drag_drop.cc: the view's drag signals, and the work they do, which the test build's drop
// command does too.
void connect_drag_drop(WebKitWebView* view, WindowEntry& entry);
void drag_data_seen(WindowEntry& entry, bool from_application, const std::vector<std::string>& uris);
void drag_dropped(WindowEntry& entry);
void drag_left(WindowEntry& entry);

// bridge.cc
gboolean on_bridge_message(WebKitUserContentManager* content, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer entry);
void route_call(Core& core, WindowEntry& entry, Call call, Reply reply);

// asset_protocol.cc
void register_asset_scheme(Core& core);

// automation.cc
void enable_automation(Core& core);

}  // namespace hx::fw::detail
