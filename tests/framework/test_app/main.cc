// A small application on the framework for GUI tests: a handful of pages and commands that
// exercise the bridge, the access check, events and the page-load scripts without the shell.
#include <brotli/encode.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <string>
#include <thread>

#include <unistd.h>

#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>

#include "framework/access.h"
#include "framework/app.h"
#include "framework/plugins.h"

namespace {

// The window and web-view commands pages may call in the real app, for the module tests.
constexpr const char* kWindowCommands[] = {
    "activity_name",      "available_monitors", "current_monitor", "cursor_position",
    "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
    "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
    "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
    "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
    "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
    "scale_factor",       "scene_identifier",   "theme",           "title"};
constexpr const char* kImageCommands[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr const char* kMenuCommands[] = {"append",
                                         "create_default",
                                         "get",
                                         "insert",
                                         "is_checked",
                                         "is_enabled",
                                         "items",
                                         "new",
                                         "popup",
                                         "prepend",
                                         "remove",
                                         "remove_at",
                                         "set_accelerator",
                                         "set_as_app_menu",
                                         "set_as_help_menu_for_nsapp",
                                         "set_as_window_menu",
                                         "set_as_windows_menu_for_nsapp",
                                         "set_checked",
                                         "set_enabled",
                                         "set_icon",
                                         "set_text",
                                         "text"};
constexpr const char* kTrayCommands[] = {"get_by_id",
                                         "new",
                                         "remove_by_id",
                                         "set_icon",
                                         "set_icon_as_template",
                                         "set_icon_with_as_template",
                                         "set_menu",
                                         "set_show_menu_on_left_click",
                                         "set_temp_dir_path",
                                         "set_title",
                                         "set_tooltip",
                                         "set_visible"};
constexpr const char* kWebviewCommands[] = {"get_all_webviews", "internal_toggle_devtools",
                                            "webview_position", "webview_size"};
constexpr const char* kDialogCommands[] = {"message", "open", "save"};
// Pairs each module name with its command list; main grants every pair, through plugin_key, to
// both windows in all three page scopes.
const std::pair<const char*, std::span<const char* const>> kModuleCommands[] = {
    {"window", kWindowCommands}, {"webview", kWebviewCommands}, {"dialog", kDialogCommands},
    {"image", kImageCommands},   {"menu", kMenuCommands},       {"tray", kTrayCommands}};

// Every file of the GUI tests' page folder, under "/" + its name.
std::map<std::string, std::string> pages() {
  std::map<std::string, std::string> files;
  // Reads each top-level entry of the page folder in binary mode, so file bytes reach the table
  // unchanged; keys are "/" plus the file name, and subfolders are not walked.
  for (const auto& entry : std::filesystem::directory_iterator(HALVANTH_TEST_PAGES_DIR)) {
    std::ifstream in(entry.path(), std::ios::binary);
    files.emplace("/" + entry.path().filename().string(),
                  std::string(std::istreambuf_iterator<char>(in), {}));
  }
  return files;
}

// The table the framework reads: every page brotli-compressed once at start.
const std::map<std::string, std::string>& compressed() {
  // The function-local static builds the table once, on the first call, and every later call
  // shares it; lookup hands out pointers into these strings, so the table must outlive every Asset
  // made from it.
  static const std::map<std::string, std::string> table = [] {
    std::map<std::string, std::string> out;
    for (const auto& [key, text] : pages()) {
      // The buffer starts at Brotli's worst-case size for this input, so compression has room;
      // size goes in as the capacity and comes back as the bytes written, which resize then trims
      // to.
      std::string buffer(BrotliEncoderMaxCompressedSize(text.size()), '\0');
      std::size_t size = buffer.size();
      BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                            reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                            reinterpret_cast<std::uint8_t*>(buffer.data()));
      buffer.resize(size);
      out.emplace(key, std::move(buffer));
    }
    return out;
  }();
  return table;
}

std::optional<hx::fw::Asset> lookup(std::string_view key) {
  const auto& table = compressed();
  const auto it = table.find(std::string(key));
  if (it == table.end()) return std::nullopt;
  // The Asset views the cached bytes in place instead of copying them, and its second member is
  // left empty.
  return hx::fw::Asset{{reinterpret_cast<const std::uint8_t*>(it->second.data()), it->second.size()}, {}};
}

// Returns true for each command it recognises, whether it answered at once, passed the reply to
// another task, or left it unanswered on purpose; any other command returns false.
bool handle(hx::fw::AppHandle app, hx::fw::Call call, hx::fw::Reply reply) {
  if (call.command == "echo") {
    reply.resolve({{"args", call.args}, {"window", call.window_label}, {"page", call.page_url}});
  } else if (call.command == "fail") {
    reply.reject("boom");
  } else if (call.command == "task_echo") {
    // The reply is copied into the posted task, which answers later on the app's executor; the
    // handler has already returned by then.
    boost::asio::post(app.executor(), [reply, args = call.args] { reply.resolve(args); });
  } else if (call.command == "blocking_echo") {
    // Same as task_echo, but the answer comes from a task run through spawn_blocking.
    app.spawn_blocking([reply, args = call.args] { reply.resolve(args); });
  } else if (call.command == "drop_reply") {
    // Answers nothing: the framework must still settle the call.
  } else if (call.command == "emit_me") {
    // A missing or empty "target" broadcasts with emit, and a non-empty one sends only to that
    // target; the event name defaults to "test-event" and the payload to null.
    const auto target = call.args.value("target", std::string());
    const auto event = call.args.value("event", std::string("test-event"));
    if (target.empty()) {
      app.emit(event, call.args.value("payload", nlohmann::json()));
    } else {
      app.emit_to(target, event, call.args.value("payload", nlohmann::json()));
    }
    reply.resolve(nullptr);
  } else if (call.command == "answer") {
    reply.resolve(call.args.value("value", nlohmann::json()));
  } else if (call.command == "not_utf8") {
    // A Latin-1 file name, as an old archive holds it.
    const std::string name = "caf\xE9";
    // "as" picks the shape: "name" puts the string in an object, "names" in an array, and anything
    // else returns it bare, so the same bytes can be tested as an object value, an array element
    // or a top-level value.
    const auto as = call.args.value("as", std::string("plain"));
    reply.resolve(as == "name"    ? nlohmann::json{{"name", name}}
                  : as == "names" ? nlohmann::json::array({name})
                                  : nlohmann::json(name));
  } else if (call.command == "big_string") {
    // The size defaults to zero, which answers an empty string; {"size": 3} answers "AAA".
    reply.resolve(std::string(call.args.value("size", std::size_t{0}), 'A'));
  } else if (call.command == "restart") {
    app.restart();
    reply.resolve(nullptr);
  } else if (call.command == "close_window") {
    app.close(call.args.value("label", std::string("main")));
    reply.resolve(nullptr);
  } else if (call.command == "open_window") {
    // Creates a 500 by 400 window whose label and url come from the args, defaulting to "second"
    // and "index.html"; a creation error becomes the rejection text unchanged.
    hx::fw::WindowConfig config;
    config.label = call.args.value("label", std::string("second"));
    config.title = "second";
    config.url = call.args.value("url", std::string("index.html"));
    config.width = 500;
    config.height = 400;
    auto created = app.create_window(config);
    if (created) {
      reply.resolve(nullptr);
    } else {
      reply.reject(created.error());
    }
  } else {
    return false;
  }
  return true;
}

}  // namespace

// Builds the configuration (one centred main window, access rules and the asset lookup), registers
// the page-load script, the log plugin and the command handler, then runs the app while logging
// its run events.
int main(int argc, char** argv) {
  hx::fw::AppConfig config;
  config.identity = {"Framework Test", "1.2.3", "org.halvanth.frameworktest"};
  hx::fw::WindowConfig main_window;
  main_window.label = "main";
  main_window.title = "Framework Test Window";
  main_window.url = "index.html";
  main_window.width = 900;
  main_window.height = 650;
  main_window.min_width = 700;
  main_window.min_height = 500;
  main_window.center = true;
  main_window.background = hx::fw::Rgba{250, 249, 245, 255};
  config.windows.push_back(main_window);
  config.access.service_domain = "example.test";
  // Adds six entries per key, one per window and page scope; it captures config by reference, so
  // all grants must be made before config is moved into build.
  const auto grant = [&](const std::string& key) {
    for (const char* window : {"main", "second"}) {
      for (auto pages :
           {hx::fw::PageScope::Local, hx::fw::PageScope::ServiceDomain, hx::fw::PageScope::ServiceSubHosts}) {
        config.access.allowed[key].push_back({window, pages});
      }
    }
  };
  // "missing_body" is granted though handle has no branch for it, so a call to it passes the
  // access check and then gets false from the handler.
  for (const char* key :
       {"echo", "fail", "task_echo", "blocking_echo", "drop_reply", "emit_me", "open_window", "missing_body",
        "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:app|version", "restart",
        "close_window", "big_string", "answer", "not_utf8"}) {
    grant(key);
  }
  for (const auto& [module, commands] : kModuleCommands) {
    for (const char* command : commands) grant(hx::fw::plugin_key(module, command));
  }
  config.assets = lookup;

  // The counter sits behind a shared_ptr so the callback copied into the builder keeps it alive;
  // each load increments it, so the first load injects 1, the second 2, and so on.
  auto loads = std::make_shared<std::atomic<int>>(0);
  hx::fw::Builder builder;
  builder.arguments(std::vector<std::string>(argv, argv + argc))
      .on_page_load([loads](hx::fw::AppHandle, const std::string& label, const std::string& url) {
        const int n = ++*loads;
        // The script sets two globals: the load count, and a JSON object holding the window label
        // and page url of this load.
        return "window.__HX_TEST_LOADS__ = " + std::to_string(n) +
               "; window.__HX_TEST_HOOK__ = " + nlohmann::json({{"label", label}, {"url", url}}).dump() + ";";
      })
      .plugin(hx::fw::plugins::log())
      .invoke_handler(handle);
  // When the build fails its error text is printed and the process exits with status 1.
  auto app = builder.build(std::move(config));
  if (!app) {
    fprintf(stderr, "build failed: %s\n", app.error().c_str());
    return 1;
  }
  // Run events go to $HOME/run-events.txt as "<pid> <event>" lines for the tests to read.
  return app->run([](hx::fw::AppHandle handle, hx::fw::RunEvent event) {
    const auto home = handle.home_dir();
    // Without a home directory the event is not recorded.
    if (!home) return;
    // The event's integer value indexes this array: 0 is "ready", 1 "exit-requested", 2 "exit".
    const char* names[] = {"ready", "exit-requested", "exit"};
    // Append mode keeps the lines of every run in one file, and the pid tells apart the runs of a
    // restarted app.
    std::ofstream out(*home / "run-events.txt", std::ios::app);
    // std::endl flushes each line, so a test reading the file sees it at once.
    out << ::getpid() << ' ' << names[static_cast<int>(event)] << std::endl;
  });
}
