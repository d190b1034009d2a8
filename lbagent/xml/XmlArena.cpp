#include "lbagent/xml/XmlArena.h"

#include <algorithm>

namespace qv {

void* XmlArena::takeFromNewBlock(std::size_t size) {
    // Blocks double up to a size that the heap hands out from memory it keeps
    // (larger ones would be mapped and unmapped for every document); a larger
    // request gets a block of its own size.
    const std::size_t blockSize = std::max(std::min(size_ * 2, maxBlockSize), size);
    blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(blockSize));
    block_ = blocks_.back().get();
    size_ = blockSize;
    used_ = size;
    return block_;
}

void XmlArena::release() {
    blocks_.clear();
    block_ = firstBlock_.data();
    size_ = firstBlockSize;
    used_ = 0;
}

}  // namespace qv
