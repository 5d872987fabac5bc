#include "auth_proxy/serve_auth_proxy.h"

#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "auth_proxy/connection_table.h"
#include "auth_proxy/log.h"
#include "auth_proxy/serve_request.h"

#ifdef HALVANTH_TEST_HOOKS
#include <new>
#include <stdexcept>

#include "auth_proxy/test_hooks.h"
#endif

namespace hx::auth_proxy {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;

using AcceptResult = std::tuple<boost::system::error_code, asio::ip::tcp::socket>;

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
// How long accepting pauses after a failure: a moment without a free descriptor, or without
// memory, usually passes.
constexpr std::chrono::milliseconds kAcceptRetryPause{10};

// One line for each kind of failure that accepting meets, however often it comes back: a line
// per failure would let a flood of connections fill the log.
class AcceptFailures {
 public:
  void note(const std::string& kind) {
    if (logged_.insert(kind).second) {
      proxy_logger()->warn("auth_proxy: accepting a connection failed ({}); accepting goes on", kind);
    }
  }

 private:
  std::set<std::string> logged_;
};

#ifdef HALVANTH_TEST_HOOKS
using test_hooks::AcceptFault;
AcceptFault round_fault = AcceptFault::none;  // of the accept loop's current round; its thread only

boost::system::error_code system_error(int code) { return {code, boost::system::system_category()}; }

asio::awaitable<void> with_round_fault(ProxyContext& context, asio::awaitable<void> connection) {
  const AcceptFault fault = round_fault;
  // Its text names the secret, which the line for it must not.
  if (fault == AcceptFault::throw_in_connection) throw std::runtime_error("a fault in " + context.secret);
  if (fault == AcceptFault::throw_in_handler) co_await test_hooks::throw_from_a_handler();
  co_await std::move(connection);
}
#else
asio::awaitable<void> with_round_fault(ProxyContext&, asio::awaitable<void> connection) { return connection; }
#endif

asio::awaitable<AcceptResult> accept_next(asio::ip::tcp::acceptor& acceptor) {
#ifdef HALVANTH_TEST_HOOKS
  switch (round_fault = test_hooks::next_accept_fault()) {
    case AcceptFault::throw_in_loop: throw std::bad_alloc();
    case AcceptFault::throw_in_accept_handler: co_await test_hooks::throw_from_a_handler(); break;
    case AcceptFault::no_buffers: co_return AcceptResult(system_error(ENOBUFS), acceptor.get_executor());
    case AcceptFault::no_memory: co_return AcceptResult(system_error(ENOMEM), acceptor.get_executor());
    default: break;
  }
#endif
  co_return co_await acceptor.async_accept(kNoThrow);
}

// Serves a held connection's requests, one after another, then closes it.
asio::awaitable<void> serve_held_connection(ProxyContext& context, ConnectionTable::Lease lease,
                                            asio::any_io_executor forwarding) {
  PageConnection& connection = lease.connection();
  beast::flat_buffer buffer;
  while (
      co_await serve_request(context, connection.stream, buffer, forwarding, connection.admitted_request)) {
    lease.waiting_again();
  }
  // The answer goes out before the end of the stream; a body still on its way resets the
  // connection when it closes.
  beast::error_code ignored;
  connection.stream.socket().shutdown(asio::socket_base::shutdown_send, ignored);
  connection.stream.socket().close(ignored);
}

// Holds an accepted connection, once there is room for it, and serves it on a coroutine of its
// own; another account's connection is closed instead, before a byte of it is read.
asio::awaitable<void> take(ProxyContext& context, ConnectionTable& held, asio::ip::tcp::socket socket,
                           const asio::any_io_executor& forwarding) {
  // Not logged: a line per connection would let other accounts fill the log.
  if (context.owners && !context.owners->peer_is_own_account(socket.native_handle())) co_return;
  beast::error_code ignored;
  // Small answers go out at once instead of waiting on the page's delayed acknowledgement.
  socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  // The held connections' requests may have been admitted while this one was accepted.
  co_await held.room();
  // A connection that fails (out of memory, say) ends alone, with one line; the others go on.
  asio::co_spawn(
      socket.get_executor(),
      with_round_fault(context,
                       serve_held_connection(context, held.hold(PageSocket(std::move(socket))), forwarding)),
      [](const std::exception_ptr& failure) {
        if (failure) log_connection_failure(failure);
      });
}

void start_accepting(ProxyContext& context, asio::ip::tcp::acceptor& acceptor,
                     asio::any_io_executor forwarding, std::shared_ptr<ConnectionTable> held);

// Starts accepting again when the accept loop's coroutine is unwound before the stop: a handler
// of its own operation that throws (an allocation inside Asio's accept, say) destroys it
// without passing through the loop's catch. That happens on the serving thread, inside its run;
// at the stop the coroutine goes with the io_context, outside it. The new loop keeps the table,
// so the connections held before still count against the bound.
class AcceptAgain {
 public:
  AcceptAgain(ProxyContext& context, asio::ip::tcp::acceptor& acceptor, asio::any_io_executor forwarding,
              std::shared_ptr<ConnectionTable> held)
      : context_(context), acceptor_(acceptor), forwarding_(std::move(forwarding)), held_(std::move(held)) {
    if (const auto* io = acceptor.get_executor().target<asio::io_context::executor_type>()) io_ = *io;
  }
  AcceptAgain(const AcceptAgain&) = delete;
  AcceptAgain& operator=(const AcceptAgain&) = delete;
  ~AcceptAgain() {
    if (stopped || !io_ || !io_->running_in_this_thread()) return;
    // For the line the serving thread posted about the exception: it names the accept loop.
    context_.accept_loop_unwound = true;
    try {
      start_accepting(context_, acceptor_, forwarding_, held_);
    } catch (...) {
      // Nothing more can be done from here; the serving thread logs the failure.
    }
  }

  bool stopped = false;

 private:
  ProxyContext& context_;
  asio::ip::tcp::acceptor& acceptor_;
  asio::any_io_executor forwarding_;
  std::shared_ptr<ConnectionTable> held_;
  std::optional<asio::io_context::executor_type> io_;
};

asio::awaitable<void> accept_connections(ProxyContext& context, asio::ip::tcp::acceptor& acceptor,
                                         asio::any_io_executor forwarding,
                                         std::shared_ptr<ConnectionTable> held) {
  AcceptAgain again(context, acceptor, forwarding, held);
  AcceptFailures failures;
  for (;;) {
    bool failed = false;
    try {
      // While every held connection serves an admitted request, the next waits in the listener's
      // backlog, where it takes no descriptor of ours.
      co_await held->room();
      auto [ec, socket] = co_await accept_next(acceptor);
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) {  // the stop
        again.stopped = true;
        co_return;
      }
      if (ec) {
        failed = true;  // the connection waits in the backlog for the next try
        failures.note(ec.message());
      } else {
        co_await take(context, *held, std::move(socket), forwarding);
      }
    } catch (...) {
      failed = true;
      try {
        failures.note(failure_text(std::current_exception()));
      } catch (...) {
        // Not even the line could be written; accepting still goes on.
      }
    }
    if (!failed) continue;
    try {
      asio::steady_timer pause(acceptor.get_executor(), kAcceptRetryPause);
      co_await pause.async_wait(kNoThrow);
    } catch (...) {
      // Retried at once, then.
    }
  }
}

// Runs the accept loop on the acceptor's executor, holding connections in `held`.
void start_accepting(ProxyContext& context, asio::ip::tcp::acceptor& acceptor,
                     asio::any_io_executor forwarding, std::shared_ptr<ConnectionTable> held) {
  asio::co_spawn(acceptor.get_executor(),
                 accept_connections(context, acceptor, std::move(forwarding), std::move(held)),
                 [](const std::exception_ptr& failure) {
                   if (failure)
                     proxy_logger()->error("auth_proxy: accepting ended ({})", failure_text(failure));
                 });
}

}  // namespace

asio::awaitable<void> serve_page_connection(ProxyContext& context, PageSocket socket,
                                            asio::any_io_executor forwarding) {
  // Held alone, with no other connection to make room for.
  const auto alone = std::make_shared<ConnectionTable>(socket.get_executor(), 1);
  co_await serve_held_connection(context, alone->hold(std::move(socket)), std::move(forwarding));
}

void serve_auth_proxy(ProxyContext& context, asio::ip::tcp::acceptor& acceptor,
                      asio::any_io_executor forwarding) {
  start_accepting(context, acceptor, std::move(forwarding),
                  std::make_shared<ConnectionTable>(acceptor.get_executor(), context.connection_bound));
}

}  // namespace hx::auth_proxy
