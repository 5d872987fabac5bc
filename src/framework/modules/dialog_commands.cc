// The dialog module: GTK message, open and save dialogs, modal to the calling window and
// answered when they close. Nothing here waits: the GTK loop keeps running while a dialog is
// open, and the page's promise settles from the dialog's response.
#include <memory>

#include "framework/dialog_request.h"
#include "framework/modules/modules.h"

namespace hx::fw::detail {
namespace {

// The call's Reply and request, alive as long as the dialog; a dialog destroyed without a
// response (its window closed under it) drops the Reply, which then settles the call.
template <class Request>
struct Pending {
  Settle settle;
  Request request;
};

template <class Request>
void drop_pending(gpointer data, GClosure*) {
  delete static_cast<Pending<Request>*>(data);
}

GtkMessageType message_type(MessageKind kind) {
  switch (kind) {
    case MessageKind::Warning: return GTK_MESSAGE_WARNING;
    case MessageKind::Error: return GTK_MESSAGE_ERROR;
    case MessageKind::Info: break;
  }
  return GTK_MESSAGE_INFO;
}

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  auto& pending = *static_cast<Pending<MessageRequest>*>(data);
  std::optional<std::size_t> index;
  if (response >= 0) index = static_cast<std::size_t>(response);
  pending.settle(message_answer(pending.request, index));
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void show_message(WindowEntry& entry, MessageRequest request, Settle settle) {
  GtkWidget* dialog = gtk_message_dialog_new(
      entry.window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      message_type(request.kind), GTK_BUTTONS_NONE, "%s", request.message.c_str());
  if (!request.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
  // Button responses are their index in the request; the last (affirmative) one is default.
  for (std::size_t i = 0; i < request.buttons.size(); ++i) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), request.buttons[i].label.c_str(), static_cast<gint>(i));
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), static_cast<gint>(request.buttons.size() - 1));
  auto* pending = new Pending<MessageRequest>{std::move(settle), std::move(request)};
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_message_response), pending,
                        drop_pending<MessageRequest>, GConnectFlags{});
  gtk_widget_show(dialog);
}

std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  GSList* files = gtk_file_chooser_get_filenames(chooser);
  for (GSList* item = files; item != nullptr; item = item->next) {
    paths.emplace_back(static_cast<const char*>(item->data));
    g_free(item->data);
  }
  g_slist_free(files);
  return paths;
}

void on_file_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto& pending = *static_cast<Pending<FileRequest>*>(data);
  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) paths = chosen_paths(GTK_FILE_CHOOSER(dialog));
  pending.settle(file_answer(pending.request, paths));
  gtk_native_dialog_destroy(dialog);
  g_object_unref(dialog);  // ours since it was created
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& filter : filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const auto& extension : filter.extensions) {
      const std::string pattern = extension == "*" ? "*" : "*." + extension;
      gtk_file_filter_add_pattern(gtk_filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);
  }
}

// A default path that is a folder opens there; a file path opens its folder with the file
// named (save) or selected (open).
void apply_default_path(GtkFileChooser* chooser, const FileRequest& request) {
  if (!request.default_path) return;
  const std::string& path = *request.default_path;
  if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  gchar* folder = g_path_get_dirname(path.c_str());
  gchar* name = g_path_get_basename(path.c_str());
  if (g_path_is_absolute(path.c_str())) gtk_file_chooser_set_current_folder(chooser, folder);
  if (request.save) {
    gtk_file_chooser_set_current_name(chooser, name);
  } else if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
    gtk_file_chooser_set_filename(chooser, path.c_str());
  }
  g_free(folder);
  g_free(name);
}

void show_file_chooser(WindowEntry& entry, FileRequest request, Settle settle) {
  const GtkFileChooserAction action = request.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                          : GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* title = !request.title.empty() ? request.title.c_str() : request.save ? "Save" : "Open";
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title, entry.window, action, nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(chooser, request.multiple ? TRUE : FALSE);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  add_filters(chooser, request.filters);
  apply_default_path(chooser, request);
  auto* pending = new Pending<FileRequest>{std::move(settle), std::move(request)};
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_file_response), pending, drop_pending<FileRequest>,
                        GConnectFlags{});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// The call as the request readers take it: the key and the arguments the row declared.
Call request_call(const CallContext& call, const std::vector<const char*>& keys) {
  Call out;
  out.command = call.key;
  for (const char* key : keys) out.args[key] = call.args.value(key);
  return out;
}

// Optional texts read as null when absent, so every declared key reaches the reader.
const ArgSpec kTitle{"title", ArgKind::OptionalText, nlohmann::json(nullptr)};
const ArgSpec kDefaultPath{"defaultPath", ArgKind::OptionalText, nlohmann::json(nullptr)};
const ArgSpec kFilters{"filters", ArgKind::Any, nlohmann::json(nullptr)};

// An open or save dialog; the filters' shape is judged by file_request.
CommandSpec file_dialog(std::string name, std::vector<ArgSpec> args, std::vector<const char*> keys) {
  const bool save = name == "save";
  return {.name = std::move(name),
          .args = std::move(args),
          .mode = Mode::Later,
          .later = [save, keys = std::move(keys)](const CallContext& call, Settle settle) {
            auto request = file_request(request_call(call, keys), save);
            if (!request) return settle(hx::fail(request.error()));
            show_file_chooser(caller_of(call), std::move(*request), std::move(settle));
          }};
}

}  // namespace

const CommandTable& dialog_commands() {
  using nlohmann::json;
  static const CommandTable table(
      {
          // The kind's name and the buttons' shape are judged by message_request.
          {.name = "message",
           .args = {{"message", ArgKind::Text},
                    kTitle,
                    {"kind", ArgKind::OptionalText, json(nullptr)},
                    {"buttons", ArgKind::Any, json(nullptr)}},
           .mode = Mode::Later,
           .later =
               [](const CallContext& call, Settle settle) {
                 auto request = message_request(request_call(call, {"message", "title", "kind", "buttons"}));
                 if (!request) return settle(hx::fail(request.error()));
                 show_message(caller_of(call), std::move(*request), std::move(settle));
               }},
          file_dialog("open",
                      {kTitle,
                       kDefaultPath,
                       {"directory", ArgKind::Boolean, false},
                       {"multiple", ArgKind::Boolean, false},
                       kFilters},
                      {"title", "defaultPath", "directory", "multiple", "filters"}),
          file_dialog("save", {kTitle, kDefaultPath, kFilters}, {"title", "defaultPath", "filters"}),
      },
      module_refusals());
  return table;
}

}  // namespace hx::fw::detail
