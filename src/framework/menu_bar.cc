// The application menu on GTK: one menu bar per window above its web view, accelerators
// that act only on keys the page leaves unhandled, and the standard kinds' actions.
#include <spdlog/spdlog.h>

#include "framework/core.h"

namespace hx::fw::detail {
namespace {

constexpr const char* kItemIdKey = "hx-menu-id";

// What one GTK menu item does; owned by the item.
struct ItemAction {
  WindowEntry* entry;
  MenuEntry item;
};

void show_about(WindowEntry& entry, const AboutMetadata& about) {
  GtkWidget* dialog = gtk_about_dialog_new();
  auto* box = GTK_ABOUT_DIALOG(dialog);
  gtk_about_dialog_set_program_name(box, about.name.c_str());
  gtk_about_dialog_set_version(box, about.version.c_str());
  gtk_about_dialog_set_copyright(box, about.copyright.c_str());
  gtk_about_dialog_set_website(box, about.website.c_str());
  gtk_about_dialog_set_website_label(box, about.website_label.c_str());
  if (!about.support_email.empty()) {
    const std::string support = "Support: " + about.support_email;
    gtk_about_dialog_set_comments(box, support.c_str());
  }
  gtk_window_set_transient_for(GTK_WINDOW(dialog), entry.window);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

void edit(WindowEntry& entry, const char* command) {
  webkit_web_view_execute_editing_command(entry.view, command);
}

bool window_state_has(WindowEntry& entry, GdkWindowState state) {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(entry.window));
  return window != nullptr && (gdk_window_get_state(window) & state) != 0;
}

void run_item(WindowEntry& entry, const MenuEntry& item) {
  Core& core = *entry.core;
  switch (item.kind) {
    case MenuKind::Item:
      if (core.menu_handler) core.menu_handler(core.handle(), item.id);
      break;
    case MenuKind::About:
      if (item.about) show_about(entry, *item.about);
      break;
    case MenuKind::Quit:
      // Through the exit request, so the run callback stops what the application started.
      core.handle().request_exit();
      break;
    case MenuKind::CloseWindow: core.handle().close(entry.label); break;
    case MenuKind::Undo: edit(entry, WEBKIT_EDITING_COMMAND_UNDO); break;
    case MenuKind::Redo: edit(entry, WEBKIT_EDITING_COMMAND_REDO); break;
    case MenuKind::Cut: edit(entry, WEBKIT_EDITING_COMMAND_CUT); break;
    case MenuKind::Copy: edit(entry, WEBKIT_EDITING_COMMAND_COPY); break;
    case MenuKind::Paste: edit(entry, WEBKIT_EDITING_COMMAND_PASTE); break;
    case MenuKind::SelectAll: edit(entry, WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
    case MenuKind::FullScreen:
      if (window_state_has(entry, GDK_WINDOW_STATE_FULLSCREEN)) {
        gtk_window_unfullscreen(entry.window);
      } else {
        gtk_window_fullscreen(entry.window);
      }
      break;
    case MenuKind::Minimize: gtk_window_iconify(entry.window); break;
    case MenuKind::Maximize:
      if (gtk_window_is_maximized(entry.window)) {
        gtk_window_unmaximize(entry.window);
      } else {
        gtk_window_maximize(entry.window);
      }
      break;
    case MenuKind::Separator:
    case MenuKind::Services:
    case MenuKind::Hide:
    case MenuKind::HideOthers:
    case MenuKind::ShowAll: break;
  }
}

void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* action = static_cast<ItemAction*>(data);
  run_item(*action->entry, action->item);
}

void free_action(gpointer data, GClosure*) { delete static_cast<ItemAction*>(data); }

void add_accelerator(GtkWidget* item, GtkAccelGroup* group, const std::string& accelerator) {
  guint key = 0;
  GdkModifierType mods{};
  gtk_accelerator_parse(accelerator.c_str(), &key, &mods);
  if (key == 0) return;  // an accelerator the toolkit cannot read leaves the item without one
  gtk_widget_add_accelerator(item, "activate", group, key, mods, GTK_ACCEL_VISIBLE);
}

GtkWidget* make_item(WindowEntry& entry, const MenuEntry& item) {
  if (item.kind == MenuKind::Separator) return gtk_separator_menu_item_new();
  const StandardItem standard = standard_item(item.kind);
  const bool own_label = item.kind == MenuKind::Item || (item.kind == MenuKind::About && !item.label.empty());
  const std::string label = own_label ? item.label : std::string(standard.label);
  GtkWidget* widget = gtk_menu_item_new_with_label(label.c_str());
  if (item.kind == MenuKind::Item) {
    g_object_set_data_full(G_OBJECT(widget), kItemIdKey, g_strdup(item.id.c_str()), g_free);
    if (item.accelerator) {
      if (auto gtk = toolkit_accelerator(*item.accelerator))
        add_accelerator(widget, entry.accelerators, *gtk);
    }
  } else if (!standard.accelerator.empty()) {
    add_accelerator(widget, entry.accelerators, std::string(standard.accelerator));
  }
  g_signal_connect_data(widget, "activate", G_CALLBACK(on_item_activate), new ItemAction{&entry, item},
                        free_action, GConnectFlags{});
  return widget;
}

// Keys reach the focused web view first; an accelerator acts only on a key the page left
// unhandled. WebKit hands such a key back to the toplevel a second time, marked so that the
// view lets it pass: that pass finds the accelerator. Returning TRUE after both steps keeps
// GTK's default order (accelerators before the focus widget) from running at all.
gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer) {
  GtkWindow* window = GTK_WINDOW(widget);
  if (gtk_window_propagate_key_event(window, event)) return TRUE;
  gtk_window_activate_key(window, event);
  return TRUE;
}

}  // namespace

void run_menu_entry(WindowEntry& entry, const MenuEntry& item) { run_item(entry, item); }

void attach_menu_bar(WindowEntry& entry) {
  Core& core = *entry.core;
  if (!core.menu || entry.menu_bar != nullptr) return;
  entry.accelerators = gtk_accel_group_new();
  gtk_window_add_accel_group(entry.window, entry.accelerators);
  GtkWidget* bar = gtk_menu_bar_new();
  for (const auto& submenu : core.menu->submenus) {
    GtkWidget* top = gtk_menu_item_new_with_label(submenu.label.c_str());
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), entry.accelerators);
    for (const auto& item : shown_entries(submenu.entries)) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), make_item(entry, item));
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  gtk_box_pack_start(entry.layout, bar, FALSE, FALSE, 0);
  gtk_widget_show_all(bar);
  entry.menu_bar = bar;
  g_signal_connect(entry.window, "key-press-event", G_CALLBACK(on_key_press), nullptr);
  apply_window_size(entry);
  // A centred window shown before the application menu came (the main window, at setup) has
  // grown by the bar: centred again as a whole, it sits where it would had the bar been there.
  if (entry.config.center) centre_shown_window(entry);
}

}  // namespace hx::fw::detail

namespace hx::fw {

hx::Result<void> AppHandle::set_menu(const Menu& menu) const {
  if (!core_->on_main_thread()) return hx::fail("the application menu is set on the main thread");
  for (const auto& submenu : menu.submenus) {
    for (const auto& item : submenu.entries) {
      if (item.kind == MenuKind::Item && item.id.empty()) {
        return hx::fail("menu item " + item.label + " has no identifier");
      }
    }
  }
  core_->menu = menu;
  for (auto& [label, entry] : core_->windows) detail::attach_menu_bar(*entry);
  return {};
}

void AppHandle::on_menu_event(MenuEventHandler handler) const {
  core_->on_main([core = core_, handler = std::move(handler)] { core->menu_handler = handler; });
}

}  // namespace hx::fw
