#include "auth_proxy/cors.h"

#include <string>

#include <httplib.h>

namespace hx::auth_proxy {

httplib::Response& with_cors(httplib::Response& res, std::string_view origin) {
  res.set_header("Access-Control-Allow-Origin", origin.empty() ? "*" : std::string(origin));
  res.set_header("Access-Control-Allow-Methods", std::string(kAllowMethods));
  res.set_header("Access-Control-Allow-Headers", std::string(kAllowHeaders));
  res.set_header("Vary", "Origin");
  // Credentials may only be allowed towards a named origin, never towards "*".
  if (!origin.empty()) res.set_header("Access-Control-Allow-Credentials", "true");
  return res;
}

}  // namespace hx::auth_proxy
