// Desktop notifications through libnotify, which reports a missing notification service as
// an error the page's call rejects with. Permission is always granted on this desktop.
#include <libnotify/notify.h>

#include <mutex>

#include "framework/modules/args.h"
#include "framework/modules/modules.h"

namespace hx::fw::detail {
namespace {

struct Notice {
  std::string title;
  std::string body;
  std::string icon;
};

// {title, body?, icon?}, given flat or under "options".
std::optional<Notice> notice_arg(const Call& call, const Reply& reply) {
  const auto options = call.args.find("options");
  const nlohmann::json& source =
      options != call.args.end() && options->is_object() ? *options : call.args;
  const auto text = [&](const char* name) -> std::optional<std::string> {
    const auto it = source.find(name);
    if (it == source.end() || it->is_null()) return std::string();
    if (!it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto title = text("title");
  auto body = text("body");
  auto icon = text("icon");
  if (!title || title->empty()) {
    reply.reject(invalid_args(call, "title"));
    return std::nullopt;
  }
  if (!body || !icon) {
    reply.reject(invalid_args(call, body ? "icon" : "body"));
    return std::nullopt;
  }
  return Notice{*title, *body, *icon};
}

// libnotify keeps process-wide state; one notification at a time.
std::mutex notify_mutex;

hx::Result<void> show(const std::string& app_name, const Notice& notice) {
  std::lock_guard lock(notify_mutex);
  if (!notify_is_initted() && !notify_init(app_name.c_str())) {
    return hx::fail("notifications are not available");
  }
  NotifyNotification* n = notify_notification_new(
      notice.title.c_str(), notice.body.empty() ? nullptr : notice.body.c_str(),
      notice.icon.empty() ? nullptr : notice.icon.c_str());
  GError* error = nullptr;
  const bool shown = notify_notification_show(n, &error);
  g_object_unref(n);
  if (shown) return {};
  std::string text = error != nullptr ? error->message : "the notification was not shown";
  if (error != nullptr) g_error_free(error);
  return hx::fail(text);
}

}  // namespace

bool handle_notification(Core& core, WindowEntry&, std::string_view command, const Call& call,
                         const Reply& reply) {
  if (command == "notify" || command == "show") {
    auto notice = notice_arg(call, reply);
    if (!notice) return true;
    // The show is a D-Bus round trip: off the GTK loop.
    core.handle().spawn_blocking([reply, notice = *notice, name = core.config.identity.name] {
      auto shown = show(name, notice);
      if (shown) {
        reply.resolve(nullptr);
      } else {
        reply.reject(shown.error());
      }
    });
    return true;
  }
  if (command == "is_permission_granted") {
    reply.resolve(true);
  } else if (command == "permission_state" || command == "request_permission" ||
             command == "check_permissions") {
    reply.resolve("granted");
  } else if (command == "batch" || command == "cancel" || command == "create_channel" ||
             command == "delete_channel" || command == "list_channels" ||
             command == "get_active" || command == "get_pending" || command == "remove_active" ||
             command == "register_action_types" || command == "register_listener" ||
             command == "remove_listener") {
    reply.reject(not_supported(command));
  } else {
    return false;
  }
  return true;
}

}  // namespace hx::fw::detail
