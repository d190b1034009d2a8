#include "driveagent/channel/ServerChannel.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "driveagent/codec/AgentException.h"
#include "support/format/Format.h"
#include "support/trace/TraceLog.h"

namespace qv::dm {

namespace {

// What a wait on an event that does not exist reports (Windows: an invalid handle).
constexpr int errorInvalidHandle = 6;
// What ends a frame that a session event interrupted, and one past its deadline
// (the Windows errors ERROR_OPERATION_ABORTED and ERROR_TIMEOUT).
constexpr int errorOperationAborted = 995;
constexpr int errorTimeout = 1460;

// How long one read waits while a frame is incomplete: session events are
// looked at between reads.
constexpr int frameSliceMs = 100;

// A lost channel that follows the client is tried again every this many polls (about a second).
constexpr int reopenEveryPolls = 10;
// Polls (about ten seconds) without a byte after an open before the silence hint.
constexpr int silentPollsBeforeHint = 100;

std::u16string eventName(std::string_view channel, std::uint32_t sessionId, const char16_t* suffix) {
    const std::u16string wideChannel(channel.begin(), channel.end());
    return format(u"Global\\%s-%d-%s", wideChannel, sessionId, suffix);
}

}  // namespace

ServerChannel::ServerChannel() : ServerChannel(platform::systemChannelPlatform()) {}

ServerChannel::ServerChannel(platform::ChannelPlatform platform) : platform_(std::move(platform)) {}

ServerChannel::~ServerChannel() { close(); }

std::u16string ServerChannel::disconnectEventName(std::string_view channel, std::uint32_t sessionId) {
    return eventName(channel, sessionId, u"Disconnect");
}

std::u16string ServerChannel::reconnectEventName(std::string_view channel, std::uint32_t sessionId) {
    return eventName(channel, sessionId, u"Reconnect");
}

bool ServerChannel::open(std::string_view name) {
    name_ = name;
    lost_ = false;
    departureReported_ = false;
    silentPolls_ = 0;
    bool opened = false;
    int error = 0;
    for (int attempt = 1; !opened; ++attempt) {
        const auto result = platform_.channel->open(name);
        opened = static_cast<bool>(result);
        error = opened ? 0 : result.error();
        if (opened || attempt >= platform_.openAttempts) break;
        static_cast<void>(platform_.waiter->waitForAny({}, platform_.openRetryMs));  // a pause, nothing to watch
    }
    lastOpenError_ = 0;
    if (!opened) {
        traceOpenFailure(error, Warning);
        if (!platform_.followsClient) return false;
        // The channel is looked for while the session lasts: a client may
        // bring it later. Nothing had been attached, so nothing is reported gone.
        lost_ = true;
        departureReported_ = true;
        lostPolls_ = 0;
    }
    const std::u16string reconnectName = reconnectEventName(name, platform_.sessionId);
    const std::u16string disconnectName = disconnectEventName(name, platform_.sessionId);
    trace(u"%s", reconnectName);
    trace(u"%s", disconnectName);
    // An event that cannot be made stays closed: the waits then fail and say so.
    static_cast<void>(platform_.disconnectEvent->open(disconnectName));
    static_cast<void>(platform_.reconnectEvent->open(reconnectName));
    return opened;
}

void ServerChannel::close() {
    if (platform_.channel) platform_.channel->close();
    if (platform_.reconnectEvent) platform_.reconnectEvent->close();
    if (platform_.disconnectEvent) platform_.disconnectEvent->close();
}

// Received chunks are not dumped: an AddDevice carries the client's credentials.
bool ServerChannel::receiveChunk(int timeoutMs) {
    const auto count = platform_.channel->read(input_, timeoutMs);
    if (!count) {
        trace(u"WTSVirtualChannelRead errored with %d", count.error());
        lost_ = true;
        return false;
    }
    trace(u"ServerChannel::isDataAvailable WTSVirtualChannelRead returned %d bytes", *count);
    if (*count != 0) silentPolls_ = -1;
    inputAvailable_ = *count;
    inputOffset_ = 0;
    return *count != 0;
}

std::uint32_t ServerChannel::read(std::uint8_t* destination, std::uint32_t n) {
    if (!frameStarted_) {
        frameStarted_ = true;
        frameStart_ = platform_.clock->tickCount();
        frameBytes_ = 0;
    }
    std::uint32_t copied = 0;
    while (copied < n) {
        if (inputAvailable_ == 0) awaitFrameChunk();
        const std::uint32_t piece = std::min(n - copied, inputAvailable_);
        std::memcpy(destination + copied, input_.data() + inputOffset_, piece);
        copied += piece;
        inputOffset_ += piece;
        inputAvailable_ -= piece;
        frameBytes_ += piece;
    }
    return n;
}

// The rest of a frame, waited for slice by slice until the frame's deadline.
void ServerChannel::awaitFrameChunk() {
    const auto deadline = static_cast<std::uint32_t>(std::max(platform_.frameDeadlineMs, 0));
    for (;;) {
        const std::uint32_t elapsed = platform_.clock->tickCount() - frameStart_;
        if (elapsed >= deadline) {
            traceAt(Error,
                    u"A frame was not complete %u ms after it began: the %u bytes received of it are dropped and the "
                    u"channel is reset",
                    deadline, frameBytes_);
            reset();
            throw IoException(errorTimeout);
        }
        const int slice = static_cast<int>(std::min<std::uint32_t>(deadline - elapsed, frameSliceMs));
        const auto count = platform_.channel->isOpen() ? platform_.channel->read(input_, slice)
                                                       : Expected<std::uint32_t, int>(Unexpected(errorInvalidHandle));
        if (!count) {
            trace(u"WTSVirtualChannelRead errored with %d", count.error());
            lost_ = true;
            throw IoException(count.error());
        }
        if (*count != 0) {
            trace(u"WTSVirtualChannelRead returned %d bytes", *count);
            silentPolls_ = -1;
            inputAvailable_ = *count;
            inputOffset_ = 0;
            return;
        }
        if (const auto event = takeSessionEvent()) {
            trace(u"A session event came while a frame was incomplete: the %u bytes received of it are dropped",
                  frameBytes_);
            pendingEvent_ = event;
            throw IoException(errorOperationAborted);
        }
    }
}

// A signalled session event, taken; the reconnect stays signalled while a
// disconnect is taken first.
std::optional<ChannelEvent> ServerChannel::takeSessionEvent() {
    for (auto [event, result] : {std::pair{platform_.disconnectEvent.get(), ChannelEvent::Disconnect},
                                 std::pair{platform_.reconnectEvent.get(), ChannelEvent::Reconnect}}) {
        if (!event->isOpen()) continue;
        if (const auto signalled = event->take(); signalled && *signalled) return result;
    }
    return std::nullopt;
}

void ServerChannel::reset() {
    platform_.channel->close();
    lost_ = true;
    departureReported_ = true;  // reported here, by the pending disconnect
    lostPolls_ = 0;
    inputAvailable_ = inputOffset_ = outputCount_ = 0;
    pendingEvent_ = ChannelEvent::Disconnect;
    reopenAfterReset_ = true;
}

bool ServerChannel::isWatchedForAClient() const {
    return platform_.followsClient && platform_.disconnectEvent->isOpen() && platform_.reconnectEvent->isOpen();
}

int ServerChannel::write(const std::uint8_t* source, std::uint32_t n) {
    while (n > 0) {
        const std::uint32_t piece = std::min(channelChunkSize - outputCount_, n);
        std::memcpy(output_.data() + outputCount_, source, piece);
        outputCount_ += piece;
        source += piece;
        n -= piece;
        if (outputCount_ == channelChunkSize && !flush()) return -1;
    }
    return 0;
}

bool ServerChannel::flush() {
    while (outputCount_ > 0) {
        const auto count = platform_.channel->isOpen()
                               ? platform_.channel->write(std::span<const std::uint8_t>(output_.data(), outputCount_))
                               : Expected<std::uint32_t, int>(Unexpected(errorInvalidHandle));
        if (!count) {
            trace(u"ServerChannel::flush failed");
            trace(u"WTSVirtualChannelWrite errored with %d", count.error());
            return false;
        }
        trace(u"WTSVirtualChannelWrite returned %d bytes", *count);
        traceDump(*count, output_.data());
        std::memmove(output_.data(), output_.data() + *count, outputCount_ - *count);
        outputCount_ -= *count;
    }
    return true;
}

bool ServerChannel::isDataAvailable(int timeoutMs) {
    if (inputAvailable_ > 0) return true;
    if (!platform_.channel->isOpen() || lost_) return false;
    return receiveChunk(timeoutMs);
}

// The wait covers the channel and both events at once when the channel can be
// watched, so an event ends it at once; otherwise the channel read waits. A
// lost channel is left out: the wait sleeps on the events alone.
ChannelEvent ServerChannel::checkForEvent(int timeoutMs) {
    frameStarted_ = false;
    if (pendingEvent_) return *std::exchange(pendingEvent_, std::nullopt);
    if (std::exchange(reopenAfterReset_, false) && reopenLostChannel()) return ChannelEvent::Reconnect;
    if (inputAvailable_ > 0) return takeEvent(true);
    if (!platform_.disconnectEvent->isOpen() || !platform_.reconnectEvent->isOpen()) {
        // The wait cannot be made, but it still takes its time: the idle loop
        // calls again at once and must not spin.
        static_cast<void>(platform_.waiter->waitForAny({}, timeoutMs));
        return takeEvent(false);
    }
    auto& channel = *platform_.channel;
    if (channel.isOpen() && !lost_ && channel.waitHandle() == platform::noWaitHandle) {
        const bool dataWaiting = receiveChunk(timeoutMs);
        if (!dataWaiting && !lost_) noteSilence();
        if (!lost_) return takeEvent(dataWaiting);
    }
    if (lost_ && platform_.followsClient) return followClient(timeoutMs);
    return waitForEvent(channel.isOpen() && !lost_, timeoutMs);
}

ChannelEvent ServerChannel::checkForSessionEvent(int timeoutMs) {
    if (inputAvailable_ == 0 && platform_.channel->isOpen() && !lost_) {
        const ChannelEvent event = checkForEvent(timeoutMs);
        return event == ChannelEvent::DataAvailable ? ChannelEvent::NoEvent : event;
    }
    if (lost_ && platform_.followsClient) return followClient(timeoutMs);
    if (!platform_.disconnectEvent->isOpen() || !platform_.reconnectEvent->isOpen()) {
        static_cast<void>(platform_.waiter->waitForAny({}, timeoutMs));  // as checkForEvent: never spin
        return takeEvent(false);
    }
    return waitForEvent(false, timeoutMs);
}

// The end of a channel that follows the client is the client's departure,
// reported at once as a disconnect; a later open that works is a client back.
// The session events keep working beside it.
ChannelEvent ServerChannel::followClient(int timeoutMs) {
    if (!departureReported_) {
        departureReported_ = true;
        lostPolls_ = 0;
        trace(u"The channel ended: the client has left");
        return ChannelEvent::Disconnect;
    }
    const ChannelEvent event = waitForEvent(false, timeoutMs);
    if (event != ChannelEvent::NoEvent || !lost_) return event;
    if (++lostPolls_ % reopenEveryPolls != 0 || !reopenLostChannel(true)) return ChannelEvent::NoEvent;
    trace(u"A client is back on the channel");
    return ChannelEvent::Reconnect;
}

// Why the channel is not open, traced when the reason is new: a lost channel
// is tried every second, and the same reason each time says nothing new.
void ServerChannel::traceOpenFailure(int error, TraceLevel level) {
    if (error == lastOpenError_ && level != Error) return;
    lastOpenError_ = error;
    traceAt(level, u"The channel cannot be opened: %d", error);
}

// Channel open, nothing ever received: once, say where the bytes may be held back.
void ServerChannel::noteSilence() {
    if (silentPolls_ < 0 || platform_.silenceHint.empty() || ++silentPolls_ < silentPollsBeforeHint) return;
    silentPolls_ = -1;
    const std::u16string wideName(name_.begin(), name_.end());
    traceAt(Error, u"Nothing has arrived on the channel %s since it opened: %s", wideName, platform_.silenceHint);
}

ChannelEvent ServerChannel::waitForEvent(bool watchChannel, int timeoutMs) {
    const platform::WaitHandle handles[] = {watchChannel ? platform_.channel->waitHandle() : platform::noWaitHandle,
                                            platform_.disconnectEvent->waitHandle(),
                                            platform_.reconnectEvent->waitHandle()};
    const auto ready = platform_.waiter->waitForAny(handles, timeoutMs);
    if (!ready) {
        trace(u"WaitForMultipleObjects failed %d", ready.error());
        return ChannelEvent::Failed;
    }
    return takeEvent((*ready & 1u) != 0 && receiveChunk(0));
}

ChannelEvent ServerChannel::takeEvent(bool dataWaiting) {
    auto& disconnect = *platform_.disconnectEvent;
    auto& reconnect = *platform_.reconnectEvent;
    if (!disconnect.isOpen() || !reconnect.isOpen()) {
        trace(u"WaitForMultipleObjects failed %d", errorInvalidHandle);
        return ChannelEvent::Failed;
    }
    // Only the first signalled event is taken, so a pending reconnect stays for the next call.
    for (auto [event, result] :
         {std::pair{&disconnect, ChannelEvent::Disconnect}, std::pair{&reconnect, ChannelEvent::Reconnect}}) {
        const auto signalled = event->take();
        if (!signalled) {
            trace(u"WaitForMultipleObjects failed %d", signalled.error());
            return ChannelEvent::Failed;
        }
        if (*signalled) {
            if (result == ChannelEvent::Reconnect) reopenLostChannel();
            return result;
        }
    }
    return dataWaiting ? ChannelEvent::DataAvailable : ChannelEvent::NoEvent;
}

// The returning client brings a channel of its own: what was buffered for the
// one that hung up is dropped.
// quiet: a routine try of a channel that follows the client, which fails
// while no client is there.
bool ServerChannel::reopenLostChannel(bool quiet) {
    if (!lost_) return false;
    platform_.channel->close();
    inputAvailable_ = inputOffset_ = outputCount_ = 0;
    if (const auto opened = platform_.channel->open(name_); !opened) {
        traceOpenFailure(opened.error(), quiet ? Warning : Error);
        return false;
    }
    trace(u"Reopened the channel");
    lastOpenError_ = 0;
    lost_ = false;
    departureReported_ = false;
    silentPolls_ = 0;
    return true;
}

}  // namespace qv::dm
