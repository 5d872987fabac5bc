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
hx::Result<Notice> notice_of(const CallContext& call) {
  const nlohmann::json& options = call.args.value("options");
  const auto text = [&](const char* name) -> std::optional<std::string> {
    const nlohmann::json& value =
        options.is_object() ? options.value(name, nlohmann::json()) : call.args.value(name);
    if (value.is_null()) return std::string();
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
  };
  auto title = text("title");
  auto body = text("body");
  auto icon = text("icon");
  if (!title || title->empty()) return hx::fail(invalid_args(call, "title"));
  if (!body || !icon) return hx::fail(invalid_args(call, body ? "icon" : "body"));
  return Notice{*title, *body, *icon};
}

// libnotify keeps process-wide state; one notification at a time.
std::mutex notify_mutex;

hx::Result<void> show(const std::string& app_name, const Notice& notice) {
  std::lock_guard lock(notify_mutex);
  if (!notify_is_initted() && !notify_init(app_name.c_str())) {
    return hx::fail("notifications are not available");
  }
  NotifyNotification* n =
      notify_notification_new(notice.title.c_str(), notice.body.empty() ? nullptr : notice.body.c_str(),
                              notice.icon.empty() ? nullptr : notice.icon.c_str());
  GError* error = nullptr;
  const bool shown = notify_notification_show(n, &error);
  g_object_unref(n);
  if (shown) return {};
  std::string text = error != nullptr ? error->message : "the notification was not shown";
  if (error != nullptr) g_error_free(error);
  return hx::fail(text);
}

// A notice's text: given flat, each read by notice_of.
ArgSpec notice_text(std::string key) { return {std::move(key), ArgKind::Any, nlohmann::json(nullptr)}; }

CommandSpec show_notice(std::string name) {
  return {.name = std::move(name),
          .args = {notice_text("options"), notice_text("title"), notice_text("body"), notice_text("icon")},
          .mode = Mode::Later,
          .later = [](const CallContext& call, Settle settle) {
            auto notice = notice_of(call);
            if (!notice) return settle(hx::fail(notice.error()));
            // The show is a D-Bus round trip: off the GTK loop.
            Core& core = core_of(call);
            core.handle().spawn_blocking([settle, notice = *notice, name = core.config.identity.name] {
              auto shown = show(name, notice);
              settle(shown ? Answer(nullptr) : hx::fail(shown.error()));
            });
          }};
}

CommandSpec granted(std::string name, nlohmann::json answer) {
  return {.name = std::move(name), .body = [answer](const CallContext&) -> Answer { return answer; }};
}

// Channels, pending and active lists, actions and listeners are mobile platforms' notions.
CommandSpec not_here(std::string name) { return {.name = std::move(name), .mode = Mode::NotSupported}; }

}  // namespace

const CommandTable& notification_commands() {
  static const CommandTable table(
      {
          show_notice("notify"),
          show_notice("show"),
          granted("is_permission_granted", true),
          granted("permission_state", "granted"),
          granted("request_permission", "granted"),
          granted("check_permissions", "granted"),
          not_here("batch"),
          not_here("cancel"),
          not_here("create_channel"),
          not_here("delete_channel"),
          not_here("list_channels"),
          not_here("get_active"),
          not_here("get_pending"),
          not_here("remove_active"),
          not_here("register_action_types"),
          not_here("register_listener"),
          not_here("remove_listener"),
      },
      module_refusals());
  return table;
}

}  // namespace hx::fw::detail
