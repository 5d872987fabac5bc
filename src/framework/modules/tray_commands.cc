// The tray module: a status icon through the desktop's StatusNotifier host (AppIndicator),
// with a page-built menu. Desktops without a host show nothing; the commands still work.
#include <fmt/format.h>
#include <libayatana-appindicator/app-indicator.h>

#include <atomic>
#include <filesystem>

#include "framework/image_decode.h"
#include "framework/menu_gtk.h"
#include "framework/modules/args.h"
#include "framework/modules/modules.h"
#include "platform/paths.h"

namespace hx::fw::detail {
namespace {

struct Tray {
  std::string id;     // the page's label, never part of a file name
  long long rid = 0;  // names the icon files
  AppIndicator* indicator = nullptr;
  std::shared_ptr<PageMenuItem> menu;
  std::shared_ptr<const Image> icon;
  std::string title;
  int icon_serial = 0;
  ~Tray() { g_object_unref(indicator); }
};

// Tray ids to resource ids; GTK thread only.
std::map<std::string, long long>& trays_by_id() {
  static std::map<std::string, long long> trays;
  return trays;
}

std::string next_tray_id() {
  static std::atomic<long long> counter{0};
  return fmt::format("tray-{}", ++counter);
}

// Menu items act in the first window: a tray belongs to the application, not to a window.
std::string menu_target(Core& core) {
  if (core.find("main") != nullptr) return "main";
  return core.windows.empty() ? std::string() : core.windows.begin()->first;
}

void apply_menu(Core& core, Tray& tray) {
  // A host shows an indicator only with a menu, so an empty one stands in.
  GtkWidget* menu = tray.menu ? render_page_menu(core, menu_target(core), *tray.menu, false) : gtk_menu_new();
  gtk_widget_show_all(menu);
  app_indicator_set_menu(tray.indicator, GTK_MENU(menu));
}

// The name of a tray's icon file, without ".png": the app's own, from the resource id and a
// counter, so no text of the page decides where a file is written or which one is removed.
std::string icon_name(const Tray& tray, int serial) { return fmt::format("icon-{}-{}", tray.rid, serial); }

// The host reads icons from files: each icon goes to a new file of the app's own folder (a
// new name, so the host does not keep showing the old picture).
hx::Result<void> apply_icon(Core& core, Tray& tray) {
  if (!tray.icon) return {};
  const auto data = hx::platform::data_dir(core.config.identity.identifier);
  if (!data) return hx::fail("no folder for tray icons");
  const std::filesystem::path folder = *data / "tray";
  g_mkdir_with_parents(folder.c_str(), 0700);
  const std::string name = icon_name(tray, ++tray.icon_serial);
  const std::string file = (folder / (name + ".png")).string();
  GdkPixbuf* pixbuf = image_pixbuf(*tray.icon);
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr) != FALSE;
  g_object_unref(pixbuf);
  if (!saved) {
    std::string message = error != nullptr ? error->message : file;
    g_clear_error(&error);
    return hx::fail(fmt::format("cannot write the tray icon: {}", message));
  }
  if (tray.icon_serial > 1) {
    std::error_code ignored;
    std::filesystem::remove(folder / (icon_name(tray, tray.icon_serial - 1) + ".png"), ignored);
  }
  app_indicator_set_icon_theme_path(tray.indicator, folder.c_str());
  app_indicator_set_icon_full(tray.indicator, name.c_str(), tray.title.c_str());
  return {};
}

std::shared_ptr<Tray> tray_arg(Core& core, const Call& call, const Reply& reply) {
  return held_arg<Tray>(core, call, reply, "no tray icon with resource id");
}

// An optional resource argument: absent or null clears it.
template <class T>
hx::Result<std::shared_ptr<T>> optional_resource(Core& core, const Call& call, const nlohmann::json& args,
                                                 const char* name) {
  const auto it = args.find(name);
  if (it == args.end() || it->is_null()) return std::shared_ptr<T>();
  if (!it->is_number_integer()) return hx::fail(invalid_args(call, name));
  auto object = core.resources.get<T>(it->get<long long>());
  if (!object) return hx::fail(fmt::format("no resource {} of the right kind for `{}`", it->get<long long>(), name));
  return object;
}

void create(Core& core, const Call& call, const Reply& reply) {
  auto id = optional_string(call, "id", next_tray_id(), reply);
  if (!id) return;
  if (trays_by_id().contains(*id)) {
    reply.reject(fmt::format("a tray icon with id {} exists", *id));
    return;
  }
  auto title = optional_string(call, "title", "", reply);
  if (!title) return;
  auto icon = optional_resource<Image>(core, call, call.args, "icon");
  if (!icon) return reply.reject(icon.error());
  auto menu = optional_resource<PageMenuItem>(core, call, call.args, "menu");
  if (!menu) return reply.reject(menu.error());
  auto tray = std::make_shared<Tray>();
  tray->id = *id;
  tray->title = *title;
  tray->icon = *icon;
  tray->menu = *menu;
  const long long rid = core.resources.add(tray);
  tray->rid = rid;
  // The indicator's id is the app's too: a page's label may hold anything, a NUL included.
  const std::string indicator_id = fmt::format("{}-tray-{}", core.config.identity.identifier, rid);
  tray->indicator = app_indicator_new(indicator_id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_title(tray->indicator, title->c_str());
  apply_menu(core, *tray);
  if (auto done = apply_icon(core, *tray); !done) {
    core.resources.close(rid);
    return reply.reject(done.error());
  }
  app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_ACTIVE);
  trays_by_id()[*id] = rid;
  reply.resolve({{"rid", rid}, {"id", *id}});
}

}  // namespace

void refresh_tray_menus(Core& core) {
  for (const auto& [id, rid] : trays_by_id()) {
    if (auto tray = core.resources.get<Tray>(rid); tray && tray->menu) apply_menu(core, *tray);
  }
}

bool handle_tray(Core& core, WindowEntry&, std::string_view command, const Call& call,
                 const Reply& reply) {
  if (command == "new") {
    create(core, call, reply);
    return true;
  }
  if (command == "get_by_id" || command == "remove_by_id") {
    auto id = text_arg(call, "id", reply);
    if (!id) return true;
    const auto it = trays_by_id().find(*id);
    const bool alive = it != trays_by_id().end() && core.resources.get<Tray>(it->second) != nullptr;
    if (command == "get_by_id") {
      reply.resolve(alive ? nlohmann::json(it->second) : nlohmann::json(nullptr));
      return true;
    }
    if (it != trays_by_id().end()) {
      if (auto tray = core.resources.get<Tray>(it->second)) {
        app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_PASSIVE);
      }
      core.resources.close(it->second);
      trays_by_id().erase(it);
    }
    reply.resolve(alive);
    return true;
  }
  if (command == "set_icon_as_template" || command == "set_show_menu_on_left_click" ||
      command == "set_tooltip") {
    // Template icons are macOS's; a StatusNotifier host decides itself which click opens the
    // menu, and the indicator library carries no tooltip.
    reply.reject(not_supported(command));
    return true;
  }
  if (command == "set_temp_dir_path") {
    // Icons go to the app's own folder: a page must not choose where native code writes.
    auto path = optional_string(call, "path", "", reply);
    if (path) reply.reject(fmt::format("forbidden path: {}", *path));
    return true;
  }
  if (command != "set_icon" && command != "set_icon_with_as_template" && command != "set_menu" &&
      command != "set_title" && command != "set_visible") {
    return false;
  }
  auto tray = tray_arg(core, call, reply);
  if (!tray) return true;
  if (command == "set_icon" || command == "set_icon_with_as_template") {
    // The template flag of the second form is macOS's: the icon is set as it is.
    auto icon = optional_resource<Image>(core, call, call.args, "icon");
    if (!icon) {
      reply.reject(icon.error());
      return true;
    }
    tray->icon = *icon;
    if (auto done = apply_icon(core, *tray); !done) {
      reply.reject(done.error());
      return true;
    }
  } else if (command == "set_menu") {
    auto menu = optional_resource<PageMenuItem>(core, call, call.args, "menu");
    if (!menu) {
      reply.reject(menu.error());
      return true;
    }
    tray->menu = *menu;
    apply_menu(core, *tray);
  } else if (command == "set_title") {
    auto title = optional_string(call, "title", "", reply);
    if (!title) return true;
    tray->title = *title;
    app_indicator_set_title(tray->indicator, title->c_str());
  } else {
    const auto visible = call.args.find("visible");
    if (visible == call.args.end() || !visible->is_boolean()) {
      reply.reject(invalid_args(call, "visible"));
      return true;
    }
    app_indicator_set_status(tray->indicator, visible->get<bool>() ? APP_INDICATOR_STATUS_ACTIVE
                                                                   : APP_INDICATOR_STATUS_PASSIVE);
  }
  reply.resolve(nullptr);
  return true;
}

}  // namespace hx::fw::detail
