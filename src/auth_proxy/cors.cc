#include "auth_proxy/cors.h"

namespace hx::auth_proxy {

PageAnswer& with_cors(PageAnswer& answer, std::string_view origin) {
  answer.set("Access-Control-Allow-Origin", origin.empty() ? std::string_view("*") : origin);
  answer.set("Access-Control-Allow-Methods", kAllowMethods);
  answer.set("Access-Control-Allow-Headers", kAllowHeaders);
  answer.set("Vary", "Origin");
  // Credentials may only be allowed towards a named origin, never towards "*".
  if (!origin.empty()) answer.set("Access-Control-Allow-Credentials", "true");
  return answer;
}

}  // namespace hx::auth_proxy
