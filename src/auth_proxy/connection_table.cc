/*
 * Bounds the held page connections. room() waits on a timer that each release or change cancels.
 * hold() appends to held_, and at the bound first closes the front-most connection without an
 * admitted request. Each Lease releases its entry when it ends. Entries move between lists by
 * splice, which keeps every Lease's iterator valid.
 */
#include "auth_proxy/connection_table.h"

#include <algorithm>
#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#ifdef HALVANTH_TEST_HOOKS
#include "auth_proxy/test_hooks.h"
#endif

namespace hx::auth_proxy {

namespace asio = boost::asio;

ConnectionTable::ConnectionTable(const asio::any_io_executor& executor, std::size_t bound)
    : bound_(std::max<std::size_t>(bound, 1)), change_(executor) {}

ConnectionTable::Lease::~Lease() {
  if (table_) table_->release(entry_);
}

void ConnectionTable::Lease::waiting_again() {
  if (entry_->closed_for_room) return;
  // Going to the back keeps held_ ordered by when each connection began waiting. The return above
  // skips entries that are already in closed_.
  table_->held_.splice(table_->held_.end(), table_->held_, entry_);
  table_->changed();
}

bool ConnectionTable::has_room() const {
  return held_.size() < bound_ ||
         std::ranges::any_of(held_, [](const PageConnection& c) { return !c.admitted_request; });
}

asio::awaitable<void> ConnectionTable::room() {
  while (!has_room()) {
#ifdef HALVANTH_TEST_HOOKS
    const test_hooks::WaitingForRoom waiting;
#endif
    change_.expires_at(asio::steady_timer::time_point::max());
    // The wait ends only when changed() cancels it. as_tuple keeps the abort from throwing, and
    // the loop checks for room again.
    co_await change_.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

ConnectionTable::Lease ConnectionTable::hold(PageSocket socket) {
  if (held_.size() >= bound_) {
    const auto waiting =
        std::ranges::find_if(held_, [](const PageConnection& c) { return !c.admitted_request; });
    if (waiting != held_.end()) {
      // Its coroutine ends at its next step, which the close cancels.
      waiting->stream.close();
      waiting->closed_for_room = true;
      closed_.splice(closed_.end(), held_, waiting);
    }
  }
  held_.emplace_back(std::move(socket));
  return Lease(shared_from_this(), std::prev(held_.end()));
}

void ConnectionTable::release(Entries::iterator entry) {
  if (entry->closed_for_room) {
    // There is no changed() here, because this connection's place already went to the one hold()
    // made room for.
    closed_.erase(entry);
    return;
  }
  held_.erase(entry);
  changed();
}

void ConnectionTable::changed() { change_.cancel(); }

}  // namespace hx::auth_proxy
