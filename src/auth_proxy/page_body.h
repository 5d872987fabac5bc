#pragma once
// An admitted request's body, held whole in memory in storage that grows as its bytes arrive:
// the length a page declares reserves little before the bytes come.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional/optional.hpp>

namespace hx::auth_proxy {

// What a declared length reserves before its bytes arrive.
inline constexpr std::size_t kBodyUpFront = 1024 * 1024;

// A body type for Beast's request parser.
struct PageBody {
  using value_type = std::string;

  static std::uint64_t size(const value_type& body) { return body.size(); }

  // A body that cannot be held (a declared length beyond what the process could ever hold, or
  // storage that cannot be had) is reported as http::error::body_limit, never thrown: the
  // parse must fail its request, not whatever runs it.
  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>& length, boost::beast::error_code& ec);

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
      ec = {};
      std::size_t taken = 0;
      for (const auto buffer : boost::beast::buffers_range_ref(buffers)) {
        if (!append({static_cast<const char*>(buffer.data()), buffer.size()}, ec)) break;
        taken += buffer.size();
      }
      return taken;
    }

    void finish(boost::beast::error_code& ec) { ec = {}; }

   private:
    bool append(std::string_view bytes, boost::beast::error_code& ec);
    bool grow_to(std::uint64_t capacity, boost::beast::error_code& ec);

    value_type& body_;
    std::uint64_t limit_ = 0;  // the declared length, else what the process could ever hold
  };
};

}  // namespace hx::auth_proxy
