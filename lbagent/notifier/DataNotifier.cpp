#include "lbagent/notifier/DataNotifier.h"

#include <algorithm>
#include <asio/ip/address.hpp>
#include <cstdlib>

#include "support/format/Format.h"
#include "support/trace/TraceLog.h"

namespace qv {

namespace {

constexpr std::uint32_t eventSocketFailed = 106;  // 0x6A
constexpr std::uint32_t eventSendErrors = 107;    // 0x6B
constexpr unsigned tickMs = SampleWindow::tickMs;

// Ticks of an interval, divided as unsigned 32-bit numbers.
int ticksOf(std::chrono::milliseconds interval) {
    return static_cast<int>(static_cast<unsigned>(interval.count()) / tickMs);
}

// Whole seconds, the remainder dropped toward zero.
int wholeSeconds(std::chrono::milliseconds interval) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(interval).count());
}

NotifierSettings withMinimumReplyInterval(NotifierSettings settings) {
    settings.replyInterval = std::max(settings.replyInterval, CDataNotifier::minReplyInterval);
    return settings;
}

SampleWindow windowOf(const NotifierSettings& settings) {
    return SampleWindow(settings.windowSize, static_cast<unsigned>(settings.sampleRate.count()));
}

// Counts one tick down. A countdown that has passed below zero stays there:
// its period was 0 ticks and it never fires.
bool countDown(int& countdown) {
    if (countdown < 0) return false;
    return --countdown == 0;
}

unsigned distance(int a, int b) {
    const long long d = static_cast<long long>(a) - b;
    return static_cast<unsigned>(d < 0 ? -d : d);
}

}  // namespace

CDataNotifier::CDataNotifier(HostResolver& resolver, const platform::Clock& clock,
                             std::shared_ptr<NotifierSocket> socket, NotifierSettings settings,
                             std::chrono::seconds lifetime)
    : windows_{.vmemWindow = windowOf(settings),
               .cpuWindow = windowOf(settings),
               .pmemWindow = windowOf(settings),
               .sinWindow = windowOf(settings),
               .soutWindow = windowOf(settings)},
      settings_(withMinimumReplyInterval(std::move(settings))),
      lifetime_(lifetime),
      sampleCountdown_(ticksOf(settings_.sampleRate)),
      replyCountdown_(ticksOf(settings_.replyInterval)),
      clock_(clock),
      socket_(std::move(socket)),
      resolver_(resolver) {}

void CDataNotifier::close() {
    closed_ = true;
    if (lookup_) resolver_.cancel(*lookup_);
    lookup_.reset();
}

bool CDataNotifier::openSocket() {
    if (const std::error_code error = socket_->open()) {
        const long code = error.value();
        traceAt(Error, "Failed to create socket for notifier to host %s port %d. Error: %ld", settings_.host,
                settings_.port, code);
        reportEvent(Error, eventSocketFailed, settings_.host, format("%d", settings_.port), format("%ld", code));
        return false;
    }
    asio::error_code error;
    const auto address = asio::ip::make_address(settings_.host, error);
    if (!error && settings_.port >= 0 && settings_.port <= 0xFFFF) {
        destination_ = asio::ip::udp::endpoint(address, static_cast<std::uint16_t>(settings_.port));
    } else {
        byName_ = true;
        lookUpHostIfDue();
    }
    return true;
}

void CDataNotifier::lookUpHostIfDue() {
    if (!byName_ || lookup_ || closed_) return;
    if (settings_.port < 0 || settings_.port > 0xFFFF) return;  // no such port: every send fails
    const std::int64_t now = clock_.epochSeconds();
    // A clock set back does not put the next lookup off by as much.
    if (now < nextLookup_ && now >= lookedUpAt_) return;
    lookup_ = resolver_.resolve(
        settings_.requester, settings_.host,
        [self = weak_from_this()](const std::error_code& error, const std::vector<asio::ip::address>& found) {
            if (const auto notifier = self.lock()) notifier->onLookedUp(error, found);
        });
}

void CDataNotifier::onLookedUp(const std::error_code& error, const std::vector<asio::ip::address>& addresses) {
    lookup_.reset();
    const std::int64_t now = clock_.epochSeconds();
    lookedUpAt_ = now;
    lastLookupFailed_ = error || addresses.empty();
    if (lastLookupFailed_) {
        // Packets go on to the address the name had, if it had one.
        trace("Lookup of host %s failed: %s", settings_.host, error.message());
        nextLookup_ = now + retrySeconds_;
    } else {
        // IPv4 where the host has it, else its first IPv6 address.
        const auto v4 = std::find_if(addresses.begin(), addresses.end(),
                                     [](const asio::ip::address& address) { return address.is_v4(); });
        destination_ = asio::ip::udp::endpoint(v4 != addresses.end() ? *v4 : addresses.front(),
                                               static_cast<std::uint16_t>(settings_.port));
        nextLookup_ = now + refreshSeconds;
    }
    retrySeconds_ = std::min(retrySeconds_ * 2, maxRetrySeconds);
}

void CDataNotifier::onTick(const TickFigures& f) {
    addToWindows(windows_, f);

    const bool forced = countDown(replyCountdown_);
    if (forced) replyCountdown_ = ticksOf(settings_.replyInterval);
    if (!countDown(sampleCountdown_) && !forced) return;

    const std::optional<std::string> packet = buildPacket(f, forced);
    sampleCountdown_ = ticksOf(settings_.sampleRate);
    if (packet) send(*packet);
}

bool CDataNotifier::hasChanged(const StatEntry& entry, int value, bool memoryChanged) const {
    const int last = lastSent_[statIndex(entry.bit)];
    switch (entry.change) {
        case StatChange::Any: return value != last;
        case StatChange::Points: return static_cast<long long>(distance(value, last)) > settings_.percentChange;
        case StatChange::ShareOfMax: {
            const auto maximum = static_cast<unsigned>(lastSent_[statIndex(entry.maximum)]);
            return distance(value, last) > maximum * static_cast<unsigned>(settings_.percentChange) / 100u;
        }
        case StatChange::WithMemory: return memoryChanged;
    }
    return false;
}

std::optional<std::string> CDataNotifier::buildPacket(const TickFigures& f, bool forced) {
    std::string stats;
    bool memoryChanged = false;
    for (const StatEntry& entry : statTable) {
        if (!(settings_.statBits & entry.bit)) continue;
        const SampleWindow* window = entry.window ? &(windows_.*entry.window) : nullptr;
        if (window && !window->isFull()) continue;  // nothing to report yet, even when forced
        const int value = window ? window->value() : f.*entry.figure;
        if (!forced && !hasChanged(entry, value, memoryChanged)) continue;
        const int reported = entry.reportedFree ? 100 - value : value;
        appendStatItem(stats, entry.bit, reported);
        lastSent_[statIndex(entry.bit)] = value;
        if (entry.memory) memoryChanged = true;
        if (entry.traced) trace("CDataNotifier %s", format("=%d", reported));
    }

    if (stats.empty()) return std::nullopt;
    CXmlDocument document(false);
    document.addElement("qvalbdata");
    document.down();
    document.addElementUShort("id", static_cast<std::uint16_t>(settings_.id));
    document.addElementInt("seqno", sequenceNumber_);
    document.addElement("stats", stats);
    document.up();
    return document.toString();
}

void CDataNotifier::send(const std::string& packet) {
    lookUpHostIfDue();
    if (!destination_) return onSent(std::make_error_code(std::errc::destination_address_required));
    socket_->queue(packet, *destination_, [this](const std::error_code& error) { onSent(error); });
}

void CDataNotifier::onSent(const std::error_code& error) {
    if (error) {
        // The name may have moved: it is looked up again once the wait allows.
        if (byName_) nextLookup_ = std::min(nextLookup_, lookedUpAt_ + retrySeconds_);
        ++sendErrors_;
        trace("Error sending packet");
    } else {
        if (!lastLookupFailed_) retrySeconds_ = firstRetrySeconds;
        ++sequenceNumber_;
    }
    reportSendErrors();
}

void CDataNotifier::reportSendErrors() {
    const std::int64_t now = clock_.epochSeconds();
    if (now - lastErrorReport_ <= errorReportPeriod) return;
    if (sendErrors_ > 0) {
        traceAt(Error, "Had %d send errors to host %s port %d.", sendErrors_, settings_.host, settings_.port);
        reportEvent(Error, eventSendErrors, format("%d", sendErrors_), settings_.host, format("%d", settings_.port));
    }
    sendErrors_ = 0;
    lastErrorReport_ = now;
}

void CDataNotifier::describe(CXmlDocument& document) const {
    document.addElement("connection");
    document.down();
    document.addElementUShort("id", static_cast<std::uint16_t>(settings_.id));
    document.addElement("host", settings_.host);
    document.addElementInt("port", settings_.port);
    document.addElementInt("replyfreq", wholeSeconds(settings_.replyInterval));
    document.addElementInt("percentchange", settings_.percentChange);
    document.addElementInt("samplerate", wholeSeconds(settings_.sampleRate));
    document.addElementInt("windowsize", settings_.windowSize);
    std::string stats;
    for (const StatEntry& entry : statTable) {
        if (!(settings_.statBits & entry.bit)) continue;
        const int last = lastSent_[statIndex(entry.bit)];
        appendStatItem(stats, entry.bit, entry.reportedFree ? 100 - last : last);
    }
    if (!stats.empty()) document.addElement("stats", stats);
    document.up();
}

}  // namespace qv
