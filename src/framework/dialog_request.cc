/*
 * Reads what a page asks of a message or file dialog out of its call's JSON arguments, and turns
 * the dialog's outcome back into the answer the page gets. optional_of is the common check: it
 * gives null for an absent or null argument and an error for the wrong type, and optional_text and
 * optional_flag build on it. Every error comes from invalid_args, naming the offending key.
 * message_request and file_request fill records for the GTK side, and message_answer and
 * file_answer map its result back.
 */
#include "framework/dialog_request.h"

#include <algorithm>

#include "framework/modules/args.h"

namespace hx::fw::detail {
namespace {

using json = nlohmann::json;

// An optional argument of one JSON type: absent or null gives nullptr, the wrong type an error.
hx::Result<const json*> optional_of(const Call& call, const char* name, json::value_t type) {
  const auto it = call.args.find(name);
  if (it == call.args.end() || it->is_null()) return nullptr;
  // Only boolean and array are told apart; any other type asked for is checked as a string.
  const bool fits = type == json::value_t::boolean ? it->is_boolean()
                    : type == json::value_t::array ? it->is_array()
                                                   : it->is_string();
  if (!fits) return hx::fail(invalid_args(call, name));
  return &*it;
}

hx::Result<std::string> optional_text(const Call& call, const char* name) {
  auto value = optional_of(call, name, json::value_t::string);
  if (!value) return hx::fail(value.error());
  // Absent and "" both give an empty string, so callers cannot tell them apart.
  return *value != nullptr ? (*value)->get<std::string>() : std::string();
}

hx::Result<bool> optional_flag(const Call& call, const char* name) {
  auto value = optional_of(call, name, json::value_t::boolean);
  if (!value) return hx::fail(value.error());
  // Absent or null reads as false.
  return *value != nullptr && (*value)->get<bool>();
}

hx::Result<std::vector<MessageButton>> buttons_of(const Call& call) {
  const auto it = call.args.find("buttons");
  // No buttons argument gives the single Ok button.
  if (it == call.args.end() || it->is_null()) return std::vector<MessageButton>{{"Ok", "OK"}};
  if (it->is_string()) {
    const auto& set = it->get_ref<const std::string&>();
    if (set == "Ok") return std::vector<MessageButton>{{"Ok", "OK"}};
    // The preset lists put the affirmative button last, e.g. OkCancel stands Cancel then Ok.
    if (set == "OkCancel") return std::vector<MessageButton>{{"Cancel", "Cancel"}, {"Ok", "OK"}};
    if (set == "YesNo") return std::vector<MessageButton>{{"No", "No"}, {"Yes", "Yes"}};
    if (set == "YesNoCancel") {
      return std::vector<MessageButton>{{"Cancel", "Cancel"}, {"No", "No"}, {"Yes", "Yes"}};
    }
    return hx::fail(invalid_args(call, "buttons"));
  }
  // An object needs at least one key; arrays, numbers and {} are rejected.
  if (!it->is_object() || it->empty()) return hx::fail(invalid_args(call, "buttons"));
  // Custom labels: the affirmative button stands last, as GTK dialogs place it.
  constexpr std::pair<const char*, const char*> kOrder[] = {
      {"cancel", "Cancel"}, {"no", "No"}, {"yes", "Yes"}, {"ok", "Ok"}};
  std::vector<MessageButton> buttons;
  // Order comes from kOrder, not from the JSON: {"ok":"Sure","cancel":"Back"} gives Cancel
  // labelled "Back", then Ok labelled "Sure".
  for (const auto& [key, answer] : kOrder) {
    const auto label = it->find(key);
    if (label == it->end()) continue;
    if (!label->is_string() || label->get_ref<const std::string&>().empty()) {
      return hx::fail(invalid_args(call, "buttons"));
    }
    buttons.push_back({answer, label->get<std::string>()});
  }
  // Any key outside the four is never read, so the counts differ: {"ok":"A","maybe":"B"} yields
  // one button against two keys and is rejected.
  if (buttons.size() != it->size()) return hx::fail(invalid_args(call, "buttons"));
  return buttons;
}

hx::Result<std::vector<FileFilter>> filters_of(const Call& call) {
  auto value = optional_of(call, "filters", json::value_t::array);
  if (!value) return hx::fail(value.error());
  std::vector<FileFilter> filters;
  // No filters argument gives an empty list.
  if (*value == nullptr) return filters;
  for (const auto& item : **value) {
    const auto name = item.is_object() ? item.find("name") : item.end();
    const auto extensions = item.is_object() ? item.find("extensions") : item.end();
    // Each item must be an object with a string name and a non-empty array of extensions; a
    // non-object item fails here too.
    if (name == item.end() || !name->is_string() || extensions == item.end() || !extensions->is_array() ||
        extensions->empty()) {
      return hx::fail(invalid_args(call, "filters"));
    }
    FileFilter filter{name->get<std::string>(), {}};
    for (const auto& extension : *extensions) {
      if (!extension.is_string() || extension.get_ref<const std::string&>().empty()) {
        return hx::fail(invalid_args(call, "filters"));
      }
      std::string text = extension.get<std::string>();
      // One leading dot is removed: ".png" becomes "png".
      if (text.starts_with('.')) text.erase(0, 1);
      filter.extensions.push_back(std::move(text));
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

}  // namespace

hx::Result<MessageRequest> message_request(const Call& call) {
  MessageRequest request;
  const auto message = call.args.find("message");
  // The message is required but may be empty.
  if (message == call.args.end() || !message->is_string()) {
    return hx::fail(invalid_args(call, "message"));
  }
  request.message = message->get<std::string>();
  auto title = optional_text(call, "title");
  if (!title) return hx::fail(title.error());
  request.title = std::move(*title);
  auto kind = optional_text(call, "kind");
  if (!kind) return hx::fail(kind.error());
  // An absent, empty or "info" kind leaves Info; any other value is rejected.
  if (*kind == "warning") {
    request.kind = MessageKind::Warning;
  } else if (*kind == "error") {
    request.kind = MessageKind::Error;
  } else if (!kind->empty() && *kind != "info") {
    return hx::fail(invalid_args(call, "kind"));
  }
  auto buttons = buttons_of(call);
  if (!buttons) return hx::fail(buttons.error());
  request.buttons = std::move(*buttons);
  return request;
}

std::string message_answer(const MessageRequest& request, std::optional<std::size_t> index) {
  // An index past the buttons falls back like no index: YesNo answers "No", OkCancel "Cancel", Ok
  // alone "Ok".
  if (index && *index < request.buttons.size()) return request.buttons[*index].answer;
  for (const char* fallback : {"Cancel", "No"}) {
    if (std::ranges::any_of(request.buttons, [&](const auto& b) { return b.answer == fallback; })) {
      return fallback;
    }
  }
  return "Ok";
}

hx::Result<FileRequest> file_request(const Call& call, bool save) {
  FileRequest request;
  request.save = save;
  auto title = optional_text(call, "title");
  if (!title) return hx::fail(title.error());
  request.title = std::move(*title);
  auto path = optional_text(call, "defaultPath");
  if (!path) return hx::fail(path.error());
  // An empty defaultPath leaves default_path unset.
  if (!path->empty()) request.default_path = std::move(*path);
  // A save request never reads directory or multiple, so they stay false whatever the call holds.
  if (!save) {
    auto directory = optional_flag(call, "directory");
    if (!directory) return hx::fail(directory.error());
    request.directory = *directory;
    auto multiple = optional_flag(call, "multiple");
    if (!multiple) return hx::fail(multiple.error());
    request.multiple = *multiple;
  }
  auto filters = filters_of(call);
  if (!filters) return hx::fail(filters.error());
  request.filters = std::move(*filters);
  return request;
}

nlohmann::json file_answer(const FileRequest& request, const std::vector<std::string>& paths) {
  // With multiple set the answer is a list even for one path; otherwise only the first path is
  // returned.
  if (paths.empty()) return nullptr;
  if (request.multiple) return paths;
  return paths.front();
}

}  // namespace hx::fw::detail
