#include "lbagent/notifier/DataNotifier.h"

#include <algorithm>
#include <asio/ip/address.hpp>
#include <cstdlib>

#include "lbagent/stats/StatTable.h"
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

// A host name's resolution in the background; it outlives its notifier when
// the notifier goes while a resolution is pending.
struct CDataNotifier::Resolution {
    explicit Resolution(asio::io_context& loop) : resolver(loop) {}
    asio::ip::udp::resolver resolver;
    CDataNotifier* owner = nullptr;
    bool pending = false;
    std::int64_t resolvedAt = 0;
};

CDataNotifier::CDataNotifier(asio::io_context& loop, const platform::Clock& clock, NotifierSettings settings,
                             std::chrono::seconds lifetime)
    : vmemWindow_(windowOf(settings)),
      cpuWindow_(windowOf(settings)),
      pmemWindow_(windowOf(settings)),
      sinWindow_(windowOf(settings)),
      soutWindow_(windowOf(settings)),
      settings_(withMinimumReplyInterval(std::move(settings))),
      lifetime_(lifetime),
      sampleCountdown_(ticksOf(settings_.sampleRate)),
      replyCountdown_(ticksOf(settings_.replyInterval)),
      loop_(loop),
      clock_(clock),
      socket_(loop) {}

CDataNotifier::~CDataNotifier() {
    if (resolution_) {
        resolution_->owner = nullptr;
        resolution_->resolver.cancel();
    }
}

bool CDataNotifier::openSocket() {
    asio::error_code error;
    socket_.open(asio::ip::udp::v4(), error);
    if (!error) socket_.bind(asio::ip::udp::endpoint(asio::ip::udp::v4(), 0), error);
    if (!error) socket_.non_blocking(true, error);
    if (error) {
        const long code = error.value();
        traceAt(Error, "Failed to create socket for notifier to host %s port %d. Error: %ld", settings_.host,
                settings_.port, code);
        reportEvent(Error, eventSocketFailed, settings_.host, format("%d", settings_.port), format("%ld", code));
        socket_.close(error);
        return false;
    }
    const auto address = asio::ip::make_address_v4(settings_.host, error);
    if (!error && settings_.port >= 0 && settings_.port <= 0xFFFF) {
        destination_ = asio::ip::udp::endpoint(address, static_cast<std::uint16_t>(settings_.port));
    } else {
        resolution_ = std::make_shared<Resolution>(loop_);
        resolution_->owner = this;
        resolveHost();
    }
    return true;
}

void CDataNotifier::resolveHost() {
    if (!resolution_ || resolution_->pending) return;
    if (settings_.port < 0 || settings_.port > 0xFFFF) return;  // no such port: every send fails
    resolution_->pending = true;
    std::weak_ptr<Resolution> weak = resolution_;
    resolution_->resolver.async_resolve(
        asio::ip::udp::v4(), settings_.host, std::to_string(settings_.port), asio::ip::resolver_base::numeric_service,
        [weak](const asio::error_code& error, asio::ip::udp::resolver::results_type results) {
            const auto resolution = weak.lock();
            if (!resolution || !resolution->owner) return;
            CDataNotifier& self = *resolution->owner;
            resolution->pending = false;
            resolution->resolvedAt = self.clock_.epochSeconds();
            if (!error && !results.empty()) self.destination_ = results.begin()->endpoint();
        });
}

void CDataNotifier::onTick(const TickFigures& f) {
    if (f.readBits & StatVmem) vmemWindow_.add(f.memFree);
    if (f.readBits & StatCpu) cpuWindow_.add(f.cpuBusy);
    if (f.readBits & StatPmem) pmemWindow_.add(f.physAvail);
    if (f.readBits & StatSin) sinWindow_.add(f.pagesInKB);
    if (f.readBits & StatSout) soutWindow_.add(f.pagesOutKB);

    const bool forced = countDown(replyCountdown_);
    if (forced) replyCountdown_ = ticksOf(settings_.replyInterval);
    if (!countDown(sampleCountdown_) && !forced) return;

    const std::optional<std::string> packet = buildPacket(f, forced);
    sampleCountdown_ = ticksOf(settings_.sampleRate);
    if (!packet) return;

    if (send(*packet)) {
        ++sequenceNumber_;
    } else {
        ++sendErrors_;
        trace("Error sending packet");
    }
    reportSendErrors();
}

std::optional<std::string> CDataNotifier::buildPacket(const TickFigures& f, bool forced) {
    std::string stats;
    bool memoryChanged = false;
    auto include = [&](StatBit bit, int value, int& lastSent, int newLast) {
        appendStatItem(stats, bit, value);
        lastSent = newLast;
    };

    if ((settings_.statBits & StatBogo) && (f.bogo != last_.bogo || forced)) include(StatBogo, f.bogo, last_.bogo, f.bogo);
    if ((settings_.statBits & StatCpu) && cpuWindow_.isFull()) {
        const int v = cpuWindow_.value();
        if (static_cast<long long>(distance(v, last_.cpu)) > settings_.percentChange || forced) {
            include(StatCpu, 100 - v, last_.cpu, v);
            trace("CDataNotifier %s", format("=%d", 100 - v));
        }
    }
    if ((settings_.statBits & StatVmax) && (f.memTotal != last_.vmax || forced)) {
        include(StatVmax, f.memTotal, last_.vmax, f.memTotal);
        memoryChanged = true;
    }
    if ((settings_.statBits & StatVmem) && vmemWindow_.isFull()) {
        const int v = vmemWindow_.value();
        const unsigned threshold = static_cast<unsigned>(last_.vmax) * static_cast<unsigned>(settings_.percentChange) / 100u;
        if (distance(v, last_.vmem) > threshold || forced) {
            include(StatVmem, v, last_.vmem, v);
            memoryChanged = true;
        }
    }
    if ((settings_.statBits & StatPmax) && (f.physTotal != last_.pmax || forced)) {
        include(StatPmax, f.physTotal, last_.pmax, f.physTotal);
        memoryChanged = true;
    }
    if ((settings_.statBits & StatPmem) && pmemWindow_.isFull()) {
        const int v = pmemWindow_.value();
        const unsigned threshold = static_cast<unsigned>(last_.pmax) * static_cast<unsigned>(settings_.percentChange) / 100u;
        if (distance(v, last_.pmem) > threshold || forced) {
            include(StatPmem, v, last_.pmem, v);
            memoryChanged = true;
        }
    }
    if ((settings_.statBits & StatSin) && sinWindow_.isFull() && (memoryChanged || forced))
        include(StatSin, sinWindow_.value(), last_.sin, sinWindow_.value());
    if ((settings_.statBits & StatSout) && soutWindow_.isFull() && (memoryChanged || forced))
        include(StatSout, soutWindow_.value(), last_.sout, soutWindow_.value());
    if ((settings_.statBits & StatRdp) && (static_cast<long long>(f.sessions) - last_.rdp > settings_.percentChange ||
                                  static_cast<long long>(last_.rdp) - f.sessions > settings_.percentChange || forced))
        include(StatRdp, f.sessions, last_.rdp, f.sessions);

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

bool CDataNotifier::send(const std::string& packet) {
    if (resolution_ && clock_.epochSeconds() - resolution_->resolvedAt > resolveRefreshSeconds) resolveHost();
    if (!destination_) return false;
    asio::error_code error;
    socket_.send_to(asio::buffer(packet), *destination_, 0, error);
    if (error && resolution_) resolveHost();
    return !error;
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
    for (const StatBit bit : statReportOrder) {
        if (!(settings_.statBits & bit)) continue;
        int value = 0;
        switch (bit) {
            case StatBogo: value = last_.bogo; break;
            case StatCpu: value = 100 - last_.cpu; break;
            case StatVmax: value = last_.vmax; break;
            case StatVmem: value = last_.vmem; break;
            case StatPmax: value = last_.pmax; break;
            case StatPmem: value = last_.pmem; break;
            case StatSin: value = last_.sin; break;
            case StatSout: value = last_.sout; break;
            case StatRdp: value = last_.rdp; break;
        }
        appendStatItem(stats, bit, value);
    }
    if (!stats.empty()) document.addElement("stats", stats);
    document.up();
}

}  // namespace qv
