/*
 * Keeps a body in blocks: add_block appends storage, fill writes into the free tail of the last
 * block, and copy_out reads back from any offset, block by block.
 */
#include "auth_proxy/body_blocks.h"

#include <algorithm>
#include <cstring>

namespace hx::auth_proxy {

void BodyBlocks::add_block(std::size_t bytes) {
  // Uninitialised: a page of a mapped block is only taken once a byte is written to it.
  blocks_.push_back(std::make_unique_for_overwrite<char[]>(bytes));
  capacity_ += bytes;
}

std::size_t BodyBlocks::fill(std::string_view bytes) {
  const auto taken = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), capacity_ - size_));
  // This also returns before blocks_ is indexed when there are no blocks, since capacity_ - size_
  // is then 0.
  if (taken == 0) return 0;
  // Every block before the last holds kBodyBlock. With two blocks and size_ 1572864, the write
  // starts 524288 bytes into the last block.
  const std::uint64_t within = size_ - std::uint64_t{blocks_.size() - 1} * kBodyBlock;
  std::memcpy(blocks_.back().get() + within, bytes.data(), taken);
  size_ += taken;
  return taken;
}

std::size_t BodyBlocks::copy_out(std::uint64_t offset, std::span<char> out) const {
  std::size_t copied = 0;
  while (copied < out.size() && offset < size_) {
    // With offset 1048570 and 20 bytes asked, 6 come from the end of block 0, then 14 from the
    // start of block 1.
    const std::uint64_t within = offset % kBodyBlock;
    const auto part = static_cast<std::size_t>(
        std::min<std::uint64_t>({out.size() - copied, kBodyBlock - within, size_ - offset}));
    std::memcpy(out.data() + copied, blocks_[offset / kBodyBlock].get() + within, part);
    copied += part;
    offset += part;
  }
  return copied;
}

}  // namespace hx::auth_proxy
