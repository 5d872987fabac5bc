// Test-only commands, answered only when a WebDriver session drives the application: what
// the menu bar shows, choosing its items, raising a menu event by identifier, opening a
// window under a given label, and window states the X server alone cannot tell; the test
// build adds dropping files on a window.
#include <fmt/format.h>

#include <gdk/gdkx.h>

#include "framework/commands.h"
#include "framework/core.h"

namespace hx::fw::detail {
namespace {

constexpr std::string_view kAutomationModule = "plugin:hx-automation|";

std::vector<GtkWidget*> children(GtkWidget* container) {
  std::vector<GtkWidget*> out;
  GList* list = gtk_container_get_children(GTK_CONTAINER(container));
  for (GList* it = list; it != nullptr; it = it->next) out.push_back(GTK_WIDGET(it->data));
  g_list_free(list);
  return out;
}

nlohmann::json describe_item(GtkWidget* widget) {
  if (GTK_IS_SEPARATOR_MENU_ITEM(widget)) return {{"separator", true}};
  nlohmann::json item = {{"label", gtk_menu_item_get_label(GTK_MENU_ITEM(widget))}};
  if (const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "hx-menu-id"))) {
    item["id"] = id;
  }
  // The key the item's accelerator closure is installed under, as its label shows it.
  GList* closures = gtk_widget_list_accel_closures(widget);
  for (GList* it = closures; it != nullptr; it = it->next) {
    auto* closure = static_cast<GClosure*>(it->data);
    GtkAccelGroup* group = gtk_accel_group_from_accel_closure(closure);
    const GtkAccelKey* key =
        group == nullptr
            ? nullptr
            : gtk_accel_group_find(
                  group, [](GtkAccelKey*, GClosure* c, gpointer data) -> gboolean { return c == data; },
                  closure);
    if (key != nullptr && key->accel_key != 0) {
      gchar* shown = gtk_accelerator_get_label(key->accel_key, key->accel_mods);
      item["accelerator"] = shown;
      g_free(shown);
    }
  }
  g_list_free(closures);
  return item;
}

nlohmann::json describe_menu(WindowEntry& entry) {
  nlohmann::json submenus = nlohmann::json::array();
  if (entry.menu_bar == nullptr) return submenus;
  for (GtkWidget* top : children(entry.menu_bar)) {
    nlohmann::json items = nlohmann::json::array();
    if (GtkWidget* menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(top))) {
      for (GtkWidget* widget : children(menu)) items.push_back(describe_item(widget));
    }
    submenus.push_back({{"label", gtk_menu_item_get_label(GTK_MENU_ITEM(top))}, {"entries", items}});
  }
  return submenus;
}

GtkWidget* find_item(WindowEntry& entry, const std::string& submenu, const std::string& item) {
  if (entry.menu_bar == nullptr) return nullptr;
  for (GtkWidget* top : children(entry.menu_bar)) {
    if (submenu != gtk_menu_item_get_label(GTK_MENU_ITEM(top))) continue;
    GtkWidget* menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(top));
    if (menu == nullptr) return nullptr;
    for (GtkWidget* widget : children(menu)) {
      if (!GTK_IS_SEPARATOR_MENU_ITEM(widget) && item == gtk_menu_item_get_label(GTK_MENU_ITEM(widget))) {
        return widget;
      }
    }
  }
  return nullptr;
}

nlohmann::json window_state(WindowEntry& entry) {
  GtkWidget* widget = GTK_WIDGET(entry.window);
  GdkWindow* window = gtk_widget_get_window(widget);
  const auto state = window != nullptr ? gdk_window_get_state(window) : GdkWindowState{};
  GtkAllocation view{};
  gtk_widget_get_allocation(GTK_WIDGET(entry.view), &view);
  // Whether the build lets the view's inspector open, and whether it is open: it docks inside
  // the window, so the window list alone never shows it.
  WebKitSettings* settings = webkit_web_view_get_settings(entry.view);
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(entry.view);
  nlohmann::json out = {
      {"visible", gtk_widget_get_visible(widget) != FALSE},
      {"iconified", (state & GDK_WINDOW_STATE_ICONIFIED) != 0},
      {"active", gtk_window_is_active(entry.window) != FALSE},
      {"viewWidth", view.width},
      {"viewHeight", view.height},
      {"menuBar", entry.menu_bar != nullptr},
      {"inspectorAllowed", webkit_settings_get_enable_developer_extras(settings) != FALSE},
      {"inspectorOpen", webkit_web_inspector_get_web_view(inspector) != nullptr},
  };
  if (window != nullptr) out["xid"] = GDK_WINDOW_XID(window);
  return out;
}

// The window a command reads: its "label", else the calling window.
WindowEntry* target(const CallContext& call) {
  return call.window->core->find(call.args.optional_text("label").value_or(call.window->label));
}

// A command about one window, refused with "no such window" when the label names none.
CommandSpec on_window(std::string name, std::vector<ArgSpec> args,
                      Answer (*body)(const CallContext&, WindowEntry&)) {
  args.insert(args.begin(), {"label", ArgKind::OptionalText});
  return {
      .name = std::move(name), .args = std::move(args), .body = [body](const CallContext& call) -> Answer {
        WindowEntry* entry = target(call);
        if (entry == nullptr) return hx::fail("no such window");
        return body(call, *entry);
      }};
}

#ifdef HALVANTH_TEST_HOOKS
// A file manager's drop on the window: the URIs go through the view's own drag handlers as an
// outside drag's data would, and the drag ends dropped, so the test sees what a user's drop does.
CommandSpec drop_files() {
  return on_window("drop_files", {{"uris", ArgKind::Any}},
                   [](const CallContext& call, WindowEntry& entry) -> Answer {
                     drag_data_seen(entry, false, call.args.value("uris").get<std::vector<std::string>>());
                     drag_left(entry);
                     drag_dropped(entry);
                     return nullptr;
                   });
}
#endif

std::vector<CommandSpec> with_test_build_rows(std::vector<CommandSpec> rows) {
#ifdef HALVANTH_TEST_HOOKS
  rows.push_back(drop_files());
#endif
  return rows;
}

const CommandTable& automation_commands() {
  using nlohmann::json;
  const json none("");
  static const CommandTable table(
      with_test_build_rows({
          {.name = "open_window",
           .args = {{"label", ArgKind::OptionalText, none},
                    {"url", ArgKind::OptionalText, json("index.html")}},
           .body = [](const CallContext& call) -> Answer {
             WindowConfig config;
             config.label = call.args.text("label");
             config.title = config.label;
             config.url = call.args.text("url");
             config.create = false;
             if (auto created = call.app.create_window(config); !created) return hx::fail(created.error());
             return nullptr;
           }},
          {.name = "menu_event",
           .args = {{"id", ArgKind::OptionalText, none}},
           .body = [](const CallContext& call) -> Answer {
             Core& core = *call.window->core;
             if (core.menu_handler) core.menu_handler(core.handle(), call.args.text("id"));
             return nullptr;
           }},
          on_window("menu", {},
                    [](const CallContext&, WindowEntry& entry) -> Answer { return describe_menu(entry); }),
          on_window("activate_menu",
                    {{"submenu", ArgKind::OptionalText, none}, {"item", ArgKind::OptionalText, none}},
                    [](const CallContext& call, WindowEntry& entry) -> Answer {
                      GtkWidget* item = find_item(entry, call.args.text("submenu"), call.args.text("item"));
                      if (item == nullptr) return hx::fail("no such menu item");
                      // Later, from the loop, as a click would: the item's action may close
                      // this very view.
                      entry.core->post_main([item = GTK_WIDGET(g_object_ref(item))] {
                        gtk_menu_item_activate(GTK_MENU_ITEM(item));
                        g_object_unref(item);
                      });
                      return nullptr;
                    }),
          on_window("window_state", {},
                    [](const CallContext&, WindowEntry& entry) -> Answer { return window_state(entry); }),
          on_window("hide", {},
                    [](const CallContext&, WindowEntry& entry) -> Answer {
                      gtk_widget_hide(GTK_WIDGET(entry.window));
                      return nullptr;
                    }),
      }),
      {hx::fw::invalid_args, hx::fw::invalid_args, hx::fw::failure_text});
  return table;
}

}  // namespace

bool handle_automation_command(Core& core, WindowEntry& caller, const std::string& command,
                               const nlohmann::json& args, const Reply& reply) {
  if (!command.starts_with(kAutomationModule)) return false;
  const std::string_view name = std::string_view(command).substr(kAutomationModule.size());
  const Host host{core.handle(), {}, core.handle().executor(), {}, &caller};
  if (!dispatch(automation_commands(), host, name, Call{command, args, caller.label, caller.committed_uri},
                [reply](Answer answer) { reply.settle(std::move(answer)); })) {
    reply.reject(fmt::format("command {} not found", command));
  }
  return true;
}

}  // namespace hx::fw::detail
