#pragma once
// The page connections the proxy holds, under one bound: every account on the machine can open
// them, and each takes a descriptor of the process. At the bound, the connection that has
// waited longest without an admitted request is closed to make room; one serving an admitted
// request never is. Used on the serving thread only.
#include <cstddef>
#include <list>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "auth_proxy/serve_auth_proxy.h"
#include "auth_proxy/serve_request.h"

namespace hx::auth_proxy {

struct PageConnection {
  explicit PageConnection(PageSocket socket) : stream(std::move(socket)) {}

  PageStream stream;
  bool admitted_request = false;  // kept by serve_request
  bool closed_for_room = false;
};

class ConnectionTable : public std::enable_shared_from_this<ConnectionTable> {
  using Entries = std::list<PageConnection>;

 public:
  ConnectionTable(const boost::asio::any_io_executor& executor, std::size_t bound);

  // A held connection; the table lets it go when the lease ends.
  class Lease {
   public:
    Lease(Lease&& other) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease();

    PageConnection& connection() const { return *entry_; }
    // The connection's admitted request is answered and it waits for its next one: of the
    // connections without an admitted request, it has now waited least.
    void waiting_again();

   private:
    friend class ConnectionTable;
    Lease(std::shared_ptr<ConnectionTable> table, Entries::iterator entry)
        : table_(std::move(table)), entry_(entry) {}

    std::shared_ptr<ConnectionTable> table_;  // empty once moved from
    Entries::iterator entry_;
  };

  // Returns once one more connection can be held: below the bound, or while a held connection
  // has no admitted request to be closed for room.
  boost::asio::awaitable<void> room();

  // Holds `socket`, after room() has returned: at the bound, the connection that has waited
  // longest without an admitted request is closed first.
  Lease hold(PageSocket socket);

 private:
  bool has_room() const;
  void release(Entries::iterator entry);
  void changed();

  std::size_t bound_;
  Entries held_;    // in the order they began to wait for a request
  Entries closed_;  // closed for room; kept until their coroutines, which use them, end
  boost::asio::steady_timer change_;  // room() waits on it; a change cancels it
};

}  // namespace hx::auth_proxy
