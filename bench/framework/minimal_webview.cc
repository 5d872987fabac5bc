// The baseline of the framework benchmarks: the least a WebKitGTK program does to show the
// embedded index.html - one window, one web view, the same asset scheme - plus the bare
// transports the bridge is built on, so each bridge figure has its floor beside it:
//   window.webkit.messageHandlers.bench.postMessage(text) answers `text` itself;
//   postMessage('bytes:N') answers a string of N 'A's made in this process;
//   hxapp://localhost/bench-bytes?N answers N 'A's through the asset scheme.
// It is driven by WebDriver exactly like the application, so both are timed the same way.
#include <brotli/decode.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "config/embedded_files.h"

namespace {

GtkWidget* g_window = nullptr;
WebKitWebView* g_view = nullptr;

constexpr std::string_view kBytesPrefix = "bytes:";
constexpr std::string_view kBytesPath = "/bench-bytes";

// Parses the decimal count that follows `prefix`, which is skipped by length only and never
// compared, so `text` must be at least that long; strtoull stops at the first non-digit and gives
// 0 when no digit comes first: "bytes:12x" gives 12, "bytes:" gives 0.
std::size_t count_after(std::string_view text, std::string_view prefix) {
  return static_cast<std::size_t>(
      std::strtoull(std::string(text.substr(prefix.size())).c_str(), nullptr, 10));
}

// Answers each hxapp request from memory: /bench-bytes with N 'A's taken from the query, an
// embedded file decompressed whole, and any other path with an empty body that is still finished.
void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string key = webkit_uri_scheme_request_get_path(request);
  const auto* file = hx::config::find_embedded_file(key);
  std::string body;
  if (key == kBytesPath) {
    const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    const auto query = uri.find('?');
    // With no query the body stays empty; "?5000" gives 5000 'A's.
    if (query != std::string_view::npos) body.assign(count_after(uri.substr(query), "?"), 'A');
  } else if (file != nullptr) {
    // The whole compressed input is handed over at once and decoded into a 64 KiB buffer; the loop
    // ends on success, an error or a request for more input, and after an error the body keeps
    // what was decoded so far.
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    const auto* in = reinterpret_cast<const std::uint8_t*>(file->brotli.data());
    std::size_t avail_in = file->brotli.size();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    std::uint8_t buffer[65536];
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      std::uint8_t* out = buffer;
      std::size_t avail_out = sizeof buffer;
      result = BrotliDecoderDecompressStream(state, &avail_in, &in, &avail_out, &out, nullptr);
      // Only the filled part is kept: the buffer's size less the room left in it.
      body.append(reinterpret_cast<char*>(buffer), sizeof buffer - avail_out);
    }
    BrotliDecoderDestroyInstance(state);
  }
  // `body` dies when this returns, so the stream gets its own copy, which it releases with g_free.
  GInputStream* stream = g_memory_input_stream_new_from_data(g_memdup2(body.data(), body.size()),
                                                             static_cast<gssize>(body.size()), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(body.size()),
                                   key.ends_with(".html") ? "text/html" : "application/octet-stream");
  g_object_unref(stream);
}

// Answers every "bench" message before returning TRUE, which tells WebKit that this handler has
// taken the reply.
gboolean on_bench_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                          gpointer) {
  gchar* text = jsc_value_to_string(value);
  const std::string_view message = text;
  JSCValue* answer = nullptr;
  // "bytes:N" answers N 'A's made here; any other text is sent back unchanged.
  if (message.starts_with(kBytesPrefix)) {
    const std::string bytes(count_after(message, kBytesPrefix), 'A');
    answer = jsc_value_new_string(jsc_value_get_context(value), bytes.c_str());
  } else {
    answer = jsc_value_new_string(jsc_value_get_context(value), text);
  }
  g_free(text);
  webkit_script_message_reply_return_value(reply, answer);
  // The reply has been sent, so this handler's own reference is dropped.
  g_object_unref(answer);
  return TRUE;
}

// A WebDriver request for a new view gets the view this program already loaded, so the session
// drives the same page and window.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer) { return g_view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "minimal");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  // Registered before the first load, so that the hxapp URI below can be served.
  webkit_web_context_register_uri_scheme(context, "hxapp", serve, nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The "::bench" detail matches the handler name registered below; without it, no message would
  // reach on_bench_message.
  g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(on_bench_message),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", nullptr);
  // Marked as controlled by automation, which lets the WebDriver session use this view.
  g_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                        content, "is-controlled-by-automation", TRUE, nullptr));
  // A script's window.close() ends the main loop, as closing the window does.
  g_signal_connect(g_view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer) { gtk_main_quit(); }), nullptr);
  g_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(g_window), 1280, 800);
  gtk_container_add(GTK_CONTAINER(g_window), GTK_WIDGET(g_view));
  g_signal_connect(g_window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(g_view, "hxapp://localhost/index.html");
  gtk_widget_show_all(g_window);
  gtk_main();
  return 0;
}
