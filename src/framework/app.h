#pragma once
// The application layer the shell builds on: a builder (page-load hook, plug-ins, managed
// state, setup routine, command handler), the run loop with its run events, and a
// copyable, thread-safe handle. GTK and WebKit stay behind this header.
#include <boost/asio/any_io_executor.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "framework/config_types.h"
#include "framework/menu.h"
#include "platform/result.h"

namespace hx::fw {

class CommandTable;

namespace detail {
struct Core;
struct ReplyState;
}  // namespace detail

// Name of the global object the bridge installs in every top-level page:
//   __HX__.invoke(cmd, args) -> Promise; __HX__.listen(event, fn) -> Promise<id>;
//   __HX__.unlisten(event, id).
inline constexpr std::string_view kBridgeGlobal = "__HX__";

// Events the framework sends to a window's pages when files are dragged onto it.
// Payload {"paths": [absolute paths]} (enter and drop) or null (leave).
inline constexpr std::string_view kDragEnterEvent = "hx://drag-enter";
inline constexpr std::string_view kDragDropEvent = "hx://drag-drop";
inline constexpr std::string_view kDragLeaveEvent = "hx://drag-leave";

// The native event through which the deep-link plug-in announces the links of the
// application's schemes: payload a JSON array of the URL texts, in the order received. It is
// raised for the first launch's own links once setup has run, and for every later launch's.
inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";
// Sent to every page when an item of a page-built menu is chosen; payload: the item's id.
inline constexpr std::string_view kMenuEvent = "hx://menu-event";

// Reported by the application module's "fw_version" command.
inline constexpr std::string_view kFrameworkVersion = "1.0.0";

enum class RunEvent { Ready, ExitRequested, Exit };

// One page call that passed the access check.
struct Call {
  std::string command;
  nlohmann::json args = nlohmann::json::object();  // always an object
  std::string window_label;
  std::string page_url;  // the calling web view's committed URL
};

// The one-shot answer of a call. Copies share one answer: the first resolve/reject wins,
// later ones are ignored. Callable from any thread; the answer reaches the page on the
// GTK thread. A call whose last Reply copy goes away unanswered is rejected, so every
// call settles exactly once.
class Reply {
 public:
  explicit Reply(std::shared_ptr<detail::ReplyState> state);
  void resolve(nlohmann::json value) const;
  void reject(std::string message) const;
  void settle(hx::Result<nlohmann::json> result) const;
  bool answered() const;

 private:
  std::shared_ptr<detail::ReplyState> state_;
};

// Called on the GTK thread with the identifier of the chosen plain menu item.
class AppHandle;
using MenuEventHandler = std::function<void(AppHandle, const std::string& id)>;
using NativeListener = std::function<void(const nlohmann::json& payload)>;

using WindowBuilt = std::function<void(hx::Result<void>)>;

class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<detail::Core> core);

  const AppIdentity& identity() const;

  // Events to every page that listens to `event` and every native listener of it, or only to
  // the pages of one window.
  void emit(const std::string& event, const nlohmann::json& payload) const;
  void emit_to(const std::string& label, const std::string& event, const nlohmann::json& payload) const;

  // A native listener of `event` for the application's lifetime; called on the GTK thread.
  void listen(const std::string& event, NativeListener listener) const;

  // Makes `menu` the application menu: a menu bar on every window, present and future. On the
  // GTK thread only (setup runs there). Fails on a plain item without an identifier.
  hx::Result<void> set_menu(const Menu& menu) const;
  // The one application-wide handler of plain menu items; replaces an earlier one.
  void on_menu_event(MenuEventHandler handler) const;

  // Runs `fn` on the GTK main thread (later, from the main loop).
  void post_main(std::function<void()> fn) const;
  // The asynchronous runtime (a small Boost.Asio thread pool) for task work.
  boost::asio::any_io_executor executor() const;
  // Work that may block for long: a pool of its own, never the runtime or the GTK loop.
  void spawn_blocking(std::function<void()> fn) const;

  template <class T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(state_of(std::type_index(typeid(T))));
  }

  // Folders resolved through src/platform; nullopt when the environment names none.
  std::optional<std::filesystem::path> resource_dir() const;  // beside the executable
  std::optional<std::filesystem::path> home_dir() const;
  std::optional<std::filesystem::path> data_dir() const;  // $XDG_DATA_HOME/<identifier>
  std::optional<std::filesystem::path> log_dir() const;   // data_dir()/logs
  std::optional<std::filesystem::path> download_dir() const;

  // Later, on the GTK loop: the run callback gets ExitRequested, every window closes, the
  // callback gets Exit and run() returns. Closing the last window does the same.
  void request_exit() const;
  // Replaces this process with a new one of the executable captured at start, given the
  // arguments this process started with less the links of the app's schemes.
  void restart() const;
  // The same with `argv` (argv[0] first, links also left out) in place of those arguments.
  void restart(std::vector<std::string> argv) const;
  // The executable's path captured at start (never the /proc link, which follows an inode
  // that a replaced file no longer has), and the process's arguments, argv[0] first.
  const std::filesystem::path& executable() const;
  const std::vector<std::string>& arguments() const;

  // Windows by label. Safe from any thread; actions from other threads are posted to the
  // GTK thread (close() always is). exists() answers for windows created or queued.
  bool window_exists(const std::string& label) const;
  hx::Result<void> create_window(const WindowConfig& config) const;
  // Closes the window of `config.label` if there is one and builds the new window once the
  // old one is gone (later, on the GTK loop), so exactly one window holds the label. `built`
  // gets the outcome on the GTK thread once the window stands or could not be built.
  hx::Result<void> replace_window(const WindowConfig& config, WindowBuilt built = {}) const;
  void show(const std::string& label) const;
  void unminimize(const std::string& label) const;
  void set_focus(const std::string& label) const;
  void close(const std::string& label) const;
  void reload(const std::string& label) const;
  void navigate(const std::string& label, const std::string& url) const;
  // Evaluates `script` in the window's top-level document; errors are ignored.
  void eval(const std::string& label, const std::string& script) const;

  bool automation() const;

  // The paths the window's latest "hx://drag-drop" announced, the only files its pages may
  // read. On the GTK thread only, where the drops arrive; elsewhere, and for a window that
  // does not exist, none.
  std::vector<std::string> dropped_paths(const std::string& label) const;

 private:
  std::shared_ptr<void> state_of(std::type_index type) const;
  std::shared_ptr<detail::Core> core_;
};

// Asked at the start of every top-level load of a qualifying document (our asset origin,
// or an https page of the service's domain or a sub-host); the text returned is injected at
// document start of that load. Runs on the GTK thread.
using PageLoadHook =
    std::function<std::string(AppHandle, const std::string& window_label, const std::string& url)>;
// The application's command handler: true when it knows the command (it then answers
// through the Reply, now or later); false and the framework rejects the call.
using CommandHandler = std::function<bool(AppHandle, Call, Reply)>;
using SetupRoutine = std::function<hx::Result<void>(AppHandle)>;
using RunCallback = std::function<void(AppHandle, RunEvent)>;

// Opens a URL with the desktop's default handler and calls `done` once: nothing when the
// desktop accepted it, else the failure's text.
using UrlOpener = std::function<void(const std::string& url, std::function<void(hx::Result<void>)> done)>;

// A framework plug-in: its name is its module in command keys ("plugin:<name>|<cmd>").
// A plug-in whose module is not built into the framework (the update plug-in) brings its
// commands as a table (framework/commands.h) that lives as long as the application.
struct Plugin {
  std::string name;
  std::function<hx::Result<void>(AppHandle)> init;  // optional; at build
  const CommandTable* commands = nullptr;           // optional
};

class App {
 public:
  explicit App(std::shared_ptr<detail::Core> core);
  App(App&&) noexcept;
  App& operator=(App&&) noexcept;
  ~App();
  // Runs the GTK loop until exit; returns the process exit status.
  int run(RunCallback on_event);
  AppHandle handle() const;

 private:
  std::shared_ptr<detail::Core> core_;
};

// What a launch finds before it starts anything: the display its windows will use opened, or
// no display but an instance of `app_id` running on the session bus, which takes this
// launch's arguments over and needs none from it, or neither. `program` is argv[0].
enum class DisplayCheck { Opened, HandOver, Unavailable };
DisplayCheck check_display(const std::string& app_id, const std::string& program);

class Builder {
 public:
  Builder();
  Builder& on_page_load(PageLoadHook hook);
  Builder& plugin(Plugin plugin);
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    return manage_any(std::type_index(typeid(T)), std::move(value));
  }
  Builder& setup(SetupRoutine routine);
  Builder& invoke_handler(CommandHandler handler);
  // The system URL opener the opener and shell modules hand admitted URLs to.
  Builder& url_opener(UrlOpener opener);
  // The process's arguments (argv[0] first): "--automation" enables WebDriver control.
  Builder& arguments(std::vector<std::string> argv);
  // Creates the runtime, the GTK application and the plug-ins. Fails on a state type
  // registered twice or a plug-in whose init fails.
  hx::Result<App> build(AppConfig config);

 private:
  Builder& manage_any(std::type_index type, std::shared_ptr<void> value);
  PageLoadHook page_load_;
  std::vector<Plugin> plugins_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
  std::vector<std::string> duplicate_states_;
  SetupRoutine setup_;
  CommandHandler handler_;
  UrlOpener url_opener_;
  std::vector<std::string> argv_;
};

}  // namespace hx::fw
