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

// An optional resource argument: absent or null clears it.
template <class T>
hx::Result<std::shared_ptr<T>> optional_resource(const CallContext& call, const char* name) {
  const nlohmann::json& value = call.args.value(name);
  if (value.is_null()) return std::shared_ptr<T>();
  if (!value.is_number_integer()) return hx::fail(invalid_args(call, name));
  auto object = core_of(call).resources.get<T>(value.get<long long>());
  if (!object)
    return hx::fail(fmt::format("no resource {} of the right kind for `{}`", value.get<long long>(), name));
  return object;
}

ArgSpec optional_rid(std::string key) { return {std::move(key), ArgKind::Any, nlohmann::json(nullptr)}; }

Answer create(const CallContext& call) {
  Core& core = core_of(call);
  const std::string id = call.args.optional_text("id").value_or(next_tray_id());
  if (trays_by_id().contains(id)) return hx::fail(fmt::format("a tray icon with id {} exists", id));
  // A taken id is refused before the title is judged.
  const nlohmann::json& given_title = call.args.value("title");
  if (!given_title.is_string()) return hx::fail(invalid_args(call, "title"));
  const std::string title = given_title.get<std::string>();
  auto icon = optional_resource<Image>(call, "icon");
  if (!icon) return hx::fail(icon.error());
  auto menu = optional_resource<PageMenuItem>(call, "menu");
  if (!menu) return hx::fail(menu.error());
  auto tray = std::make_shared<Tray>();
  tray->id = id;
  tray->title = title;
  tray->icon = *icon;
  tray->menu = *menu;
  const long long rid = core.resources.add(tray);
  tray->rid = rid;
  // The indicator's id is the app's too: a page's label may hold anything, a NUL included.
  const std::string indicator_id = fmt::format("{}-tray-{}", core.config.identity.identifier, rid);
  tray->indicator = app_indicator_new(indicator_id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_title(tray->indicator, title.c_str());
  apply_menu(core, *tray);
  if (auto done = apply_icon(core, *tray); !done) {
    core.resources.close(rid);
    return hx::fail(done.error());
  }
  app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_ACTIVE);
  trays_by_id()[id] = rid;
  return nlohmann::json{{"rid", rid}, {"id", id}};
}

// A change to a tray the page holds.
CommandSpec on_tray(std::string name, std::vector<ArgSpec> more,
                    Answer (*work)(const CallContext&, Core&, Tray&)) {
  std::vector<ArgSpec> args{held_rid<Tray>("no tray icon with resource id")};
  args.insert(args.end(), more.begin(), more.end());
  return {
      .name = std::move(name), .args = std::move(args), .body = [work](const CallContext& call) -> Answer {
        return work(call, core_of(call), *call.args.held<Tray>("rid"));
      }};
}

// The template flag of set_icon_with_as_template is macOS's: the icon is set as it is.
Answer set_icon(const CallContext& call, Core& core, Tray& tray) {
  auto icon = optional_resource<Image>(call, "icon");
  if (!icon) return hx::fail(icon.error());
  tray.icon = *icon;
  if (auto done = apply_icon(core, tray); !done) return hx::fail(done.error());
  return nullptr;
}

}  // namespace

void refresh_tray_menus(Core& core) {
  for (const auto& [id, rid] : trays_by_id()) {
    if (auto tray = core.resources.get<Tray>(rid); tray && tray->menu) apply_menu(core, *tray);
  }
}

const CommandTable& tray_commands() {
  using nlohmann::json;
  static const CommandTable table(
      {
          {.name = "new",
           .args = {{"id", ArgKind::OptionalText},
                    {"title", ArgKind::Any, json("")},
                    optional_rid("icon"),
                    optional_rid("menu")},
           .body = create},
          {.name = "get_by_id",
           .args = {{"id", ArgKind::NonEmptyText}},
           .body = [](const CallContext& call) -> Answer {
             Core& core = core_of(call);
             const auto it = trays_by_id().find(call.args.text("id"));
             const bool alive = it != trays_by_id().end() && core.resources.get<Tray>(it->second) != nullptr;
             return alive ? json(it->second) : json(nullptr);
           }},
          {.name = "remove_by_id",
           .args = {{"id", ArgKind::NonEmptyText}},
           .body = [](const CallContext& call) -> Answer {
             Core& core = core_of(call);
             const auto it = trays_by_id().find(call.args.text("id"));
             if (it == trays_by_id().end()) return false;
             auto tray = core.resources.get<Tray>(it->second);
             if (tray) app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_PASSIVE);
             core.resources.close(it->second);
             trays_by_id().erase(it);
             return tray != nullptr;
           }},
          // Template icons are macOS's; a StatusNotifier host decides itself which click opens the
          // menu, and the indicator library carries no tooltip.
          {.name = "set_icon_as_template", .mode = Mode::NotSupported},
          {.name = "set_show_menu_on_left_click", .mode = Mode::NotSupported},
          {.name = "set_tooltip", .mode = Mode::NotSupported},
          // Icons go to the app's own folder: a page must not choose where native code writes.
          {.name = "set_temp_dir_path",
           .args = {{"path", ArgKind::Text, json("")}},
           .body = [](const CallContext& call) -> Answer {
             return hx::fail(fmt::format("forbidden path: {}", call.args.text("path")));
           }},
          on_tray("set_icon", {optional_rid("icon")}, set_icon),
          on_tray("set_icon_with_as_template", {optional_rid("icon")}, set_icon),
          on_tray("set_menu", {optional_rid("menu")},
                  [](const CallContext& call, Core& core, Tray& tray) -> Answer {
                    auto menu = optional_resource<PageMenuItem>(call, "menu");
                    if (!menu) return hx::fail(menu.error());
                    tray.menu = *menu;
                    apply_menu(core, tray);
                    return nullptr;
                  }),
          on_tray("set_title", {{"title", ArgKind::Text, json("")}},
                  [](const CallContext& call, Core&, Tray& tray) -> Answer {
                    tray.title = call.args.text("title");
                    app_indicator_set_title(tray.indicator, tray.title.c_str());
                    return nullptr;
                  }),
          on_tray("set_visible", {{"visible", ArgKind::Boolean}},
                  [](const CallContext& call, Core&, Tray& tray) -> Answer {
                    app_indicator_set_status(tray.indicator, call.args.boolean("visible")
                                                                 ? APP_INDICATOR_STATUS_ACTIVE
                                                                 : APP_INDICATOR_STATUS_PASSIVE);
                    return nullptr;
                  }),
      },
      module_refusals());
  return table;
}

}  // namespace hx::fw::detail
