#include <boost/asio/post.hpp>
#include <algorithm>
#include <cstdio>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "framework/core.h"
#include "framework/link_arguments.h"
#include "platform/app_log.h"
#include "platform/paths.h"
#include "platform/signals.h"

namespace hx::fw {
namespace detail {

namespace {

gboolean run_posted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void Core::post_main(std::function<void()> fn) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_posted, new std::function<void()>(std::move(fn)), free_posted);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

void Core::on_main(std::function<void()> fn) {
  if (on_main_thread()) {
    fn();
  } else {
    post_main(std::move(fn));
  }
}

WindowEntry* Core::find(const std::string& label) {
  const auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second.get();
}

void Core::request_exit() {
  if (exit_requested) return;
  exit_requested = true;
  if (on_event) on_event(handle(), RunEvent::ExitRequested);
  std::vector<GtkWindow*> open;
  for (auto& [label, entry] : windows) open.push_back(entry->window);
  for (auto* window : open) gtk_widget_destroy(GTK_WIDGET(window));
  if (gtk_app) g_application_quit(G_APPLICATION(gtk_app));
}

void Core::start() {
  if (started) return;
  started = true;
  // Only the primary instance holds the loop open between windows; a second launch that
  // handed over to it must end.
  g_application_hold(G_APPLICATION(gtk_app));
  install_default_icon(config);
  if (automation) enable_automation(*this);
  for (const auto& window : config.windows) {
    if (!window.create) continue;
    if (auto created = create_window(*this, window); !created) {
      hx::app_log(spdlog::level::err, "window {}: {}", window.label, created.error());
      exit_status = 1;
      request_exit();
      return;
    }
  }
  if (setup) {
    if (auto done = setup(handle()); !done) {
      // The framework's own stop line, on standard error as it is; the log keeps it too.
      const std::string line = fmt::format("Failed to setup app: {}", done.error());
      std::fputs((line + "\n").c_str(), stderr);
      spdlog::error("{}", line);
      exit_status = 1;
      request_exit();
      return;
    }
  }
  if (on_event) on_event(handle(), RunEvent::Ready);
}

}  // namespace detail

// ---- AppHandle ----

AppHandle::AppHandle(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}

const AppIdentity& AppHandle::identity() const { return core_->config.identity; }

void AppHandle::emit(const std::string& event, const nlohmann::json& payload) const {
  core_->on_main([core = core_, event, payload] { core->emit(nullptr, event, payload); });
}

void AppHandle::emit_to(const std::string& label, const std::string& event,
                        const nlohmann::json& payload) const {
  core_->on_main([core = core_, label, event, payload] { core->emit(&label, event, payload); });
}

void AppHandle::listen(const std::string& event, NativeListener listener) const {
  core_->on_main([core = core_, event, listener = std::move(listener)] {
    core->native_listeners[event].push_back(listener);
  });
}

void AppHandle::post_main(std::function<void()> fn) const { core_->post_main(std::move(fn)); }

boost::asio::any_io_executor AppHandle::executor() const { return core_->runtime->get_executor(); }

void AppHandle::spawn_blocking(std::function<void()> fn) const {
  boost::asio::post(*core_->blocking, std::move(fn));
}

std::shared_ptr<void> AppHandle::state_of(std::type_index type) const {
  const auto it = core_->states.find(type);
  return it == core_->states.end() ? nullptr : it->second;
}

std::optional<std::filesystem::path> AppHandle::resource_dir() const { return hx::platform::resource_dir(); }
std::optional<std::filesystem::path> AppHandle::home_dir() const { return hx::platform::home_dir(); }
std::optional<std::filesystem::path> AppHandle::data_dir() const {
  return hx::platform::data_dir(core_->config.identity.identifier);
}
std::optional<std::filesystem::path> AppHandle::log_dir() const {
  return hx::platform::log_dir(core_->config.identity.identifier);
}
std::optional<std::filesystem::path> AppHandle::download_dir() const { return hx::platform::download_dir(); }

// Exit, restart and close are always posted: a command body that asks for them runs inside
// a signal of the very web view they destroy.
void AppHandle::request_exit() const {
  core_->post_main([core = core_] { core->request_exit(); });
}

void AppHandle::restart() const { restart(core_->argv); }

void AppHandle::restart(std::vector<std::string> argv) const {
  // The launch's links are spent once handled (a sign-in code must not arrive twice).
  argv = without_link_arguments(core_->config.deep_link_schemes, argv);
  core_->post_main([core = core_, argv = std::move(argv)] {
    core->restart_requested = true;
    core->restart_argv = argv;
    core->request_exit();
  });
}

const std::filesystem::path& AppHandle::executable() const { return core_->executable; }
const std::vector<std::string>& AppHandle::arguments() const { return core_->argv; }

bool AppHandle::window_exists(const std::string& label) const {
  std::lock_guard lock(core_->labels_mutex);
  return core_->labels.contains(label);
}

namespace {

// Closes the window that `config` replaces, then builds it with its compiled rules. A failure
// is logged and releases the label.
void finish_build(detail::Core& core, const WindowConfig& config, bool replace, const WindowBuilt& built,
                  const hx::Result<WebKitUserContentFilter*>& rules) {
  if (auto* old = replace ? core.find(config.label) : nullptr) {
    core.replacing = config.label;
    gtk_widget_destroy(GTK_WIDGET(old->window));
    core.replacing.clear();
    std::lock_guard lock(core.labels_mutex);
    core.labels.insert(config.label);
  }
  hx::Result<void> created = rules ? detail::create_window(core, config, *rules) : hx::fail(rules.error());
  if (!created) {
    hx::app_log(spdlog::level::warn, "window {}: {}", config.label, created.error());
    std::lock_guard lock(core.labels_mutex);
    core.labels.erase(config.label);
  }
  if (built) built(created);
}

// On the GTK thread: builds the window once its content rules are compiled.
void build_window(const std::shared_ptr<detail::Core>& core, const WindowConfig& config, bool replace,
                  const WindowBuilt& built) {
  detail::window_rules(*core, config, [core, config, replace, built](const auto& rules) {
    finish_build(*core, config, replace, built, rules);
  });
}

}  // namespace

hx::Result<void> AppHandle::create_window(const WindowConfig& config) const {
  if (config.label.empty()) return hx::fail("a window needs a label");
  {
    std::lock_guard lock(core_->labels_mutex);
    if (!core_->labels.insert(config.label).second) {
      return hx::fail(fmt::format("a window labelled {} already exists", config.label));
    }
  }
  core_->on_main([core = core_, config] { build_window(core, config, false, {}); });
  return {};
}

hx::Result<void> AppHandle::replace_window(const WindowConfig& config, WindowBuilt built) const {
  if (config.label.empty()) return hx::fail("a window needs a label");
  {
    std::lock_guard lock(core_->labels_mutex);
    core_->labels.insert(config.label);
  }
  core_->post_main(
      [core = core_, config, built = std::move(built)] { build_window(core, config, true, built); });
  return {};
}

namespace {

void with_window(const std::shared_ptr<detail::Core>& core, const std::string& label,
                 std::function<void(detail::WindowEntry&)> fn) {
  core->on_main([core, label, fn = std::move(fn)] {
    if (auto* entry = core->find(label)) fn(*entry);
  });
}

}  // namespace

void AppHandle::show(const std::string& label) const {
  with_window(core_, label, [](detail::WindowEntry& e) { gtk_widget_show_all(GTK_WIDGET(e.window)); });
}

void AppHandle::unminimize(const std::string& label) const {
  with_window(core_, label, [](detail::WindowEntry& e) { gtk_window_deiconify(e.window); });
}

void AppHandle::set_focus(const std::string& label) const {
  with_window(core_, label, [](detail::WindowEntry& e) {
    gtk_window_present(e.window);
    gtk_widget_grab_focus(GTK_WIDGET(e.view));
  });
}

void AppHandle::close(const std::string& label) const {
  core_->post_main([core = core_, label] {
    if (auto* entry = core->find(label)) gtk_widget_destroy(GTK_WIDGET(entry->window));
  });
}

void AppHandle::reload(const std::string& label) const {
  with_window(core_, label, [](detail::WindowEntry& e) { webkit_web_view_reload(e.view); });
}

void AppHandle::navigate(const std::string& label, const std::string& url) const {
  with_window(core_, label, [url](detail::WindowEntry& e) { webkit_web_view_load_uri(e.view, url.c_str()); });
}

void AppHandle::eval(const std::string& label, const std::string& script) const {
  with_window(core_, label, [script](detail::WindowEntry& e) {
    webkit_web_view_evaluate_javascript(e.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  });
}

bool AppHandle::automation() const { return core_->automation; }

std::vector<std::string> AppHandle::dropped_paths(const std::string& label) const {
  if (!core_->on_main_thread()) return {};
  const auto* entry = core_->find(label);
  return entry == nullptr ? std::vector<std::string>{} : entry->dropped_paths;
}

// ---- App ----

App::App(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;
App::~App() = default;

AppHandle App::handle() const { return AppHandle(core_); }

namespace {

// GTK initialised on the default display (GDK's choice, which may find one without DISPLAY or
// WAYLAND_DISPLAY). The program is named first, as the application's run would, since the
// display takes that name when it opens.
bool open_default_display(const std::string& program) {
  if (g_get_prgname() == nullptr && !program.empty()) {
    gchar* name = g_path_get_basename(program.c_str());
    g_set_prgname(name);
    g_free(name);
  }
  return gtk_init_check(nullptr, nullptr) != FALSE;
}

// Whether an instance of `app_id` owns its name on the session bus (no bus: none).
bool instance_running(const std::string& app_id) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", app_id.c_str()), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  g_object_unref(bus);
  gboolean owned = FALSE;
  if (reply != nullptr) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_clear_error(&error);
  return owned != FALSE;
}

// The first window of the configuration, else any.
detail::WindowEntry* primary_window(detail::Core& core) {
  for (const auto& window : core.config.windows) {
    if (auto* entry = core.find(window.label)) return entry;
  }
  return core.windows.empty() ? nullptr : core.windows.begin()->second.get();
}

void on_activate(GApplication*, gpointer data) {
  auto* core = static_cast<detail::Core*>(data);
  if (!core->started) {
    core->start();
    return;
  }
  // A second launch without a link was handed to us: bring the primary window forward.
  if (auto* entry = primary_window(*core)) {
    gtk_widget_show_all(GTK_WIDGET(entry->window));
    gtk_window_deiconify(entry->window);
    gtk_window_present(entry->window);
    gtk_widget_grab_focus(GTK_WIDGET(entry->view));
  }
}

// Links of our schemes, from this launch's arguments or handed over by a later launch. The
// first launch's own links are announced once setup has installed its listeners. Any program
// on the session bus may call Open with what URIs it likes: only our schemes' links are
// announced, as a later launch hands over only those, and a call with none announces nothing.
void on_open(GApplication*, GFile** files, gint count, gchar*, gpointer data) {
  auto* core = static_cast<detail::Core*>(data);
  core->start();
  if (core->exit_requested) return;
  nlohmann::json urls = nlohmann::json::array();
  for (gint i = 0; i < count; ++i) {
    gchar* uri = g_file_get_uri(files[i]);
    if (uri != nullptr && is_scheme_link(core->config.deep_link_schemes, uri)) urls.push_back(uri);
    g_free(uri);
  }
  if (urls.empty()) return;
  core->emit(nullptr, std::string(kDeepLinkEvent), urls);
}

// The desktop matches windows to the desktop entry by their class. GTK sets its own class
// when it opens the display, so ours follows that and precedes every window.
void on_startup(GApplication*, gpointer data) {
  gdk_set_program_class(static_cast<detail::Core*>(data)->config.identity.identifier.c_str());
}

}  // namespace

int App::run(RunCallback on_event) {
  auto core = core_;
  core->on_event = std::move(on_event);
  core->main_thread = std::this_thread::get_id();
  std::weak_ptr<detail::Core> weak = core;
  hx::platform::watch_exit_signals([weak](int) {
    if (auto c = weak.lock()) c->post_main([c] { c->request_exit(); });
  });
  g_signal_connect(core->gtk_app, "activate", G_CALLBACK(on_activate), core.get());
  g_signal_connect(core->gtk_app, "open", G_CALLBACK(on_open), core.get());
  g_signal_connect(core->gtk_app, "startup", G_CALLBACK(on_startup), core.get());
  // Our own arguments are ours to read; GApplication sees the program name and the links of
  // our schemes, which it hands to the running instance when there is one.
  std::vector<char*> gapp_argv{core->argv.empty() ? const_cast<char*>("halvanth-desktop")
                                                  : core->argv[0].data()};
  for (std::size_t i = 1; i < core->argv.size(); ++i) {
    if (is_scheme_link(core->config.deep_link_schemes, core->argv[i]))
      gapp_argv.push_back(core->argv[i].data());
  }
  gapp_argv.push_back(nullptr);
  // Without a display this launch can only hand over to a running instance: it must never
  // become the primary one, whose start-up needs a display.
  if (!open_default_display(core->argv.empty() ? std::string() : core->argv[0])) {
    auto* gapp = G_APPLICATION(core->gtk_app);
    g_application_set_flags(
        gapp, static_cast<GApplicationFlags>(g_application_get_flags(gapp) | G_APPLICATION_IS_LAUNCHER));
  }
  const int gapp_status = g_application_run(G_APPLICATION(core->gtk_app),
                                            static_cast<int>(gapp_argv.size() - 1), gapp_argv.data());
  // A second launch that handed over to the first instance never started: no run events.
  if (core->started && core->on_event) core->on_event(handle(), RunEvent::Exit);
  core->runtime->stop();
  core->runtime->join();
  // Long blocking bodies must not hold the exit: stop the pool and let the process end them.
  core->blocking->stop();
  (void)core->blocking.release();
  if (core->restart_requested) {
    auto relaunched = hx::platform::relaunch(core->executable, core->restart_argv);
    hx::app_log(spdlog::level::err, "restart failed: {}", relaunched.error());
    return 1;
  }
  return core->exit_status != 0 ? core->exit_status : gapp_status;
}

DisplayCheck check_display(const std::string& app_id, const std::string& program) {
  if (open_default_display(program)) return DisplayCheck::Opened;
  return instance_running(app_id) ? DisplayCheck::HandOver : DisplayCheck::Unavailable;
}

// ---- Builder ----

Builder::Builder() = default;

Builder& Builder::on_page_load(PageLoadHook hook) {
  page_load_ = std::move(hook);
  return *this;
}

Builder& Builder::plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::manage_any(std::type_index type, std::shared_ptr<void> value) {
  if (!states_.emplace(type, std::move(value)).second) duplicate_states_.push_back(type.name());
  return *this;
}

Builder& Builder::setup(SetupRoutine routine) {
  setup_ = std::move(routine);
  return *this;
}

Builder& Builder::url_opener(UrlOpener opener) {
  url_opener_ = std::move(opener);
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Builder& Builder::arguments(std::vector<std::string> argv) {
  argv_ = std::move(argv);
  return *this;
}

hx::Result<App> Builder::build(AppConfig config) {
  if (!duplicate_states_.empty()) {
    return hx::fail(fmt::format("state type {} registered twice", duplicate_states_.front()));
  }
  if (!g_application_id_is_valid(config.identity.identifier.c_str())) {
    return hx::fail(fmt::format("invalid application identifier {}", config.identity.identifier));
  }
  auto core = std::make_shared<detail::Core>();
  core->access = AccessTable(config.access);
  core->config = std::move(config);
  core->page_load = page_load_;
  core->handler = handler_;
  core->url_opener = url_opener_;
  core->setup = setup_;
  core->plugins = plugins_;
  core->states = states_;
  core->argv = argv_;
  core->main_thread = std::this_thread::get_id();
  for (std::size_t i = 1; i < core->argv.size(); ++i) {
    if (core->argv[i] == kAutomationArgument) core->automation = true;
  }
  auto executable = hx::platform::current_executable();
  if (!executable) return hx::fail(executable.error());
  core->executable = *executable;
  core->runtime = std::make_unique<boost::asio::thread_pool>(detail::kRuntimeThreads);
  core->blocking = std::make_unique<boost::asio::thread_pool>(detail::kBlockingThreads);
  // Unique, automated instances included (each test's application has a bus of its own): a
  // later launch hands its links over and ends.
  core->gtk_app = gtk_application_new(core->config.identity.identifier.c_str(), G_APPLICATION_HANDLES_OPEN);
  AppHandle handle(core);
  for (const auto& plugin : core->plugins) {
    if (plugin.init) {
      if (auto done = plugin.init(handle); !done) {
        return hx::fail(fmt::format("plugin {}: {}", plugin.name, done.error()));
      }
    }
  }
  return App(core);
}

}  // namespace hx::fw
