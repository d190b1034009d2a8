/*
 * Turns received bytes into messages and answers them through link_. Bytes gather in stream_, and
 * receive hands each whole message to the handle overload for its type. An InitMessage with the
 * right major version gets an InitReply and then, if the agent offers the provider, an AddDevice
 * for each share. The ids sent stay in awaitingReply_ until their replies come, and that same set
 * tells the stream whether to expect an InitMessage.
 */
#include "client/protocol/ClientSession.h"

#include <utility>
#include <variant>

#include "client/protocol/ClientMessages.h"
#include "driveagent/codec/AgentException.h"
#include "driveagent/codec/Codec.h"
#include "support/format/Format.h"
#include "support/text/Utf.h"

namespace qv::dm::client {

namespace {

// The InitMessage entry of the network drive provider.
constexpr char16_t smbEntry[] = u"smb";

// Device ids are the share's place in the list, from 1.
std::uint32_t deviceIdOf(std::size_t index) { return static_cast<std::uint32_t>(index + 1); }

}  // namespace

// Only a reference to link is kept, so it must outlive the session.
ClientSession::ClientSession(std::vector<Share> shares, ClientLink& link) : shares_(std::move(shares)), link_(link) {}

// With awaitingReply_ empty the stream expects an InitMessage again. shares_ is kept, so the next
// handshake asks for the same drives.
void ClientSession::reset() {
    stream_.clear();
    awaitingReply_.clear();
}

void ClientSession::receive(std::span<const std::uint8_t> bytes) {
    stream_.append(bytes);
    // The argument is worked out anew on each turn: an InitMessage handled in one turn changes how
    // the rest of the same bytes is read in the next.
    while (auto message = stream_.next(awaitingReply_.empty())) {
        std::visit([this](auto& m) { handle(m); }, *message);
    }
}

std::string ClientSession::drive(std::uint32_t deviceId) const {
    // The id may come from the agent, so it is checked before it becomes an index. With three
    // shares, 1 to 3 give a letter, while 0 and 4 give "device 0" and "device 4".
    if (deviceId == 0 || deviceId > shares_.size()) return format("device %u", deviceId);
    return toUtf8(std::u16string(1, shares_[deviceId - 1].letter)) + ":";
}

void ClientSession::handle(const InitMessage& init) {
    // Only the major version must match; a different minor one is accepted. On a mismatch nothing
    // is sent.
    if (init.major != protocolMajor) {
        link_.log(LogLevel::Error, format("the agent speaks version %u.%u of the drive protocol, this client %u.%u: "
                                          "no drives",
                                          init.major, init.minor, protocolMajor, protocolMinor));
        return;
    }
    link_.send(encodeInitReply(protocolMajor, protocolMinor));
    bool smb = false;
    for (const auto& entry : init.entries) smb = smb || entry.name == smbEntry;
    if (!smb) {
        link_.log(LogLevel::Error, "the agent offers no network drives (no \"smb\" provider): no drives");
        return;
    }
    link_.log(LogLevel::Info, format("agent version %u.%u: asking for %u drive(s)", init.major, init.minor,
                                     static_cast<unsigned>(shares_.size())));
    // An agent that started again may leave ids here from its earlier run. The requests below use
    // the same ids, so the old ones must not count as due.
    awaitingReply_.clear();
    for (std::size_t i = 0; i < shares_.size(); ++i) {
        const Share& share = shares_[i];
        // Made anew for each share, so that no login or search setting carries over to the next.
        AddDeviceFrame frame;
        frame.deviceId = deviceIdOf(i);
        frame.uri = share.uri;
        frame.deviceName = std::u16string(1, share.letter);
        frame.displayName = share.displayName;
        if (share.login && !share.login->user.empty()) {
            frame.user = share.login->user;
            frame.password = SecretUtf8(std::string(share.login->password.view()));
        }
        if (share.search != Share::Search::None) {
            frame.search = true;
            frame.searchUp = share.search == Share::Search::Up;
            frame.alternativeName = frame.deviceName;  // the search starts at the letter itself
        }
        try {
            link_.send(encodeAddDevice(frame));
            // Noted only once the frame is encoded and handed over. An id whose encoding threw
            // would get no reply, and the set would not become empty again.
            awaitingReply_.insert(frame.deviceId);
        } catch (const AgentException&) {
            link_.log(LogLevel::Error, drive(frame.deviceId) + " not asked for: the request is too long to encode");
        }
    }
}

// The stream hands over whole frames only: their fields always read.
void ClientSession::handle(Message& frame) {
    if (frame.code == MessageCode::AddDeviceReply) {
        const std::uint8_t result = readUInt8(frame.payload);
        const std::u16string localName = readText(frame.payload);
        readUInt8(frame.payload);   // flag
        readUInt32(frame.payload);  // value
        // Erased before the result is looked at, since a refusal settles the request too. A second
        // reply for the same id finds nothing to erase and ends here.
        if (awaitingReply_.erase(frame.deviceId) == 0) {
            link_.log(LogLevel::Warning,
                      format("AddDeviceReply for device %u, which was not asked for: ignored", frame.deviceId));
            return;
        }
        // The agent may report another name than the letter asked for: a share for H: that comes
        // back as G: is logged as "H: connected as G:".
        if (result == 0)
            link_.log(LogLevel::Info, localName.empty() || toUtf8(localName) == drive(frame.deviceId)
                                          ? drive(frame.deviceId) + " connected"
                                          : drive(frame.deviceId) + " connected as " + toUtf8(localName));
        else
            link_.log(LogLevel::Error,
                      format("%s not connected: the agent refused it (%u)", drive(frame.deviceId), result));
    } else {
        // A RemoveDeviceReply carries just this byte after its header, and awaitingReply_ is left
        // as it is.
        const std::uint8_t result = readUInt8(frame.payload);
        if (result == 0)
            link_.log(LogLevel::Info, drive(frame.deviceId) + " disconnected");
        else
            link_.log(LogLevel::Error,
                      format("%s not disconnected: the agent refused it (%u)", drive(frame.deviceId), result));
    }
}

void ClientSession::handle(const DroppedBytes& dropped) {
    link_.log(LogLevel::Warning,
              format("dropped %lu received bytes: %s", static_cast<unsigned long>(dropped.count), dropped.reason));
}

}  // namespace qv::dm::client
