#include "auth_proxy/log.h"

#include <new>
#include <system_error>
#include <typeinfo>

#include <boost/core/demangle.hpp>
#include <boost/system/system_error.hpp>
#include <spdlog/spdlog.h>

namespace hx::auth_proxy {

std::shared_ptr<spdlog::logger> proxy_logger() {
  if (auto registered = spdlog::get(std::string(kLogTarget))) return registered;
  // Cloned per call rather than registered once: the proxy logs only a handful of lines, and
  // a fresh copy always follows the sinks the shell installed last.
  return spdlog::default_logger()->clone(std::string(kLogTarget));
}

std::string failure_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const boost::system::system_error& e) {
    return e.code().message();
  } catch (const std::system_error& e) {
    return e.code().message();
  } catch (const std::exception& e) {
    return boost::core::demangle(typeid(e).name());
  } catch (...) {
    return "an exception of no standard type";
  }
}

void log_connection_failure(const std::exception_ptr& failure) {
  proxy_logger()->error("auth_proxy: a page connection ended on an error ({})", failure_text(failure));
}

void log_accept_loop_failure(const std::exception_ptr& failure) {
  proxy_logger()->error("auth_proxy: the accept loop ended on an error ({})", failure_text(failure));
}

}  // namespace hx::auth_proxy
