/*
 * Opens URLs through the desktop's default handler and adapts that callback API to the runtime's
 * coroutines. opened wraps any UrlOpener in an awaitable.
 */
#include "shell/url_opener.h"

#include <memory>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "framework/default_handler.h"

namespace hx::shell {

void open_url(const std::string& url, OpenDone done) {
  hx::fw::launch_default_handler(url, [done = std::move(done)](hx::Result<void> launched) {
    if (!launched) {
      // The handler's reason follows the fixed prefix, e.g. "could not open browser: " + reason.
      done(hx::fail(std::string(kOpenFailure) + launched.error()));
      return;
    }
    done({});
  });
}

UrlOpener system_url_opener() {
  return [](const std::string& url, OpenDone done) { open_url(url, std::move(done)); };
}

boost::asio::awaitable<hx::Result<void>> opened(UrlOpener opener, std::string url) {
  // Capturing by reference holds because opener and url are coroutine parameters in the frame,
  // which stays alive until the awaited result resumes it.
  auto start = [&opener, &url](auto handler) {
    // The handler is move-only and the answer may come on another thread: it goes back to
    // the coroutine's own executor.
    auto shared = std::make_shared<decltype(handler)>(std::move(handler));
    opener(url, [shared](hx::Result<void> result) {
      auto executor = boost::asio::get_associated_executor(*shared);
      boost::asio::post(executor,
                        [shared, result = std::move(result)]() mutable { (*shared)(std::move(result)); });
    });
  };
  // The completion signature carries the Result itself, so the co_await yields the opener's answer
  // unchanged.
  co_return co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable),
                                                 void(hx::Result<void>)>(std::move(start),
                                                                         boost::asio::use_awaitable);
}

}  // namespace hx::shell
