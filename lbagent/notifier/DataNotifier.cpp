#include "lbagent/notifier/DataNotifier.h"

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

int ticksOf(int ms) { return static_cast<int>(static_cast<unsigned>(ms) / tickMs); }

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

CDataNotifier::CDataNotifier(asio::io_context& loop, const platform::Clock& clock, std::int16_t id, std::string host,
                             int port, unsigned statBits, int replyInterval, int percentChange, int sampleRate,
                             int windowSize, int lifetime)
    : vmemWindow_(windowSize, static_cast<unsigned>(sampleRate)),
      cpuWindow_(windowSize, static_cast<unsigned>(sampleRate)),
      pmemWindow_(windowSize, static_cast<unsigned>(sampleRate)),
      sinWindow_(windowSize, static_cast<unsigned>(sampleRate)),
      soutWindow_(windowSize, static_cast<unsigned>(sampleRate)),
      id_(id),
      host_(std::move(host)),
      port_(port),
      replyInterval_(replyInterval < minReplyInterval ? minReplyInterval : replyInterval),
      percentChange_(percentChange),
      sampleRate_(sampleRate),
      windowSize_(windowSize),
      lifetime_(lifetime),
      sampleCountdown_(ticksOf(sampleRate)),
      replyCountdown_(ticksOf(replyInterval_)),
      statBits_(statBits),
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
        traceAt(Error, "Failed to create socket for notifier to host %s port %d. Error: %ld", host_, port_, code);
        reportEvent(Error, eventSocketFailed, host_, format("%d", port_), format("%ld", code));
        socket_.close(error);
        return false;
    }
    const auto address = asio::ip::make_address_v4(host_, error);
    if (!error && port_ >= 0 && port_ <= 0xFFFF) {
        destination_ = asio::ip::udp::endpoint(address, static_cast<std::uint16_t>(port_));
    } else {
        resolution_ = std::make_shared<Resolution>(loop_);
        resolution_->owner = this;
        resolveHost();
    }
    return true;
}

void CDataNotifier::resolveHost() {
    if (!resolution_ || resolution_->pending) return;
    if (port_ < 0 || port_ > 0xFFFF) return;  // no such port: every send fails
    resolution_->pending = true;
    std::weak_ptr<Resolution> weak = resolution_;
    resolution_->resolver.async_resolve(
        asio::ip::udp::v4(), host_, std::to_string(port_), asio::ip::resolver_base::numeric_service,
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
    if (forced) replyCountdown_ = ticksOf(replyInterval_);
    if (!countDown(sampleCountdown_) && !forced) return;

    const std::optional<std::string> packet = buildPacket(f, forced);
    sampleCountdown_ = ticksOf(sampleRate_);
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

    if ((statBits_ & StatBogo) && (f.bogo != last_.bogo || forced)) include(StatBogo, f.bogo, last_.bogo, f.bogo);
    if ((statBits_ & StatCpu) && cpuWindow_.isFull()) {
        const int v = cpuWindow_.value();
        if (static_cast<long long>(distance(v, last_.cpu)) > percentChange_ || forced) {
            include(StatCpu, 100 - v, last_.cpu, v);
            trace("CDataNotifier %s", format("=%d", 100 - v));
        }
    }
    if ((statBits_ & StatVmax) && (f.memTotal != last_.vmax || forced)) {
        include(StatVmax, f.memTotal, last_.vmax, f.memTotal);
        memoryChanged = true;
    }
    if ((statBits_ & StatVmem) && vmemWindow_.isFull()) {
        const int v = vmemWindow_.value();
        const unsigned threshold = static_cast<unsigned>(last_.vmax) * static_cast<unsigned>(percentChange_) / 100u;
        if (distance(v, last_.vmem) > threshold || forced) {
            include(StatVmem, v, last_.vmem, v);
            memoryChanged = true;
        }
    }
    if ((statBits_ & StatPmax) && (f.physTotal != last_.pmax || forced)) {
        include(StatPmax, f.physTotal, last_.pmax, f.physTotal);
        memoryChanged = true;
    }
    if ((statBits_ & StatPmem) && pmemWindow_.isFull()) {
        const int v = pmemWindow_.value();
        const unsigned threshold = static_cast<unsigned>(last_.pmax) * static_cast<unsigned>(percentChange_) / 100u;
        if (distance(v, last_.pmem) > threshold || forced) {
            include(StatPmem, v, last_.pmem, v);
            memoryChanged = true;
        }
    }
    if ((statBits_ & StatSin) && sinWindow_.isFull() && (memoryChanged || forced))
        include(StatSin, sinWindow_.value(), last_.sin, sinWindow_.value());
    if ((statBits_ & StatSout) && soutWindow_.isFull() && (memoryChanged || forced))
        include(StatSout, soutWindow_.value(), last_.sout, soutWindow_.value());
    if ((statBits_ & StatRdp) && (static_cast<long long>(f.sessions) - last_.rdp > percentChange_ ||
                                  static_cast<long long>(last_.rdp) - f.sessions > percentChange_ || forced))
        include(StatRdp, f.sessions, last_.rdp, f.sessions);

    if (stats.empty()) return std::nullopt;
    CXmlDocument document(false);
    document.addElement("qvalbdata");
    document.down();
    document.addElementUShort("id", static_cast<std::uint16_t>(id_));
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
        traceAt(Error, "Had %d send errors to host %s port %d.", sendErrors_, host_, port_);
        reportEvent(Error, eventSendErrors, format("%d", sendErrors_), host_, format("%d", port_));
    }
    sendErrors_ = 0;
    lastErrorReport_ = now;
}

void CDataNotifier::describe(CXmlDocument& document) const {
    document.addElement("connection");
    document.down();
    document.addElementUShort("id", static_cast<std::uint16_t>(id_));
    document.addElement("host", host_);
    document.addElementInt("port", port_);
    document.addElementInt("replyfreq", replyInterval_ / 1000);
    document.addElementInt("percentchange", percentChange_);
    document.addElementInt("samplerate", sampleRate_ / 1000);
    document.addElementInt("windowsize", windowSize_);
    std::string stats;
    for (const StatBit bit : statReportOrder) {
        if (!(statBits_ & bit)) continue;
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
