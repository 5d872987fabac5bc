/*
 * Lets PageBody's reader refuse or store a body. init sets the most bytes the body may reach, and
 * add_block grows the storage one block at a time up to that limit, reporting any failure as
 * body_limit.
 */
#include "auth_proxy/page_body.h"

#include <algorithm>
#include <new>

#include <boost/beast/http/error.hpp>

#include "auth_proxy/test_hooks.h"
#include "platform/memory_bound.h"

namespace hx::auth_proxy {

namespace http = boost::beast::http;

bool can_hold(std::uint64_t length) { return length <= hx::platform::memory_bound(); }

void PageBody::reader::init(const boost::optional<std::uint64_t>& length, boost::beast::error_code& ec) {
  ec = {};
  if (length && !can_hold(*length)) {
    ec = http::error::body_limit;
    return;
  }
  limit_ = length ? *length : hx::platform::memory_bound();
}

bool PageBody::reader::add_block(boost::beast::error_code& ec) {
  // A declared body's last block ends where the body does.
  const std::uint64_t room = limit_ - body_.size();
  if (room > 0) {
    // A declared length of 2.5 MiB gives blocks of 1, 1 and 0.5 MiB.
    const auto bytes = static_cast<std::size_t>(std::min<std::uint64_t>(room, kBodyBlock));
    try {
#ifdef HALVANTH_TEST_HOOKS
      test_hooks::before_body_storage(static_cast<std::size_t>(body_.capacity() + bytes));
#endif
      body_.add_block(bytes);
      return true;
    } catch (const std::bad_alloc&) {
    }
  }
  // This is reached both when the body is already at limit_ and when storage could not be had.
  ec = http::error::body_limit;
  return false;
}

}  // namespace hx::auth_proxy
