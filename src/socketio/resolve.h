#pragma once
// Name resolution for the client's connections, replaceable so tests can stand in a name
// server that never answers.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace hx::sio {

using Addresses = std::vector<boost::asio::ip::tcp::endpoint>;
using ResolveDone = std::function<void(boost::system::error_code, Addresses)>;
// Calls `done` at most once, from any thread. A connection attempt that gives up (its time-out,
// disconnect()) stops waiting for it.
using Resolve = std::function<void(const std::string& host, std::uint16_t port, ResolveDone done)>;

// The system's resolver, run on `executor`'s context.
Resolve system_resolve(boost::asio::any_io_executor executor);

}  // namespace hx::sio
