#pragma once
// The agent's end of the virtual channel "QVDMP": turns chunked channel reads
// and writes into the codec's byte stream through one 1,600-byte buffer in
// each direction, and watches the session's disconnect and reconnect events.
// A channel whose read failed (the client hung up) is lost: waits then watch
// the events alone, and a reconnect opens the channel again. Where the
// platform's channel follows the client (xrdp), the end of the channel is the
// client's disconnect and a channel that opens again is its reconnect, for
// the whole session: a client that comes back with the channel after one
// without it is found too.
// A frame that has begun is waited for in short slices until its deadline: a
// session event in between, or a client that stops in the middle of it, ends
// the frame, and a frame past its deadline resets the channel.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "driveagent/QVDMP.h"
#include "driveagent/channel/Channel.h"
#include "driveagent/platform/ChannelPlatform.h"
#include "support/trace/TraceSink.h"

namespace qv::dm {

class ServerChannel : public Channel {
public:
    ServerChannel();
    explicit ServerChannel(platform::ChannelPlatform platform);
    ~ServerChannel() override;
    ServerChannel(const ServerChannel&) = delete;
    ServerChannel& operator=(const ServerChannel&) = delete;

    // Opens the channel, trying as often as the platform says, and creates
    // (or opens) the two session events.
    bool open(std::string_view name) override;
    void close();

    // Delivers exactly n bytes; throws IoException when the channel fails, when
    // a session event comes first, or when the frame that the first read after
    // a wait began is not complete by its deadline (the channel is then reset).
    std::uint32_t read(std::uint8_t* destination, std::uint32_t n) override;
    // Buffers the bytes, sending each full chunk; -1 when a send failed and the rest was dropped.
    int write(const std::uint8_t* source, std::uint32_t n) override;
    bool flush() override;

    // True when input is buffered; otherwise waits up to timeoutMs for one chunk.
    bool isDataAvailable(int timeoutMs);
    // Waits up to timeoutMs for input or an event; an event wins over input,
    // which stays buffered for the next call. A lost channel still waits the
    // whole time-out for an event, so that polling never spins.
    ChannelEvent checkForEvent(int timeoutMs) override;
    // While nothing is buffered the next chunk may still be taken in, which
    // also shows a client that has hung up; then the events alone are watched.
    ChannelEvent checkForSessionEvent(int timeoutMs) override;
    void reset() override;
    bool isWatchedForAClient() const override;
    // True once a read has failed, until the channel is opened again.
    bool isLost() const { return lost_; }

    // The event names of a channel in a session: Global\QVDMP-3-Disconnect.
    static std::u16string disconnectEventName(std::string_view channel, std::uint32_t sessionId);
    static std::u16string reconnectEventName(std::string_view channel, std::uint32_t sessionId);

private:
    bool receiveChunk(int timeoutMs);
    void awaitFrameChunk();
    std::optional<ChannelEvent> takeSessionEvent();
    void traceOpenFailure(int error, TraceLevel level);
    ChannelEvent waitForEvent(bool watchChannel, int timeoutMs);
    ChannelEvent takeEvent(bool dataWaiting);
    bool reopenLostChannel(bool quiet = false);
    ChannelEvent followClient(int timeoutMs);
    void noteSilence();

    platform::ChannelPlatform platform_;
    std::string name_;
    bool lost_ = false;
    bool departureReported_ = false;  // the end of a channel that follows the client was reported
    int lostPolls_ = 0;
    int lastOpenError_ = 0;                     // the reason last traced why the channel is not open; 0 once it is
    std::optional<ChannelEvent> pendingEvent_;  // reported by the next wait
    bool reopenAfterReset_ = false;
    bool frameStarted_ = false;  // a read since the last wait began a frame
    std::uint32_t frameStart_ = 0;
    std::uint32_t frameBytes_ = 0;
    int silentPolls_ =
        0;  // polls since the open without a byte received; -1 once anything arrived or the hint was given
    std::array<std::uint8_t, channelChunkSize> output_{};
    std::uint32_t outputCount_ = 0;
    std::array<std::uint8_t, channelChunkSize> input_{};
    std::uint32_t inputAvailable_ = 0;
    std::uint32_t inputOffset_ = 0;
};

}  // namespace qv::dm
