#include "framework/default_handler.h"

#include <gio/gio.h>

#include <memory>

namespace hx::fw {
namespace {

struct Launch {
  std::string uri;
  LaunchDone done;
};

void on_launched(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Launch> launch(static_cast<Launch*>(data));
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &error)) {
    launch->done({});
    return;
  }
  std::string reason = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  launch->done(hx::fail(std::move(reason)));
}

gboolean start_launch(gpointer data) {
  auto* launch = static_cast<Launch*>(data);
  g_app_info_launch_default_for_uri_async(launch->uri.c_str(), nullptr, nullptr, on_launched, launch);
  return G_SOURCE_REMOVE;
}

}  // namespace

void launch_default_handler(const std::string& uri, LaunchDone done) {
  // GIO answers on the context the launch started from, so it starts on the main one.
  g_main_context_invoke(nullptr, start_launch, new Launch{uri, std::move(done)});
}

}  // namespace hx::fw
