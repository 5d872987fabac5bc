#pragma once
// A forward handed to the forwarding thread, where forwards run one at a time, and its answer
// handed back to the waiting connection as soon as that forward ends.
#include <exception>
#include <functional>
#include <tuple>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "auth_proxy/page_http.h"

namespace hx::auth_proxy {

// Runs `forward` on `forwarding` and resumes the caller on its own executor with the answer, or
// with what `forward` threw (the answer then empty). Nothing it throws leaves the forwarding
// thread.
boost::asio::awaitable<std::tuple<std::exception_ptr, PageAnswer>> forward_in_turn(
    const boost::asio::any_io_executor& forwarding, std::function<PageAnswer()> forward);

}  // namespace hx::auth_proxy
