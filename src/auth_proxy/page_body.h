#pragma once
// An admitted request's body as Beast's request parser reads it: held whole in memory, in blocks
// added as its bytes arrive (body_blocks.h), so the length a page declares takes no more than
// one block before the bytes come.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional/optional.hpp>

#include "auth_proxy/body_blocks.h"

namespace hx::auth_proxy {

// Whether a body of `length` bytes could be held at all: what lies beyond the memory the
// process could ever hold never can be, whatever is freed meanwhile.
bool can_hold(std::uint64_t length);

// A body type for Beast's request parser.
struct PageBody {
  using value_type = BodyBlocks;

  static std::uint64_t size(const value_type& body) { return body.size(); }

  // A body that cannot be held (a declared length can_hold refuses, or storage that cannot be
  // had) is reported as http::error::body_limit, never thrown: the parse must fail its request,
  // not whatever runs it.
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
        std::string_view bytes(static_cast<const char*>(buffer.data()), buffer.size());
        while (!bytes.empty()) {
          if (body_.size() == body_.capacity() && !add_block(ec)) return taken;
          const std::size_t filled = body_.fill(bytes);
          bytes.remove_prefix(filled);
          taken += filled;
        }
      }
      return taken;
    }

    void finish(boost::beast::error_code& ec) { ec = {}; }

   private:
    bool add_block(boost::beast::error_code& ec);

    value_type& body_;
    std::uint64_t limit_ = 0;  // the declared length, else what the process could ever hold
  };
};

}  // namespace hx::auth_proxy
