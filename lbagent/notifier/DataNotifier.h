#pragma once
// A data notifier: created by a peer's create request, it smooths the raw load
// figures of every tick over windows of its own and sends a "qvalbdata"
// datagram to the peer's host and port when a requested figure has changed by
// more than the requested amount, or when its report interval has passed.

#include <array>
#include <asio/ip/udp.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lbagent/notifier/NotifierSettings.h"
#include "lbagent/notifier/NotifierSocket.h"
#include "lbagent/resolver/HostResolver.h"
#include "lbagent/stats/StatTable.h"
#include "lbagent/xml/XmlDocument.h"
#include "support/platform/Clock.h"

namespace qv {

// A host given by name is looked up when the notifier starts, again every
// refreshSeconds, and again after a failed lookup or a failed send. Each
// lookup doubles the wait before the next, from firstRetrySeconds up to
// maxRetrySeconds, so that a name that does not resolve costs one lookup
// every few minutes; a packet that leaves after a lookup that found the
// name resets it.
// Made with std::make_shared; its owner ends it with close() before letting it go.
class CDataNotifier : public std::enable_shared_from_this<CDataNotifier> {
public:
    static constexpr std::chrono::milliseconds minReplyInterval{2000};
    static constexpr std::int64_t errorReportPeriod = 3600;  // seconds
    static constexpr std::int64_t refreshSeconds = 300;
    static constexpr std::int64_t firstRetrySeconds = 3;
    static constexpr std::int64_t maxRetrySeconds = 300;

    // A reply interval below minReplyInterval is raised to it; lifetime is stored and nothing acts on it.
    // Packets go out through socket, which every notifier of the collector shares; host names are
    // looked up through resolver.
    CDataNotifier(HostResolver& resolver, const platform::Clock& clock, std::shared_ptr<NotifierSocket> socket,
                  NotifierSettings settings, std::chrono::seconds lifetime);
    CDataNotifier(const CDataNotifier&) = delete;
    CDataNotifier& operator=(const CDataNotifier&) = delete;

    // Makes sure the shared socket is open; reports event 0x6A and returns false on failure.
    bool openSocket();
    // Gives up a pending lookup; nothing is sent afterwards.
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
    // Starts a lookup of the host name when one is due.
    void lookUpHostIfDue();
    void onLookedUp(const std::error_code& error, const std::vector<asio::ip::address>& addresses);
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
    // Where packets go: fixed for a dotted address, looked up in the background for a name.
    std::optional<asio::ip::udp::endpoint> destination_;
    HostResolver& resolver_;
    bool byName_ = false;
    std::optional<HostResolver::Ticket> lookup_;  // the lookup under way
    std::int64_t lookedUpAt_ = 0;                 // when the last lookup ended
    std::int64_t nextLookup_ = 0;
    std::int64_t retrySeconds_ = firstRetrySeconds;
    bool lastLookupFailed_ = false;
    bool closed_ = false;
};

}  // namespace qv
