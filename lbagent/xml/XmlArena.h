#pragma once
// The memory of one XML document: blocks that are only ever carved from the
// front and returned all together. The first block is the arena's own, so a
// data packet or a small request asks nothing of the heap.

#include <array>
#include <cstddef>
#include <memory>
#include <memory_resource>
#include <vector>

namespace qv {

class XmlArena final : public std::pmr::memory_resource {
public:
    XmlArena() = default;
    XmlArena(const XmlArena&) = delete;
    XmlArena& operator=(const XmlArena&) = delete;

    // size bytes aligned to align (a power of two, at most that of max_align_t).
    void* take(std::size_t size, std::size_t align) {
        const std::size_t start = (used_ + align - 1) & ~(align - 1);
        if (start + size <= size_) {
            used_ = start + size;
            return block_ + start;
        }
        return takeFromNewBlock(size);
    }
    // Returns every block but the first; what was taken is gone.
    void release();

private:
    void* do_allocate(std::size_t size, std::size_t align) override { return take(size, align); }
    void do_deallocate(void*, std::size_t, std::size_t) override {}
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

    void* takeFromNewBlock(std::size_t size);

    static constexpr std::size_t firstBlockSize = 2048;
    static constexpr std::size_t maxBlockSize = 32 * 1024;
    alignas(std::max_align_t) std::array<std::byte, firstBlockSize> firstBlock_;
    std::byte* block_ = firstBlock_.data();
    std::size_t size_ = firstBlockSize;
    std::size_t used_ = 0;
    // The blocks taken from the heap.
    std::vector<std::unique_ptr<std::byte[]>> blocks_;
};

}  // namespace qv
