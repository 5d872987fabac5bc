/*
 * Renders page-built menu trees into GTK menus or menu bars, recursing through fill and
 * render_item. Each item's activation gets a heap-allocated Chosen record that the signal
 * connection frees. Choosing an item does one of three things: a check item writes its state back
 * into the shared model, a predefined item runs its standard action in the target window, and any
 * other kind emits the menu event with its id. Popups are placed at the pointer and destroyed on
 * an idle callback once they close.
 */
#include "framework/menu_gtk.h"

#include "framework/image_decode.h"

namespace hx::fw::detail {
namespace {

// What choosing one GTK item does; owned by the GTK item.
struct Chosen {
  // Weak, so an item chosen after the Core is gone does nothing.
  std::weak_ptr<Core> core;
  std::string target;
  // Shared with the model, so a check state written here shows in the next rendering.
  std::shared_ptr<PageMenuItem> item;
};

// Destroy-notify of the signal connection: it frees the record together with the widget's handler.
void free_chosen(gpointer data, GClosure*) { delete static_cast<Chosen*>(data); }

void on_chosen(GtkMenuItem* widget, gpointer data) {
  auto& chosen = *static_cast<Chosen*>(data);
  auto core = chosen.core.lock();
  if (!core) return;
  PageMenuItem& item = *chosen.item;
  if (item.kind == PageItemKind::Check) {
    // The model takes the widget's state, so later renderings match what the user set.
    item.checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget)) != FALSE;
  }
  if (item.kind == PageItemKind::Predefined) {
    // Predefined items act only if the target window still exists. They never emit the menu event.
    if (WindowEntry* entry = core->find(chosen.target)) run_standard_item(*entry, item.predefined);
    return;
  }
  core->emit(nullptr, std::string(kMenuEvent), item.id);
}

GtkWidget* labelled(const PageMenuItem& item) {
  if (item.kind == PageItemKind::Check) {
    GtkWidget* widget = gtk_check_menu_item_new_with_label(item.text.c_str());
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked ? TRUE : FALSE);
    return widget;
  }
  // An Icon item without an icon falls through to a plain labelled item.
  if (item.kind == PageItemKind::Icon && item.icon) {
    GtkWidget* widget = gtk_menu_item_new();
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    GdkPixbuf* pixbuf = image_pixbuf(*item.icon);
    gtk_container_add(GTK_CONTAINER(box), gtk_image_new_from_pixbuf(pixbuf));
    // gtk_image_new_from_pixbuf holds its own reference, so this one can go.
    g_object_unref(pixbuf);
    gtk_container_add(GTK_CONTAINER(box), gtk_label_new(item.text.c_str()));
    gtk_container_add(GTK_CONTAINER(widget), box);
    return widget;
  }
  return gtk_menu_item_new_with_label(item.text.c_str());
}

// Declared ahead because fill and render_item call each other for submenus.
GtkWidget* render_item(Core& core, const std::string& target, const std::shared_ptr<PageMenuItem>& item,
                       GtkAccelGroup* accelerators);

void fill(Core& core, const std::string& target, GtkMenuShell* shell, const PageMenuItem& menu,
          GtkAccelGroup* accelerators) {
  for (const auto& child : menu.items) {
    gtk_menu_shell_append(shell, render_item(core, target, child, accelerators));
  }
}

GtkWidget* render_item(Core& core, const std::string& target, const std::shared_ptr<PageMenuItem>& item,
                       GtkAccelGroup* accelerators) {
  // A predefined "Separator" gets no label, sensitivity or handler.
  if (item->kind == PageItemKind::Predefined && item->predefined == "Separator") {
    return gtk_separator_menu_item_new();
  }
  // Copied so the standard label is filled in without changing the shared model.
  PageMenuItem shown = *item;
  if (shown.kind == PageItemKind::Predefined && shown.text.empty()) {
    shown.text = std::string(standard_item_label(shown.predefined));
  }
  GtkWidget* widget = labelled(shown);
  gtk_widget_set_sensitive(widget, item->enabled ? TRUE : FALSE);
  // A submenu item gets no activate handler of its own. Its children share the same accelerator
  // group, which may be null.
  if (item->kind == PageItemKind::Submenu) {
    GtkWidget* submenu = gtk_menu_new();
    if (accelerators != nullptr) gtk_menu_set_accel_group(GTK_MENU(submenu), accelerators);
    fill(core, target, GTK_MENU_SHELL(submenu), *item, accelerators);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
    return widget;
  }
  // Accelerators exist only for bars rendered for a known window; popups pass null. An unreadable
  // text, or one GTK parses to key 0, leaves the item without one.
  if (accelerators != nullptr && item->accelerator) {
    if (auto gtk = toolkit_accelerator(*item->accelerator)) {
      guint key = 0;
      GdkModifierType mods{};
      gtk_accelerator_parse(gtk->c_str(), &key, &mods);
      if (key != 0)
        gtk_widget_add_accelerator(widget, "activate", accelerators, key, mods, GTK_ACCEL_VISIBLE);
    }
  }
  g_signal_connect_data(widget, "activate", G_CALLBACK(on_chosen),
                        new Chosen{core.weak_from_this(), target, item}, free_chosen, GConnectFlags{});
  return widget;
}

// Returns G_SOURCE_REMOVE so the idle source runs only once.
gboolean destroy_later(gpointer widget) {
  gtk_widget_destroy(GTK_WIDGET(widget));
  return G_SOURCE_REMOVE;
}

// A popup goes once it closes; later, because GTK activates the chosen item after closing.
void on_popup_closed(GtkMenuShell* menu, gpointer) { g_idle_add(destroy_later, menu); }

}  // namespace

// g_bytes_new copies the pixels, so the pixbuf does not depend on the Image. The pixbuf keeps its
// own reference to the bytes, which is why they are unreffed here. The rowstride width * 4 matches
// the unpadded rows, with alpha and 8 bits per sample.
GdkPixbuf* image_pixbuf(const Image& image) {
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height,
                                                image.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

GtkWidget* render_page_menu(Core& core, const std::string& target, const PageMenuItem& menu, bool bar) {
  WindowEntry* entry = core.find(target);
  // Only a bar for a window that still exists gets the window's accelerator group.
  GtkAccelGroup* accelerators = bar && entry != nullptr ? window_accelerators(*entry) : nullptr;
  GtkWidget* shell = bar ? gtk_menu_bar_new() : gtk_menu_new();
  fill(core, target, GTK_MENU_SHELL(shell), menu, accelerators);
  gtk_widget_show_all(shell);
  return shell;
}

void popup_page_menu(Core& core, WindowEntry& entry, const PageMenuItem& menu) {
  // At the pointer's place in the window: a call from the page carries no GDK event that
  // GTK's own at-pointer placement could read.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(entry.window));
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(entry.window)));
  if (gdk == nullptr || seat == nullptr) return;
  // A 1x1 rectangle at the pointer, in window coordinates. With both gravities north-west, the
  // menu's top-left corner sits at the pointer.
  GdkRectangle at{0, 0, 1, 1};
  gdk_window_get_device_position(gdk, gdk_seat_get_pointer(seat), &at.x, &at.y, nullptr);
  // Rendered as a popup with no accelerators, acting in this window.
  GtkWidget* popup = render_page_menu(core, entry.label, menu, false);
  gtk_menu_attach_to_widget(GTK_MENU(popup), GTK_WIDGET(entry.window), nullptr);
  g_signal_connect(popup, "deactivate", G_CALLBACK(on_popup_closed), nullptr);
  gtk_menu_popup_at_rect(GTK_MENU(popup), gdk, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
}

}  // namespace hx::fw::detail
