#pragma once
// A data notifier: created by a peer's create request, it smooths the raw load
// figures of every tick over windows of its own and sends a "qvalbdata"
// datagram to the peer's host and port when a requested figure has changed by
// more than the requested amount, or when its report interval has passed.

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "lbagent/notifier/NotifierSettings.h"
#include "lbagent/stats/SampleWindow.h"
#include "lbagent/xml/XmlDocument.h"
#include "support/platform/Clock.h"

namespace qv {

// The raw figures of one collector tick, in the order the collector hands them over.
struct TickFigures {
    unsigned readBits = 0;
    int bogo = 0;
    int cpuBusy = 0;
    int memTotal = 0;
    int memFree = 0;
    int physTotal = 0;
    int physAvail = 0;
    int pagesInKB = 0;
    int pagesOutKB = 0;
    int sessions = 0;
};

class CDataNotifier {
public:
    static constexpr std::chrono::milliseconds minReplyInterval{2000};
    static constexpr std::int64_t errorReportPeriod = 3600;  // seconds
    // A host name is resolved again after this long, or after a failed send.
    static constexpr int resolveRefreshSeconds = 300;

    // A reply interval below minReplyInterval is raised to it; lifetime is stored and nothing acts on it.
    CDataNotifier(asio::io_context& loop, const platform::Clock& clock, NotifierSettings settings,
                  std::chrono::seconds lifetime);
    virtual ~CDataNotifier();
    CDataNotifier(const CDataNotifier&) = delete;
    CDataNotifier& operator=(const CDataNotifier&) = delete;

    // Creates the datagram socket; reports event 0x6A and returns false on failure.
    bool openSocket();
    void onTick(const TickFigures& figures);
    // Adds a "connection" element describing this notifier at the document's cursor.
    void describe(CXmlDocument& document) const;

    std::int16_t id() const { return settings_.id; }
    int sequenceNumber() const { return sequenceNumber_; }
    int sendErrors() const { return sendErrors_; }
    std::chrono::seconds lifetime() const { return lifetime_; }

private:
    struct Resolution;

    // The packet for this tick, or nothing when no item is included.
    std::optional<std::string> buildPacket(const TickFigures& figures, bool forced);
    bool send(const std::string& packet);
    void resolveHost();
    void reportSendErrors();

    SampleWindow vmemWindow_;
    SampleWindow cpuWindow_;
    SampleWindow pmemWindow_;
    SampleWindow sinWindow_;
    SampleWindow soutWindow_;
    NotifierSettings settings_;
    std::chrono::seconds lifetime_;
    int sampleCountdown_;
    int replyCountdown_;
    int sequenceNumber_ = 0;
    std::int64_t lastErrorReport_ = -1;
    int sendErrors_ = 0;

    struct LastSent {
        int bogo = 0, cpu = 0, vmem = 0, vmax = 0, pmem = 0, pmax = 0, sin = 0, sout = 0, rdp = 0;
    } last_;

    asio::io_context& loop_;
    const platform::Clock& clock_;
    asio::ip::udp::socket socket_;
    // Where packets go: fixed for a dotted address, resolved in the background for a name.
    std::optional<asio::ip::udp::endpoint> destination_;
    std::shared_ptr<Resolution> resolution_;
};

}  // namespace qv
