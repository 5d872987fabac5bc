#pragma once
// What a page asks of a native dialog, read from its call, and the answer it gets back.
// GTK-free: the GTK side (modules/dialog_commands.cc) shows what these records describe.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "platform/result.h"

namespace hx::fw::detail {

enum class MessageKind { Info, Warning, Error };

struct MessageButton {
  std::string answer;  // "Ok", "Cancel", "Yes" or "No": what the page gets
  std::string label;   // the text on the button
};

struct MessageRequest {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::Info;
  std::vector<MessageButton> buttons;  // in the order they stand, left to right
};

// {message, title?, kind?: "info" | "warning" | "error",
//  buttons?: "Ok" | "OkCancel" | "YesNo" | "YesNoCancel" | {ok?, cancel?, yes?, no?: label}}
hx::Result<MessageRequest> message_request(const Call& call);

// The answer for the button at `index`; a dialog closed without a button answers as its
// "Cancel" button, else its "No", else "Ok".
std::string message_answer(const MessageRequest& request, std::optional<std::size_t> index);

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" matches every file
};

struct FileRequest {
  bool save = false;
  std::string title;
  std::optional<std::string> default_path;
  bool directory = false;
  bool multiple = false;
  std::vector<FileFilter> filters;
};

// open: {title?, defaultPath?, directory?, multiple?, filters?: [{name, extensions}]};
// save: {title?, defaultPath?, filters?}.
hx::Result<FileRequest> file_request(const Call& call, bool save);

// Null when nothing was chosen; a path, or a list of paths when the page asked for several.
nlohmann::json file_answer(const FileRequest& request, const std::vector<std::string>& paths);

}  // namespace hx::fw::detail
