/*
 * Turns the frames read from the channel into provider calls and sends the replies. Each process
 * call handles one channel event; until the handshake is done data is read as the init reply, and
 * after that as a request. A request starts a provider operation under a new ticket, and the
 * provider's callback, run at once or later, leads to the finish method that updates the device
 * map and replies. The ticket and the pending flag tie these paths together: the flag holds back
 * further frames, the ticket turns away callbacks of operations that were given up.
 */
#include "driveagent/protocol/QVDMServer.h"

#include <new>
#include <vector>

#include "driveagent/QVDMP.h"
#include "driveagent/codec/AgentException.h"
#include "driveagent/codec/Codec.h"
#include "support/text/AsciiCase.h"
#include "support/trace/TraceLog.h"

namespace qv::dm {

QVDMServer::QVDMServer(std::unique_ptr<Channel> channel, const qv::platform::Clock& clock)
    : channel_(std::move(channel)), errors_(clock) {}

QVDMServer::~QVDMServer() {
    // The providers go while the channel and the device map still exist; the map holds bare
    // pointers to them and is cleared next.
    for (auto& [scheme, provider] : providers_) provider.reset();
    devices_.clear();
    providers_.clear();
}

bool QVDMServer::addProvider(std::u16string_view scheme, std::unique_ptr<ServiceProvider> provider) {
    // The first provider of a scheme stays; a second one, in whatever ASCII letter case, is not
    // stored and is destroyed with the parameter.
    return providers_.try_emplace(asciiLower(scheme), std::move(provider)).second;
}

bool QVDMServer::createChannel() { return channel_->open(channelName); }

bool QVDMServer::initialiseChannel() {
    InitMessage message;
    for (auto& [scheme, provider] : providers_) {
        const auto entries = provider->getInitData();
        if (!entries) continue;
        for (const auto& entry : *entries)
            message.entries.push_back({std::u16string(entry.name.begin(), entry.name.end()), entry.data});
        provider->releaseInitData(*entries);
    }
    bool sent = false;
    try {
        writeInit(*channel_, message);
        sent = channel_->flush();
    } catch (const AgentException&) {
        traceAt(Error, u"Caught exception");
    }
    // Set even when the write failed: the handshake starts afresh, so the next data is read as an
    // init reply.
    awaitingInitReply_ = true;
    return sent;
}

void QVDMServer::disconnectAll() {
    for (auto& [scheme, provider] : providers_) provider->removeAll();
}

bool QVDMServer::process() {
    // Done on each poll, so that the count left by a burst is traced even when no further error
    // arrives.
    errors_.summarise();
    const ChannelEvent event =
        operationPending_ ? channel_->checkForSessionEvent(pollTimeoutMs) : channel_->checkForEvent(pollTimeoutMs);
    switch (event) {
        case ChannelEvent::Failed: return false;
        case ChannelEvent::NoEvent: return true;
        case ChannelEvent::Disconnect:
            trace(u"ServerChannel::Disconnect");
            // The client that asked is gone: what is in flight ends without a reply.
            ++ticket_;
            // The ticket has moved on before disconnectAll, whose removeAll can run the callback
            // of the operation in flight. If that operation had ticket 7, ticket_ is now 8, and
            // the callback returns without a reply.
            operationPending_ = false;
            disconnectAll();
            return true;
        case ChannelEvent::Reconnect:
            trace(u"ServerChannel::Reconnect");
            initialiseChannel();
            return true;
        case ChannelEvent::DataAvailable: break;
    }

    if (awaitingInitReply_) {
        trace(u"QVDMServer::process waiting for the init reply");
        InitReply reply;
        try {
            reply = readInitReply(*channel_);
        } catch (const AgentException&) {
            protocolError();
            return false;  // the channel has traced why; the next call waits again
        }
        // Just the major version has to match; the minor one is traced and not checked.
        if (reply.major != protocolMajor) {
            protocolError();
            return false;
        }
        trace(u"QVDMServer:process got init reply version %d.%d", reply.major, reply.minor);
        errors_.succeeded();
        awaitingInitReply_ = false;
        return true;
    }

    try {
        const bool handled = handleFrame();
        // False means that no provider or device matched. That error has been counted already, so
        // the run must go on.
        if (handled) errors_.succeeded();
        return handled;
    } catch (const AgentException&) {
    } catch (const std::bad_alloc&) {}
    // A provider can throw after addDevice has set the flag. Left set, it would keep all further
    // frames from being read.
    operationPending_ = false;
    if (protocolError()) {
        reportEvent(Error, events::ioException);
        traceAt(Error, u"Caught exception");
    }
    return false;
}

// Counting comes first, since it lengthens the run that takeReset tests. Errors 1 to 49 in a row
// are just counted; the 50th also resets the channel and starts the run again. The result concerns
// the error alone, as resets have their own budget.
bool QVDMServer::protocolError() {
    const bool report = errors_.count();
    const ProtocolErrors::Reset reset = errors_.takeReset();
    if (reset == ProtocolErrors::Reset::None) return report;
    if (reset == ProtocolErrors::Reset::Reported)
        traceAt(Error, u"%u protocol errors in a row: the channel is reset", ProtocolErrors::resetAfter);
    channel_->reset();
    return report;
}

bool QVDMServer::handleFrame() {
    Message message;
    readMessage(*channel_, message);
    trace(u"QVDMServer::process messagecode %d deviceid %d", message.code, message.deviceId);
    switch (message.code) {
        case MessageCode::AddDevice: return addDevice(message);
        case MessageCode::RemoveDevice: return removeDevice(message);
        // An unknown code is skipped and counts as handled, so it ends a run of errors.
        default: return true;
    }
}

bool QVDMServer::addDevice(Message& message) {
    trace(u"AddDevice");
    // The reads follow the layout of the frame: each one moves the read position on, so their
    // order must not change.
    Packet& in = message.payload;
    AddDeviceRequest request;
    request.deviceId = message.deviceId;
    request.deviceName = readText(in);
    trace(u"Device name %s", request.deviceName);
    request.displayName = readText(in);
    trace(u"Display name %s", request.displayName);
    request.deviceClass = readUInt32(in);
    trace(u"Device class %x", request.deviceClass);
    request.characteristics = readUInt32(in);
    trace(u"Characteristics %x", request.characteristics);
    request.accessFlags = readUInt8(in);
    trace(u"accessFlags %x", request.accessFlags);
    readDeviceRecord(in, request.record);
    trace(u"URI %s", request.record.uri.text());
    readPacket(in, request.providerOptions);
    request.extraText = readText(in);
    request.extraValue = readUInt16(in);
    readPacket(in, request.extraData);

    // Lower-cased the same way as in addProvider, so that the client's spelling of the scheme does
    // not matter.
    const auto found = providers_.find(asciiLower(std::u16string_view(request.record.uri.scheme())));
    if (found == providers_.end()) {
        if (protocolError()) {
            reportEvent(Warning, events::providerNotFound, request.record.uri.text());
            traceAt(Warning, u"Failed to find service provider for add device");
        }
        // The refusal is answered here with result 1, because no operation is started that could
        // reply later.
        sendAddReply(AddReply(message.deviceId, 1, u"", 0, 0));
        return false;
    }

    trace(u"Found service provider");
    ServiceProvider* provider = found->second.get();
    // The callback takes copies of the ticket and the id, and request ends with this call, so a
    // provider that finishes later has to keep what it needs from it.
    const std::uint64_t ticket = ++ticket_;
    const std::uint32_t deviceId = message.deviceId;
    // Set before the call, because the provider may run the callback before returning. Set
    // afterwards, the flag would stay true with nothing left to clear it.
    operationPending_ = true;
    provider->addDevice(request, [this, ticket, deviceId, provider](Expected<AttachedDevice, std::uint8_t> added) {
        finishAdd(ticket, deviceId, provider, std::move(added));
    });
    return true;
}

void QVDMServer::finishAdd(std::uint64_t ticket, std::uint32_t deviceId, ServiceProvider* provider,
                           Expected<AttachedDevice, std::uint8_t> added) {
    if (ticket != ticket_) return;  // given up by a disconnect
    operationPending_ = false;
    if (!added) {
        traceAt(Error, u"failed to add device");
        sendAddReply(AddReply(deviceId, added.error(), u"", 0, 0));
        return;
    }
    trace(u"Added device");
    // An id that is already listed passes to this provider, so a later remove goes to the one that
    // attached it last.
    devices_[deviceId] = provider;
    sendAddReply(AddReply(deviceId, 0, added->localName, added->flag, added->value));
}

bool QVDMServer::removeDevice(Message& message) {
    trace(u"removeDevice");
    // The message carries 32 bits, of which the low byte is passed on: 0x101 becomes 1.
    const auto actionFlags = static_cast<std::uint8_t>(readUInt32(message.payload) & 0xFF);
    trace(u"actionFlags %d", actionFlags);

    const auto found = devices_.find(message.deviceId);
    if (found == devices_.end()) {
        if (protocolError()) {
            reportEvent(Warning, events::removeProviderNotFound);
            traceAt(Warning, u"Failed to find service provider for remove device");
        }
        return false;
    }

    trace(u"Found service provider");
    const std::uint64_t ticket = ++ticket_;
    const std::uint32_t deviceId = message.deviceId;
    operationPending_ = true;
    found->second->removeDevice(deviceId, actionFlags, [this, ticket, deviceId](Expected<void, std::uint8_t> removed) {
        finishRemove(ticket, deviceId, removed);
    });
    return true;
}

void QVDMServer::finishRemove(std::uint64_t ticket, std::uint32_t deviceId, Expected<void, std::uint8_t> removed) {
    if (ticket != ticket_) return;  // given up by a disconnect
    operationPending_ = false;
    if (removed) {
        trace(u"Removed device");
        // A failed removal keeps the entry, so a further request for the id still finds its
        // provider.
        devices_.erase(deviceId);
    } else {
        traceAt(Error, u"failed to remove device");
    }
    const std::uint8_t result = removed ? 0 : removed.error();
    writeReply(*channel_, Reply(MessageCode::RemoveDeviceReply, deviceId, result));
    channel_->flush();
}

void QVDMServer::sendAddReply(const AddReply& reply) {
    writeAddReply(*channel_, reply);
    channel_->flush();
}

}  // namespace qv::dm
