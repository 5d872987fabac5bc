/*
 * Connects the WebKit custom URI scheme to serve_asset. register_asset_scheme installs
 * on_asset_request on the core's web context with the Core as its data, so that Core must stay
 * alive while the scheme can still be requested. Each request's URI is resolved against the
 * configured asset lookup, and the answer's body, status and MIME type are wrapped into a WebKit
 * response.
 */
#include <string>

#include "framework/asset_scheme.h"
#include "framework/core.h"
#include "platform/origins.h"

namespace hx::fw::detail {
namespace {

void free_body(gpointer data) { delete static_cast<std::string*>(data); }

void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& core = *static_cast<Core*>(data);
  AssetResponse answer = serve_asset(core.config.assets, webkit_uri_scheme_request_get_uri(request));
  auto* body = new std::string(std::move(answer.body));
  // The heap string is owned by the GBytes, which deletes it through free_body when its last
  // reference drops, so the body outlives this function while WebKit still reads the stream.
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(), free_body, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, answer.mime.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void register_asset_scheme(Core& core) {
  const std::string scheme(hx::platform::kAssetScheme);
  webkit_web_context_register_uri_scheme(core.context, scheme.c_str(), on_asset_request, &core, nullptr);
  // Our pages are a secure context (crypto, storage) and may fetch across origins with CORS.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(core.context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace hx::fw::detail
