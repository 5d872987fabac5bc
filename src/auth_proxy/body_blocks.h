#pragma once
// An admitted request's body, held in blocks that never move once made: it grows without
// copying what it holds, so it is never held twice, and each block freed is pages of its own
// that go back to the system (platform/freed_memory.h).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "platform/freed_memory.h"

namespace hx::auth_proxy {

// The most one block holds, and so the most a body takes before its bytes arrive.
inline constexpr std::size_t kBodyBlock = 1024 * 1024;
static_assert(kBodyBlock >= hx::platform::kMappedAllocation, "a full block must have pages of its own");

class BodyBlocks {
 public:
  std::uint64_t size() const { return size_; }
  // What its blocks hold, used or not.
  std::uint64_t capacity() const { return capacity_; }

  // Adds a block of `bytes` (1 to kBodyBlock) once the blocks there are have been filled. Every
  // block but the last holds kBodyBlock, so only the block that ends the body may be shorter.
  // Throws std::bad_alloc when the storage cannot be had, and holds what it held.
  void add_block(std::size_t bytes);

  // Copies as many of `bytes` as the last block has room for; returns how many.
  std::size_t fill(std::string_view bytes);

  // Copies the bytes from `offset` on into `out`, as many as fit; returns how many.
  std::size_t copy_out(std::uint64_t offset, std::span<char> out) const;

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::uint64_t size_ = 0;
  std::uint64_t capacity_ = 0;
};

}  // namespace hx::auth_proxy
