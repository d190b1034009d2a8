// A frame that claims a huge length must not make the agent allocate it. This
// program replaces operator new to record the largest single allocation.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "driveagent/codec/AgentException.h"
#include "driveagent/codec/Codec.h"
#include "driveagent/protocol/QVDMServer.h"
#include "tests/driveagent/Bytes.h"
#include "tests/driveagent/fakes/MemoryChannel.h"
#include "tests/support/fakes/RecordingSinks.h"

// The replacements pair malloc with free themselves; GCC cannot see that across them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<std::size_t> largestAllocation{0};
}

void* operator new(std::size_t size) {
    std::size_t seen = largestAllocation.load();
    while (size > seen && !largestAllocation.compare_exchange_weak(seen, size)) {}
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace qv::dm::test {
namespace {

TEST(FrameBound, FourGigabyteFrameIsDroppedWithoutAllocatingIt) {
    qv::test::TraceCapture<char16_t> capture;
    auto owned = std::make_unique<MemoryChannel>();
    MemoryChannel* channel = owned.get();
    QVDMServer server(std::move(owned));
    channel->queue({1, 0});
    ASSERT_TRUE(server.process());

    largestAllocation = 0;
    // The header claims 4 GiB; the peer then stops sending, so the read of the
    // dropped payload ends in the channel's I/O error.
    channel->queue({0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0});
    channel->queue(Bytes(100000, 0x5A));
    EXPECT_FALSE(server.process());
    EXPECT_LT(largestAllocation.load(), std::size_t{1} << 20);
    ASSERT_EQ(capture.events.events.size(), 1u);
    EXPECT_EQ(capture.events.events[0].id, 0xC0000004u);

    // A nested packet claiming 4 GiB inside a small frame is refused the same way.
    largestAllocation = 0;
    Packet frame = packetOf({0xFF, 0xFF, 0xFF, 0xFF, 0});
    Packet nested;
    EXPECT_THROW(readPacket(frame, nested), IoException);
    EXPECT_LT(largestAllocation.load(), std::size_t{1} << 20);
}

}  // namespace
}  // namespace qv::dm::test
