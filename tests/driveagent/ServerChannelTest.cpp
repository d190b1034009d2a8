#include <gtest/gtest.h>

#include <algorithm>

#include "driveagent/channel/ServerChannel.h"
#include "driveagent/codec/AgentException.h"
#include "driveagent/codec/Codec.h"
#include "tests/driveagent/Bytes.h"
#include "tests/driveagent/fakes/FakeChannelPlatform.h"
#include "tests/support/fakes/RecordingSinks.h"

namespace qv::dm::test {
namespace {

struct ServerChannelTest : ::testing::Test {
    FakeChannelPlatform fake;
    ServerChannel channel{fake.make()};

    void SetUp() override { ASSERT_TRUE(channel.open("QVDMP")); }
    void chunks(std::initializer_list<Bytes> list) {
        for (const auto& c : list) fake.channel->chunks.push_back(c);
    }
};

TEST_F(ServerChannelTest, OpensTheChannelAndTheSessionEvents) {
    EXPECT_EQ(fake.channel->openedName, "QVDMP");
    EXPECT_EQ(fake.disconnect->name, u"Global\\QVDMP-3-Disconnect");
    EXPECT_EQ(fake.reconnect->name, u"Global\\QVDMP-3-Reconnect");
    EXPECT_EQ(ServerChannel::disconnectEventName("QVDMP", 0), u"Global\\QVDMP-0-Disconnect");
    EXPECT_EQ(ServerChannel::reconnectEventName("QVDMP", 0), u"Global\\QVDMP-0-Reconnect");
    channel.close();
    EXPECT_FALSE(fake.channel->open);
    EXPECT_FALSE(fake.disconnect->open);
    EXPECT_FALSE(fake.reconnect->open);
}

TEST_F(ServerChannelTest, ValuesStraddleChunks) {
    // A frame header split 5 + 4, then a uint32 whose first byte ends a chunk.
    chunks({{2, 10, 0, 0, 0}, {7, 0, 0, 0}, {0xAA, 0x11}, {0x22, 0x33, 0x44, 0x99}});
    EXPECT_EQ(readUInt8(channel), 2);
    EXPECT_EQ(readUInt32(channel), 10u);
    EXPECT_EQ(readUInt32(channel), 7u);
    EXPECT_EQ(readUInt8(channel), 0xAA);
    EXPECT_EQ(readUInt32(channel), 0x44332211u);
    EXPECT_EQ(readUInt8(channel), 0x99);  // the fourth byte of the last chunk
    for (const int timeout : fake.channel->readTimeouts) EXPECT_TRUE(timeout > 0 && timeout <= 100) << timeout;
}

// A frame that stops arriving: the reads wait in bounded slices (never
// without limit), the frame is given up at its deadline with what it had, and
// the channel is reset: a disconnect, then the channel opened again.
TEST_F(ServerChannelTest, AStalledFrameIsGivenUpAtItsDeadlineAndTheChannelIsReset) {
    qv::test::TraceCapture<char16_t> capture;
    chunks({{0, 100, 0, 0, 0, 1, 0}});  // 7 bytes of a 100-byte frame, then nothing
    ASSERT_EQ(channel.checkForEvent(100), ChannelEvent::DataAvailable);
    const std::uint32_t start = fake.channel->clock.tick;
    Message message;
    try {
        readMessage(channel, message);
        FAIL();
    } catch (const IoException& e) {
        EXPECT_EQ(e.code(), 1460);
    }
    EXPECT_EQ(fake.channel->clock.tick - start, 10000u);
    for (const int timeout : fake.channel->readTimeouts) EXPECT_TRUE(timeout > 0 && timeout <= 100) << timeout;
    EXPECT_EQ(capture.sink.lines.back(),
              u"A frame was not complete 10000 ms after it began: the 7 bytes received of it are dropped and the "
              u"channel is reset");
    EXPECT_FALSE(fake.channel->open);

    const int opens = fake.channel->opens;
    EXPECT_EQ(channel.checkForEvent(100), ChannelEvent::Disconnect);
    EXPECT_EQ(channel.checkForEvent(100), ChannelEvent::Reconnect);
    EXPECT_EQ(fake.channel->opens, opens + 1);
    EXPECT_FALSE(channel.isLost());
    chunks({{1, 0}});
    EXPECT_EQ(channel.checkForEvent(100), ChannelEvent::DataAvailable);
}

// A session event while a frame is incomplete ends the frame at once and is
// reported by the next wait; the channel itself stays.
TEST_F(ServerChannelTest, ASessionEventEndsAnIncompleteFrame) {
    chunks({{0, 100, 0, 0}});
    ASSERT_EQ(channel.checkForEvent(100), ChannelEvent::DataAvailable);
    fake.disconnect->signalled = true;
    Message message;
    EXPECT_THROW(readMessage(channel, message), IoException);
    EXPECT_EQ(fake.channel->clock.tick, 100u);  // one slice, not the deadline
    EXPECT_EQ(channel.checkForEvent(100), ChannelEvent::Disconnect);
    EXPECT_FALSE(channel.isLost());
    chunks({{2, 13, 0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0}});
    EXPECT_EQ(channel.checkForEvent(100), ChannelEvent::DataAvailable);
    readMessage(channel, message);
    EXPECT_EQ(message.deviceId, 5u);
}

TEST_F(ServerChannelTest, ReceivedChunksAreNotDumped) {
    qv::test::TraceCapture<char16_t> capture;
    chunks({ascii("secret-password")});
    Bytes got(15);
    channel.read(got.data(), 15);
    EXPECT_EQ(capture.sink.lines, (std::vector<std::u16string>{u"WTSVirtualChannelRead returned 15 bytes"}));
}

TEST_F(ServerChannelTest, AFailedReadThrowsTheSystemError) {
    qv::test::TraceCapture<char16_t> capture;
    fake.channel->readError = 104;
    std::uint8_t byte;
    try {
        channel.read(&byte, 1);
        FAIL();
    } catch (const IoException& e) {
        EXPECT_EQ(e.code(), 104);
    }
    EXPECT_EQ(capture.sink.lines, (std::vector<std::u16string>{u"WTSVirtualChannelRead errored with 104"}));
}

TEST_F(ServerChannelTest, WritesGoOutInFullChunks) {
    Bytes data(4000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    EXPECT_EQ(channel.write(data.data(), 4000), 0);
    ASSERT_EQ(fake.channel->sent.size(), 2u);
    EXPECT_EQ(fake.channel->sent[0], Bytes(data.begin(), data.begin() + 1600));
    EXPECT_EQ(fake.channel->sent[1], Bytes(data.begin() + 1600, data.begin() + 3200));
    EXPECT_TRUE(channel.flush());
    ASSERT_EQ(fake.channel->sent.size(), 3u);
    EXPECT_EQ(fake.channel->sent[2], Bytes(data.begin() + 3200, data.end()));

    const int writes = fake.channel->writes;
    EXPECT_TRUE(channel.flush());  // nothing buffered: the platform is not called
    EXPECT_EQ(fake.channel->writes, writes);
}

TEST_F(ServerChannelTest, AFailedSendKeepsTheBytesInOrder) {
    qv::test::TraceCapture<char16_t> capture;
    channel.write(ascii("abc").data(), 3);
    fake.channel->writeError = 32;
    EXPECT_FALSE(channel.flush());
    EXPECT_EQ(capture.sink.lines,
              (std::vector<std::u16string>{u"ServerChannel::flush failed", u"WTSVirtualChannelWrite errored with 32"}));
    fake.channel->writeError = 0;
    EXPECT_TRUE(channel.flush());
    EXPECT_EQ(fake.channel->sent.back(), ascii("abc"));
}

TEST_F(ServerChannelTest, EventsWinOverInputAndAreReportedOnce) {
    EXPECT_EQ(channel.checkForEvent(100), ChannelEvent::NoEvent);
    EXPECT_EQ(fake.channel->readTimeouts.back(), 100);

    chunks({{1, 0}});
    fake.disconnect->signalled = true;
    EXPECT_EQ(channel.checkForEvent(100), ChannelEvent::Disconnect);
    const int reads = fake.channel->reads;
    EXPECT_EQ(channel.checkForEvent(100), ChannelEvent::DataAvailable);
    EXPECT_EQ(fake.channel->reads, reads);  // the buffered input, not a new read

    fake.disconnect->signalled = fake.reconnect->signalled = true;
    EXPECT_EQ(channel.checkForEvent(100), ChannelEvent::Disconnect);
    EXPECT_EQ(channel.checkForEvent(100), ChannelEvent::Reconnect);
    EXPECT_EQ(channel.checkForEvent(100), ChannelEvent::DataAvailable);
}

TEST_F(ServerChannelTest, ALostChannelWaitsForTheEventsAloneAndIsReopenedOnReconnect) {
    qv::test::TraceCapture<char16_t> capture;
    chunks({{1, 2}});
    ASSERT_TRUE(channel.write(Bytes{7, 7}.data(), 2) == 0);              // buffered for the client that hangs up
    EXPECT_EQ(channel.checkForEvent(100), ChannelEvent::DataAvailable);  // the chunk before the hang-up
    std::uint8_t two[2];
    channel.read(two, 2);
    fake.channel->readError = 104;
    EXPECT_EQ(channel.checkForEvent(100), ChannelEvent::NoEvent);
    EXPECT_TRUE(channel.isLost());
    const int reads = fake.channel->reads;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(channel.checkForEvent(100), ChannelEvent::NoEvent);
    EXPECT_EQ(fake.channel->reads, reads);  // no more reads of the lost channel
    const std::vector<platform::WaitHandle> eventsAlone(3, platform::noWaitHandle);
    EXPECT_EQ(fake.waiter->timeouts, (std::vector<int>{100, 100, 100, 100}));  // the failed read's call waits too
    EXPECT_EQ(fake.waiter->handles.back(), eventsAlone);

    fake.channel->readError = 0;
    fake.disconnect->signalled = true;
    EXPECT_EQ(channel.checkForEvent(100), ChannelEvent::Disconnect);
    EXPECT_TRUE(channel.isLost());  // only a returning client brings a channel
    fake.reconnect->signalled = true;
    fake.channel->openedName.clear();
    EXPECT_EQ(channel.checkForEvent(100), ChannelEvent::Reconnect);
    EXPECT_FALSE(channel.isLost());
    EXPECT_EQ(fake.channel->openedName, "QVDMP");
    EXPECT_TRUE(channel.flush());
    EXPECT_TRUE(fake.channel->sent.empty());  // the dead client's bytes were dropped
    const auto& lines = capture.sink.lines;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), u"WTSVirtualChannelRead errored with 104"), 1);  // traced once
    EXPECT_EQ(lines.back(), u"Reopened the channel");
}

// A channel that follows the client (xrdp): its first open is retried while
// the channel is not offered yet, its end is the client's disconnect at once,
// and while it is lost it is tried about once a second until a client is back.
TEST(ServerChannel, AChannelThatFollowsTheClient) {
    qv::test::TraceCapture<char16_t> capture;
    FakeChannelPlatform fake;
    fake.channel->refusedOpens = 2;
    auto platform = fake.make();
    platform.openAttempts = 5;
    platform.openRetryMs = 250;
    platform.followsClient = true;
    ServerChannel channel(std::move(platform));
    ASSERT_TRUE(channel.open("QVDMP"));
    EXPECT_EQ(fake.channel->opens, 3);
    EXPECT_EQ(fake.waiter->timeouts, (std::vector<int>{250, 250}));  // the pauses between the tries

    fake.channel->readError = 104;  // end of stream
    EXPECT_EQ(channel.checkForEvent(100), ChannelEvent::Disconnect);
    fake.channel->refusedOpens = 100;  // no client yet
    for (int i = 1; i < 30; ++i) EXPECT_EQ(channel.checkForEvent(100), ChannelEvent::NoEvent) << i;
    EXPECT_EQ(fake.channel->opens, 3 + 2);  // tried at the 10th and 20th poll
    fake.channel->refusedOpens = 0;
    fake.channel->readError = 0;
    EXPECT_EQ(channel.checkForEvent(100), ChannelEvent::Reconnect);
    EXPECT_FALSE(channel.isLost());
    EXPECT_EQ(capture.sink.lines.back(), u"A client is back on the channel");

    fake.channel->readError = 104;  // the next client leaves too: reported once more
    EXPECT_EQ(channel.checkForEvent(100), ChannelEvent::Disconnect);
    EXPECT_EQ(channel.checkForEvent(100), ChannelEvent::NoEvent);
}

// A channel that follows the client and is not there at start-up (a client
// without it) is looked for while the session lasts, its reason traced once;
// a client that comes with it later is a reconnect.
TEST(ServerChannel, AChannelThatFollowsTheClientIsLookedForFromTheStart) {
    qv::test::TraceCapture<char16_t> capture;
    FakeChannelPlatform fake;
    fake.channel->openResult = false;
    fake.channel->openError = 107;
    auto platform = fake.make();
    platform.openAttempts = 4;
    platform.followsClient = true;
    ServerChannel channel(std::move(platform));
    EXPECT_FALSE(channel.open("QVDMP"));
    EXPECT_EQ(fake.channel->opens, 4);
    EXPECT_TRUE(channel.isWatchedForAClient());
    for (int i = 1; i < 50; ++i) EXPECT_EQ(channel.checkForEvent(100), ChannelEvent::NoEvent) << i;
    EXPECT_EQ(fake.channel->opens, 4 + 4);  // about once a second
    const auto& lines = capture.sink.lines;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), u"The channel cannot be opened: 107"), 1);

    fake.channel->openResult = true;
    for (int i = 0; i < 10 && channel.checkForEvent(100) != ChannelEvent::Reconnect; ++i) {}
    EXPECT_FALSE(channel.isLost());
    EXPECT_EQ(lines.back(), u"A client is back on the channel");

    FakeChannelPlatform fixed;
    fixed.channel->openResult = false;
    ServerChannel once(fixed.make());
    EXPECT_FALSE(once.open("QVDMP"));
    EXPECT_FALSE(once.isWatchedForAClient());  // a channel that does not follow the client is not looked for
}

// A channel that opens but stays silent says once where the bytes may be held back.
TEST(ServerChannel, SilenceAfterTheOpenIsTracedOnce) {
    qv::test::TraceCapture<char16_t> capture;
    FakeChannelPlatform fake;
    auto platform = fake.make();
    platform.silenceHint = u"enable it";
    ServerChannel channel(std::move(platform));
    ASSERT_TRUE(channel.open("QVDMP"));
    const std::u16string hint = u"Nothing has arrived on the channel QVDMP since it opened: enable it";
    for (int i = 0; i < 99; ++i) channel.checkForEvent(100);
    EXPECT_EQ(std::count(capture.sink.lines.begin(), capture.sink.lines.end(), hint), 0);
    for (int i = 0; i < 200; ++i) channel.checkForEvent(100);
    EXPECT_EQ(std::count(capture.sink.lines.begin(), capture.sink.lines.end(), hint), 1);

    FakeChannelPlatform talking;
    auto other = talking.make();
    other.silenceHint = u"enable it";
    ServerChannel heard(std::move(other));
    ASSERT_TRUE(heard.open("QVDMP"));
    talking.channel->chunks.push_back({1, 0});
    for (int i = 0; i < 300; ++i) heard.checkForEvent(100);
    EXPECT_EQ(std::count(capture.sink.lines.begin(), capture.sink.lines.end(), hint), 1);
}

// Without the session events every wait fails, but only after its time-out,
// so the idle loop that calls it again at once does not spin.
TEST(ServerChannel, WaitsWithoutTheSessionEventsFailAfterTheirTimeOut) {
    qv::test::TraceCapture<char16_t> capture;
    FakeChannelPlatform fake;
    fake.reconnect->openResult = false;
    ServerChannel channel(fake.make());
    ASSERT_TRUE(channel.open("QVDMP"));
    EXPECT_EQ(channel.checkForEvent(100), ChannelEvent::Failed);
    EXPECT_EQ(fake.waiter->timeouts, std::vector<int>{100});
    EXPECT_EQ(capture.sink.lines.back(), u"WaitForMultipleObjects failed 6");
}

TEST(ServerChannel, UnopenedChannelFailsEveryWaitAfterItsTimeOut) {
    qv::test::TraceCapture<char16_t> capture;
    FakeChannelPlatform fake;
    fake.channel->openResult = false;
    ServerChannel channel(fake.make());
    EXPECT_FALSE(channel.open("QVDMP"));
    EXPECT_FALSE(fake.disconnect->open);
    EXPECT_FALSE(channel.isDataAvailable(100));
    EXPECT_EQ(channel.checkForEvent(100), ChannelEvent::Failed);
    EXPECT_EQ(fake.waiter->timeouts, std::vector<int>{100});
    EXPECT_EQ(fake.channel->reads, 0);
    EXPECT_EQ(capture.sink.lines,
              (std::vector<std::u16string>{u"The channel cannot be opened: 2", u"WaitForMultipleObjects failed 6"}));
}

}  // namespace
}  // namespace qv::dm::test
