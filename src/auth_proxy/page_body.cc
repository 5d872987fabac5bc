#include "auth_proxy/page_body.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include <boost/beast/http/error.hpp>

#include "auth_proxy/test_hooks.h"
#include "platform/memory_bound.h"

namespace hx::auth_proxy {

namespace http = boost::beast::http;

void PageBody::reader::init(const boost::optional<std::uint64_t>& length, boost::beast::error_code& ec) {
  ec = {};
  limit_ = std::min<std::uint64_t>(body_.max_size(), hx::platform::memory_bound());
  if (!length) return;
  if (*length > limit_) {
    ec = http::error::body_limit;
    return;
  }
  limit_ = *length;
  grow_to(std::min<std::uint64_t>(*length, kBodyUpFront), ec);
}

bool PageBody::reader::append(std::string_view bytes, boost::beast::error_code& ec) {
  const std::uint64_t needed = std::uint64_t{body_.size()} + bytes.size();
  if (needed > body_.capacity()) {
    // Doubling keeps the copies few; the limit keeps a declared body's storage to its length.
    const std::uint64_t doubled = std::max<std::uint64_t>(needed, std::uint64_t{body_.capacity()} * 2);
    if (needed > limit_ || !grow_to(std::min(doubled, limit_), ec)) {
      ec = http::error::body_limit;
      return false;
    }
  }
  body_.append(bytes);  // within the capacity just made
  return true;
}

bool PageBody::reader::grow_to(std::uint64_t capacity, boost::beast::error_code& ec) {
  try {
#ifdef HALVANTH_TEST_HOOKS
    test_hooks::before_body_storage(static_cast<std::size_t>(capacity));
#endif
    // A fresh string takes exactly the capacity asked for; reserve() on the old one may round
    // it up to twice its old size.
    std::string grown;
    grown.reserve(static_cast<std::size_t>(capacity));
    grown.append(body_);
    body_.swap(grown);
    return true;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  ec = http::error::body_limit;
  return false;
}

}  // namespace hx::auth_proxy
