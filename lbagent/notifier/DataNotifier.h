#pragma once
// A data notifier: created by a peer's create request, it smooths the raw load
// figures of every tick over windows of its own and sends a "qvalbdata"
// datagram to the peer's host and port when a requested figure has changed by
// more than the requested amount, or when its report interval has passed.

#include <array>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "lbagent/notifier/NotifierSettings.h"
#include "lbagent/notifier/NotifierSocket.h"
#include "lbagent/stats/StatTable.h"
#include "lbagent/xml/XmlDocument.h"
#include "support/platform/Clock.h"

namespace qv {

// Made with std::make_shared: a pending resolution of its host keeps it alive;
// its owner ends it with close() before letting it go.
class CDataNotifier : public std::enable_shared_from_this<CDataNotifier> {
public:
    static constexpr std::chrono::milliseconds minReplyInterval{2000};
    static constexpr std::int64_t errorReportPeriod = 3600;  // seconds
    // A host name is resolved again after this long, or after a failed send.
    static constexpr int resolveRefreshSeconds = 300;

    // A reply interval below minReplyInterval is raised to it; lifetime is stored and nothing acts on it.
    // Packets go out through socket, which every notifier of the collector shares.
    CDataNotifier(asio::io_context& loop, const platform::Clock& clock, std::shared_ptr<NotifierSocket> socket,
                  NotifierSettings settings, std::chrono::seconds lifetime);
    CDataNotifier(const CDataNotifier&) = delete;
    CDataNotifier& operator=(const CDataNotifier&) = delete;

    // Makes sure the shared socket is open; reports event 0x6A and returns false on failure.
    bool openSocket();
    // Gives up a pending resolution; nothing is sent afterwards.
    void close();
    // May queue one packet on the shared socket: the owner flushes the socket
    // after the tick, before it lets any notifier go.
    void onTick(const TickFigures& figures);
    // Adds a "connection" element describing this notifier at the document's cursor.
    void describe(CXmlDocument& document) const;

    std::int16_t id() const { return settings_.id; }
    int sequenceNumber() const { return sequenceNumber_; }
    int sendErrors() const { return sendErrors_; }
    std::chrono::seconds lifetime() const { return lifetime_; }

private:
    // The packet for this tick, or nothing when no item is included.
    std::optional<std::string> buildPacket(const TickFigures& figures, bool forced);
    // Whether a figure that was not forced into the packet goes in.
    bool hasChanged(const StatEntry& entry, int value, bool memoryChanged) const;
    // Queues the packet on the shared socket; onSent hears how it went.
    void send(const std::string& packet);
    void onSent(const std::error_code& error);
    void resolveHost();
    void reportSendErrors();

    StatWindows windows_;
    NotifierSettings settings_;
    std::chrono::seconds lifetime_;
    int sampleCountdown_;
    int replyCountdown_;
    int sequenceNumber_ = 0;
    std::int64_t lastErrorReport_ = -1;
    int sendErrors_ = 0;

    // The value last sent of each figure, by its row in statTable (cpu holds the busy share).
    std::array<int, statTable.size()> lastSent_{};

    const platform::Clock& clock_;
    std::shared_ptr<NotifierSocket> socket_;
    // Where packets go: fixed for a dotted address, resolved in the background for a name.
    std::optional<asio::ip::udp::endpoint> destination_;
    asio::ip::udp::resolver resolver_;
    bool byName_ = false;
    bool resolving_ = false;
    std::int64_t resolvedAt_ = 0;
    bool closed_ = false;
};

}  // namespace qv
