/*
 * Drives a QVDMServer over a channel held in memory and checks the bytes it writes, its device
 * map, its trace lines and its events. A test queues frames as the client would, calls process()
 * for one poll and then takes what was written. The server owns the channel and the provider; the
 * fixture keeps raw pointers to both and uses them to script answers and channel events. Input
 * that arrives before the InitReply is taken as one, so most tests do the handshake first. The
 * last two tests build their own server with a fake clock, because error reports are limited by
 * the second.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "client/protocol/ClientMessages.h"
#include "driveagent/codec/Codec.h"
#include "driveagent/codec/MemoryOutput.h"
#include "driveagent/protocol/QVDMServer.h"
#include "tests/driveagent/Bytes.h"
#include "tests/driveagent/fakes/MemoryChannel.h"
#include "tests/driveagent/fakes/RecordingProvider.h"
#include "tests/support/fakes/FakeClock.h"
#include "tests/support/fakes/RecordingSinks.h"

namespace qv::dm::test {
namespace {

using client::AddDeviceFrame;
using client::encodeAddDevice;
using client::encodeRemoveDevice;

// Fills in just the id and the URI. Tests that need credentials or a cut frame change the returned
// object before encoding it.
AddDeviceFrame addFrame(std::uint32_t id, std::u16string uri) {
    AddDeviceFrame f;
    f.deviceId = id;
    f.uri = std::move(uri);
    return f;
}

// Built with the codec's own writer, so a comparison with it checks the values of a reply but not
// its byte layout.
Bytes addReply(std::uint32_t id, std::uint8_t result, std::u16string_view localName, std::uint8_t flag) {
    MemoryOutput out;
    writeAddReply(out, AddReply(id, result, std::u16string(localName), flag, 0));
    return out.bytes;
}

Bytes removeReply(std::uint32_t id, std::uint8_t result) {
    MemoryOutput out;
    writeReply(out, Reply(MessageCode::RemoveDeviceReply, id, result));
    return out.bytes;
}

// Looks for a whole line, at whatever place in the trace; a part of a line does not count.
bool hasLine(const qv::test::TraceCapture<char16_t>& capture, std::u16string_view line) {
    for (const auto& l : capture.sink.lines)
        if (l == line) return true;
    return false;
}

// A server over a memory channel with one recording provider under "smb",
// the handshake done unless a test says otherwise.
struct QVDMServerTest : ::testing::Test {
    // Declared first, so it is destroyed after the server and still takes the lines traced while
    // the server goes away.
    qv::test::TraceCapture<char16_t> capture;
    // This pointer and smb are borrowed from the server and are valid only as long as it lives.
    MemoryChannel* channel = nullptr;
    RecordingProvider* smb = nullptr;
    std::unique_ptr<QVDMServer> server;

    void SetUp() override {
        auto owned = std::make_unique<MemoryChannel>();
        // The pointers have to be taken before the moves, which leave owned and provider empty.
        channel = owned.get();
        server = std::make_unique<QVDMServer>(std::move(owned));
        auto provider = std::make_unique<RecordingProvider>();
        smb = provider.get();
        // Registered in upper case on purpose: the InitMessage names it "smb", and URIs in either
        // case have to find it.
        ASSERT_TRUE(server->addProvider(u"SMB", std::move(provider)));
    }
    // Sends version 1.0. The trace is cleared afterwards, so that a test sees only the lines it
    // caused itself.
    void handshake() {
        channel->queue({1, 0});
        ASSERT_TRUE(server->process());
        ASSERT_FALSE(server->awaitingInitReply());
        capture.sink.lines.clear();
    }
    bool process(const Bytes& frame) {
        channel->queue(frame);
        return server->process();
    }
};

TEST_F(QVDMServerTest, InitMessageCarriesEachProvidersEntries) {
    EXPECT_TRUE(server->initialiseChannel());
    // Numbers have the low byte first. After the first pair comes the number of entries, 1, then
    // the name's length, 4, which counts the zero byte after "smb", then the name and the
    // provider's own three bytes. Without entries the message ends after a count of 0, as checked
    // below.
    EXPECT_EQ(channel->takeWritten(),
              (Bytes{0x01, 0x00, 0x01, 0x00, 0x04, 0x00, 0x73, 0x6D, 0x62, 0x00, 0x01, 0x00, 0x00}));
    // Entries taken from the provider are handed back once, after the message has been built.
    EXPECT_EQ(smb->releaseCalls, 1);

    smb->initEntries.clear();  // a provider without entries adds nothing and is not asked to release
    EXPECT_TRUE(server->initialiseChannel());
    EXPECT_EQ(channel->takeWritten(), (Bytes{1, 0, 0, 0}));
    EXPECT_EQ(smb->releaseCalls, 1);
}

TEST_F(QVDMServerTest, HandshakeAcceptsMajorOneWithAnyMinor) {
    // Two replies in one go: each call to process() reads just two bytes, so the refused 2.0 does
    // not swallow the 1.5 behind it.
    channel->queue({2, 0, 1, 5});
    EXPECT_FALSE(server->process());  // 02 00 is refused, the next two bytes are again an InitReply
    EXPECT_TRUE(server->awaitingInitReply());
    EXPECT_TRUE(server->process());
    EXPECT_FALSE(server->awaitingInitReply());
    // The waiting line is traced for each attempt, the refused one included.
    EXPECT_EQ(capture.sink.lines, (std::vector<std::u16string>{u"QVDMServer::process waiting for the init reply",
                                                               u"QVDMServer::process waiting for the init reply",
                                                               u"QVDMServer:process got init reply version 1.5"}));
}

TEST_F(QVDMServerTest, AddDeviceReachesTheProviderOfItsScheme) {
    handshake();
    // Both rounds use id 7, which is why a single device is expected afterwards. The scheme is
    // matched without regard to case, but the provider gets the URI as the client wrote it.
    for (const std::u16string uri : {u"smb://server/share", u"SMB://server/share"}) {
        EXPECT_TRUE(process(encodeAddDevice(addFrame(7, uri))));
        EXPECT_EQ(channel->takeWritten(), addReply(7, 0, u"X:", 1));
        EXPECT_EQ(smb->addedUris.back(), uri);
    }
    EXPECT_EQ(server->devices().size(), 1u);
    EXPECT_EQ(server->devices().at(7), smb);
    EXPECT_TRUE(hasLine(capture, u"URI SMB://server/share"));
    EXPECT_TRUE(hasLine(capture, u"Added device"));
    EXPECT_TRUE(capture.events.events.empty());
}

TEST_F(QVDMServerTest, AddDeviceWithoutProviderIsAnsweredWithResultOne) {
    handshake();
    // process() returns false, yet the client still gets a reply with its id, so it does not wait
    // in vain.
    EXPECT_FALSE(process(encodeAddDevice(addFrame(3, u"ftp://x/y"))));
    EXPECT_EQ(channel->takeWritten(), addReply(3, 1, u"", 0));
    EXPECT_TRUE(server->devices().empty());
    ASSERT_EQ(capture.events.events.size(), 1u);
    EXPECT_EQ(capture.events.events[0].id, 0x80000006u);
    EXPECT_EQ(capture.events.events[0].level, Warning);
    EXPECT_EQ(capture.events.events[0].strings, (std::vector<std::u16string>{u"ftp://x/y"}));
    EXPECT_TRUE(hasLine(capture, u"Failed to find service provider for add device"));
}

TEST_F(QVDMServerTest, FailedAddIsAnsweredWithTheProvidersResult) {
    handshake();
    smb->addResult = 5;
    // Unlike a missing provider, a provider's refusal counts as a handled frame: process() returns
    // true, the code 5 goes to the client, and the device is not entered.
    EXPECT_TRUE(process(encodeAddDevice(addFrame(3, u"smb://s/x"))));
    EXPECT_EQ(channel->takeWritten(), addReply(3, 5, u"", 0));
    EXPECT_TRUE(server->devices().empty());
    EXPECT_TRUE(hasLine(capture, u"failed to add device"));
}

TEST_F(QVDMServerTest, RemoveDevice) {
    handshake();
    // Unknown id: a warning and no reply at all.
    EXPECT_FALSE(process(encodeRemoveDevice(9, 0)));
    EXPECT_TRUE(channel->takeWritten().empty());
    ASSERT_EQ(capture.events.events.size(), 1u);
    EXPECT_EQ(capture.events.events[0].id, 0x80000009u);
    EXPECT_TRUE(capture.events.events[0].strings.empty());

    process(encodeAddDevice(addFrame(9, u"smb://s/x")));
    // Drops the reply to the add, so that the next comparison sees the reply to the remove alone.
    channel->takeWritten();
    smb->removeResult = 2;  // refused: the entry stays for another try
    // 257 is 0x0101. The provider is expected to receive 1, the low byte, as the check on removed
    // shows.
    EXPECT_TRUE(process(encodeRemoveDevice(9, 257)));
    EXPECT_EQ(channel->takeWritten(), removeReply(9, 2));
    EXPECT_EQ(smb->removed.back(), std::make_pair(9u, std::uint8_t{1}));
    EXPECT_EQ(server->devices().count(9), 1u);

    smb->removeResult = 0;
    EXPECT_TRUE(process(encodeRemoveDevice(9, 0)));
    EXPECT_EQ(channel->takeWritten(), removeReply(9, 0));
    EXPECT_TRUE(server->devices().empty());
}

TEST_F(QVDMServerTest, FramesOfOtherCodesAreDropped) {
    handshake();
    for (const std::uint8_t code : {1, 7}) {
        // The second byte, 11, is the length of the whole frame: one byte of code, four of length,
        // four of id and two of content.
        EXPECT_TRUE(process({code, 11, 0, 0, 0, 1, 0, 0, 0, 0xAB, 0xCD}));
        EXPECT_TRUE(channel->takeWritten().empty());
    }
    // Succeeds only if the dropped frames were skipped to their last byte; a leftover 0xAB would
    // be read as the start of this one.
    EXPECT_TRUE(process(encodeAddDevice(addFrame(2, u"smb://s/x"))));
    EXPECT_EQ(channel->takeWritten(), addReply(2, 0, u"X:", 1));
}

TEST_F(QVDMServerTest, TruncatedFrameIsReportedAndTheNextOneHandled) {
    handshake();
    auto cut = addFrame(4, u"smb://s/x");
    cut.truncate = 2;  // ends inside extraData's count
    // A frame that cannot be decoded gets no reply and never reaches the provider.
    EXPECT_FALSE(process(encodeAddDevice(cut)));
    EXPECT_TRUE(channel->takeWritten().empty());
    ASSERT_EQ(capture.events.events.size(), 1u);
    EXPECT_EQ(capture.events.events[0].id, 0xC0000004u);
    EXPECT_EQ(capture.events.events[0].level, Error);
    EXPECT_TRUE(hasLine(capture, u"Caught exception"));
    EXPECT_TRUE(smb->added.empty());

    // The broken frame has been taken from the channel as a whole, so the next one starts at the
    // right byte.
    EXPECT_TRUE(process(encodeAddDevice(addFrame(5, u"smb://s/x"))));
    EXPECT_EQ(channel->takeWritten(), addReply(5, 0, u"X:", 1));
}

TEST_F(QVDMServerTest, CredentialsNeverReachTheTrace) {
    handshake();
    auto f = addFrame(1, u"smb://s/x");
    f.user = "alice";
    f.password = SecretUtf8(std::string("hunter2!"));
    process(encodeAddDevice(f));
    const std::u16string base64Password = u"aHVudGVyMiE=";
    // Searches the whole text rather than single lines, in the three forms the password could
    // take: plain, in base64 as the frame carries it, and as hex bytes, where 68 75 6e is "hun".
    EXPECT_EQ(capture.sink.text.find(u"hunter2"), std::u16string::npos);
    EXPECT_EQ(capture.sink.text.find(base64Password), std::u16string::npos);
    EXPECT_EQ(capture.sink.text.find(u"68 75 6e"), std::u16string::npos);
}

TEST_F(QVDMServerTest, DisconnectRemovesEverythingAndReconnectRepeatsTheHandshake) {
    handshake();
    process(encodeAddDevice(addFrame(1, u"smb://s/x")));
    channel->takeWritten();

    // One event is handled by each poll, so the two need two calls to process().
    channel->events = {ChannelEvent::Disconnect, ChannelEvent::Reconnect};
    EXPECT_TRUE(server->process());
    EXPECT_EQ(smb->removeAllCalls, 1);
    EXPECT_EQ(server->devices().size(), 1u);  // the map keeps its entries
    EXPECT_TRUE(server->process());
    EXPECT_TRUE(server->awaitingInitReply());
    // As long as the InitMessage with one provider entry in the first test: the server has sent it
    // again by itself.
    EXPECT_EQ(channel->takeWritten().size(), 13u);
    EXPECT_TRUE(hasLine(capture, u"ServerChannel::Disconnect"));
    EXPECT_TRUE(hasLine(capture, u"ServerChannel::Reconnect"));

    // A frame sent before the client's InitReply is taken as InitReply bytes.
    EXPECT_FALSE(process(encodeRemoveDevice(1, 0)));
    // The bytes of the remove frame did not pass as an InitReply, so the server goes on waiting.
    EXPECT_TRUE(server->awaitingInitReply());
}

// A provider that finishes later: the next frame waits in the channel until
// the reply has gone out, while the session events are still watched.
TEST_F(QVDMServerTest, FramesWaitForTheReplyOfTheOperationInFlight) {
    handshake();
    // From here on the provider keeps the callbacks in pendingAdds and pendingRemoves, and the
    // test decides when they are called.
    smb->deferAnswers = true;
    EXPECT_TRUE(process(encodeAddDevice(addFrame(7, u"smb://s/x"))));
    EXPECT_TRUE(server->operationPending());
    EXPECT_TRUE(channel->takeWritten().empty());

    const Bytes remove = encodeRemoveDevice(7, 1);
    // Queued directly, so that the input can be measured after the poll to see that nothing was
    // read.
    channel->queue(remove);
    EXPECT_TRUE(server->process());
    EXPECT_EQ(channel->sessionEventChecks, 1);
    EXPECT_EQ(channel->input.size(), remove.size()) << "the RemoveDevice is not read yet";
    EXPECT_TRUE(smb->removed.empty());

    ASSERT_EQ(smb->pendingAdds.size(), 1u);
    // The reply goes out from within the callback; no call to process() is needed for it.
    smb->finishAdd(smb->pendingAdds[0]);
    EXPECT_FALSE(server->operationPending());
    EXPECT_EQ(channel->takeWritten(), addReply(7, 0, u"X:", 1));
    EXPECT_EQ(server->devices().count(7), 1u);

    // With nothing in flight any more, this poll reads the frame that has been waiting.
    EXPECT_TRUE(server->process());
    ASSERT_EQ(smb->pendingRemoves.size(), 1u);
    EXPECT_TRUE(channel->takeWritten().empty());
    smb->finishRemove(smb->pendingRemoves[0]);
    EXPECT_EQ(channel->takeWritten(), removeReply(7, 0));
    EXPECT_TRUE(server->devices().empty());
}

// The client that asked has left: the late outcome sends nothing, and the
// frames of the next client are read at once.
TEST_F(QVDMServerTest, ADisconnectGivesUpTheOperationInFlight) {
    handshake();
    smb->deferAnswers = true;
    process(encodeAddDevice(addFrame(7, u"smb://s/x")));
    // A single Disconnect without a Reconnect: the server drops the pending operation but does not
    // go back to waiting for an InitReply, which is why the add at the end works without one.
    channel->events = {ChannelEvent::Disconnect};
    EXPECT_TRUE(server->process());
    EXPECT_EQ(smb->removeAllCalls, 1);
    EXPECT_FALSE(server->operationPending());

    // The provider still reports success, but the server has given the operation up: no reply goes
    // out and device 7 is not entered.
    smb->finishAdd(smb->pendingAdds[0]);
    EXPECT_TRUE(channel->takeWritten().empty());
    EXPECT_TRUE(server->devices().empty());

    smb->deferAnswers = false;
    EXPECT_TRUE(process(encodeAddDevice(addFrame(8, u"smb://s/x"))));
    EXPECT_EQ(channel->takeWritten(), addReply(8, 0, u"X:", 1));
}

// Runs without a handshake. The empty trace shows that the line about waiting for the init reply
// appears only once there is input to read.
TEST_F(QVDMServerTest, FailedOrQuietChannel) {
    channel->events = {ChannelEvent::Failed};
    EXPECT_FALSE(server->process());
    EXPECT_TRUE(server->process());  // no event, no input
    EXPECT_TRUE(capture.sink.lines.empty());
}

// A client that keeps sending bad frames: the first errors of each second are
// reported, the rest summarised when the second is over, and a long run of
// errors without a good frame between them resets the channel.
TEST(QVDMServer, RepeatedProtocolErrorsAreSummarisedAndALongRunResetsTheChannel) {
    qv::test::TraceCapture<char16_t> capture;
    // Time moves only when a test adds to tick, where 1000 makes a second, so the limits do not
    // depend on how fast the test runs.
    qv::test::FakeClock clock;
    auto owned = std::make_unique<MemoryChannel>();
    MemoryChannel& channel = *owned;
    QVDMServer server(std::move(owned), clock);
    channel.queue({1, 0});
    ASSERT_TRUE(server.process());
    // The length 9 covers code, length and id alone, so decoding fails at the first field of the
    // AddDevice.
    const Bytes empty{0, 9, 0, 0, 0, 1, 0, 0, 0};  // an AddDevice without its fields
    // Code 7 is dropped without a reply, as tested above, but it is well formed and therefore ends
    // a run of errors.
    const Bytes ignored{7, 9, 0, 0, 0, 1, 0, 0, 0};
    const auto caught = [&] {
        return std::count(capture.sink.lines.begin(), capture.sink.lines.end(), u"Caught exception");
    };

    for (int i = 0; i < 10; ++i) {
        channel.queue(empty);
        EXPECT_FALSE(server.process());
    }
    // Ten errors in the same second: five are reported and the other five appear in the summary
    // below.
    EXPECT_EQ(caught(), 5);
    EXPECT_EQ(capture.events.events.size(), 5u);
    clock.tick += 1000;
    EXPECT_TRUE(server.process());  // a quiet poll closes the second
    EXPECT_EQ(capture.sink.lines.back(), u"5 more protocol errors in the last second were not reported one by one");
    channel.queue(empty);
    EXPECT_FALSE(server.process());
    EXPECT_EQ(caught(), 6);  // a new second: reported again

    // 11 errors so far; a good frame ends the run.
    channel.queue(ignored);
    EXPECT_TRUE(server.process());
    // One error short of the limit, counted from the good frame on. Had the 11 earlier errors
    // still counted, the channel would be reset inside this loop.
    for (std::uint32_t i = 1; i < ProtocolErrors::resetAfter; ++i) {
        channel.queue(empty);
        server.process();
    }
    EXPECT_EQ(channel.resets, 0);
    channel.queue(empty);
    // The frame before it completes the run. This one must be thrown away with the reset and not
    // be read afterwards as a fresh error.
    channel.queue(empty);  // still waiting when the channel is reset
    server.process();
    EXPECT_EQ(channel.resets, 1);
    EXPECT_TRUE(channel.input.empty());
    EXPECT_EQ(capture.sink.lines.back(), u"50 protocol errors in a row: the channel is reset");
}

// A client that comes back at once after each reset and starts again: one
// reset of each second is reported, the others are counted and summarised.
TEST(QVDMServer, RepeatedResetsAreSummarised) {
    qv::test::TraceCapture<char16_t> capture;
    qv::test::FakeClock clock;
    auto owned = std::make_unique<MemoryChannel>();
    MemoryChannel& channel = *owned;
    QVDMServer server(std::move(owned), clock);
    channel.queue({1, 0});
    ASSERT_TRUE(server.process());
    const Bytes empty{0, 9, 0, 0, 0, 1, 0, 0, 0};  // an AddDevice without its fields
    const auto resetLines = [&] {
        return std::count(capture.sink.lines.begin(), capture.sink.lines.end(),
                          u"50 protocol errors in a row: the channel is reset");
    };
    // One full run of errors and a further poll that handles the disconnect caused by the reset.
    // Without that poll the event would still be pending when the next run starts.
    const auto runToReset = [&] {
        for (std::uint32_t i = 0; i < ProtocolErrors::resetAfter; ++i) {
            channel.queue(empty);
            server.process();
        }
        EXPECT_TRUE(server.process());  // the reset's disconnect
    };

    // The clock stands still, so all four resets fall into one second: the first is reported and
    // three are left for the summary.
    for (int i = 0; i < 4; ++i) runToReset();
    EXPECT_EQ(channel.resets, 4);
    EXPECT_EQ(resetLines(), 1);
    clock.tick += 1000;
    EXPECT_TRUE(server.process());
    EXPECT_EQ(capture.sink.lines.back(), u"3 more channel resets in the last second were not reported one by one");
    runToReset();
    EXPECT_EQ(channel.resets, 5);
    EXPECT_EQ(resetLines(), 2);  // a new second: reported again
}

}  // namespace
}  // namespace qv::dm::test
