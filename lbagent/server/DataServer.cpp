#include "lbagent/server/DataServer.h"

#include <algorithm>

#include "lbagent/stats/StatTable.h"
#include "support/format/Format.h"
#include "support/trace/TraceLog.h"

namespace qv {

namespace {

constexpr std::uint32_t eventStarted = 0x64;
constexpr std::uint32_t eventStopped = 0x65;
constexpr std::uint32_t eventCreateFailed = 0x68;
constexpr std::uint32_t eventListenFailed = 0x69;

// The idle time-out of connections: "idletimeout" when it holds a positive
// number of seconds, otherwise the default, which is not written back.
std::chrono::seconds readIdleTimeout(const std::string& name, platform::Registry& registry) {
    const CServiceKey key(name, registry);
    const auto text = key.exists("idletimeout") ? key.readString("idletimeout") : std::nullopt;
    if (!text) return CDataServer::defaultIdleTimeout;
    const int seconds = ServiceConfig::parseNumber(*text);
    return seconds > 0 ? std::chrono::seconds(seconds) : CDataServer::defaultIdleTimeout;
}

// Each window reads the two settings afresh: the sample rate first, so that a
// missing one is written back first.
SampleWindow configuredWindow(ServiceConfig& config) {
    const int rate = config.getSampleRate();
    return SampleWindow(config.getWindowSize(), static_cast<unsigned>(rate));
}

}  // namespace

CDataServer::CDataServer(const std::string& name, const AgentPlatform& platform)
    : config_(name, platform.registry),
      loop_(platform.loop),
      clock_(platform.clock),
      bogo_(platform.clock, platform.systemInfo().processors),
      vmemWindow_(configuredWindow(config_)),
      pmemWindow_(configuredWindow(config_)),
      sinWindow_(configuredWindow(config_)),
      soutWindow_(configuredWindow(config_)),
      cpuWindow_(configuredWindow(config_)),
      timerWnd_(platform.loop),
      library_(platform.counters),
      committedInUse_(library_, "Memory", "% Committed Bytes In Use", -1),
      commitLimit_(library_, "Memory", "Commit Limit", -1),
      processorTime_(library_, "Processor", "% Processor Time", "_Total"),
      totalSessions_(library_),
      availableMBytes_(library_, "Memory", "Available MBytes", -1),
      pagesInput_(library_, "Memory", "Pages Input/sec", -1),
      pagesOutput_(library_, "Memory", "Pages Output/sec", -1),
      idleTimeout_(readIdleTimeout(name, platform.registry)),
      listener_(platform.loop, *this, {idleTimeout_, maxRequestSize}) {
    config_.readPort();
    lifetime_ = std::chrono::seconds(config_.getLifetime());
    const platform::SystemInfo system = platform.systemInfo();
    pageSize_ = system.pageSize;
    figures_.physTotal = static_cast<int>(system.physicalBytes >> 20);
    terminalServer_ = platform.isTerminalServer();
    if (terminalServer_) totalSessions_.open("Terminal Services", "Total Sessions");
    // The socket layer needs no start-up here; the stat names are a constant table.
}

CDataServer::~CDataServer() { removeAllNotifiers(); }

void CDataServer::start() {
    startListening();
    timerWnd_.create(*this, tickInterval);
}

void CDataServer::stop() {
    timerWnd_.destroyWindow();
    stopListening();
}

void CDataServer::startListening() {
    const int port = config_.getPort();
    const std::string portText = format("%d", port);
    const std::error_code createError = listener_.create(port);
    if (createError) {
        trace("Error Creating socket on port %d. %ld \n", port, static_cast<long>(createError.value()));
        reportEvent(Error, eventCreateFailed, portText);
    }
    // Listening on a socket that could not be created fails as well, and is reported as such.
    if (const std::error_code listenError = listener_.listen()) {
        trace("Error Listen %ld \n", static_cast<long>(listenError.value()));
        reportEvent(Error, eventListenFailed, portText);
    } else if (!createError) {
        const int windowSize = config_.getWindowSize();
        const int sampleRate = config_.getSampleRate();
        trace("Service stated %d %d %d", port, windowSize, sampleRate);
        reportEvent(Information, eventStarted, format("%d, %d, %d", port, windowSize, sampleRate));
    }
    trace("Listening");
}

void CDataServer::stopListening() {
    listener_.close();
    const int windowSize = config_.getWindowSize();
    const int sampleRate = config_.getSampleRate();
    reportEvent(Information, eventStopped, format("%d, %d, %d \n", config_.getPort(), windowSize, sampleRate));
    trace("Stopped");
}

void CDataServer::changePort(int port) {
    stopListening();
    removeAllNotifiers();
    config_.setPort(port);
    startListening();
}

bool CDataServer::tick() {
    unsigned read = 0;
    TickFigures& f = figures_;

    if (const auto large = commitLimit_.isValid() ? commitLimit_.value64() : std::nullopt) {
        f.memTotal = static_cast<int>(*large >> 20);
        trace("Memory total = %u", static_cast<unsigned>(f.memTotal));
        read |= StatVmax;
    }
    if (const auto value = committedInUse_.isValid() ? committedInUse_.value() : std::nullopt) {
        trace("Memory in use = %%%u", static_cast<unsigned>(*value));
        f.memFree = static_cast<int>(static_cast<unsigned>(f.memTotal) * (100u - static_cast<unsigned>(*value)) / 100u);
        trace("Memory free = %u", static_cast<unsigned>(f.memFree));
        read |= StatVmem;
    }
    if (const auto value = availableMBytes_.isValid() ? availableMBytes_.value() : std::nullopt) {
        f.physAvail = *value;
        trace("Physical Mem available = %u", static_cast<unsigned>(*value));
        read |= StatPmem;
    }
    if (const auto value = pagesInput_.isValid() ? pagesInput_.value() : std::nullopt) {
        trace("Pages in rate  = %u", static_cast<unsigned>(*value));
        f.pagesInKB = static_cast<int>((pageSize_ * static_cast<unsigned>(*value)) >> 10);
        read |= StatSin;
    }
    if (const auto value = pagesOutput_.isValid() ? pagesOutput_.value() : std::nullopt) {
        trace("Pages out rate  = %u", static_cast<unsigned>(*value));
        f.pagesOutKB = static_cast<int>((pageSize_ * static_cast<unsigned>(*value)) >> 10);
        read |= StatSout;
    }
    if (const auto value = processorTime_.isValid() ? processorTime_.value() : std::nullopt) {
        f.cpuBusy = *value;
        trace("CPU in use = %u", static_cast<unsigned>(*value));
        read |= StatCpu;
    }
    if (const auto value = terminalServer_ && totalSessions_.isValid() ? totalSessions_.value() : std::nullopt) {
        f.sessions = *value;
        trace("Total rdp sessions = %u", static_cast<unsigned>(*value));
        read |= StatRdp;
    }

    if (read & StatCpu) {
        bogo_.recheck(static_cast<unsigned>(f.cpuBusy));
        cpuWindow_.add(f.cpuBusy);
    }
    if (read & StatVmem) vmemWindow_.add(f.memFree);
    if (read & StatPmem) pmemWindow_.add(f.physAvail);
    if (read & StatSin) sinWindow_.add(f.pagesInKB);
    if (read & StatSout) soutWindow_.add(f.pagesOutKB);

    f.readBits = read;
    f.bogo = bogo_.getMax();
    for (const auto& notifier : notifiers_) notifier->onTick(f);
    return true;
}

void CDataServer::addStats(CXmlDocument& document, unsigned bits) {
    std::string text;
    if (bits & StatBogo) appendStatItem(text, StatBogo, bogo_.getMax());
    if ((bits & StatCpu) && processorTime_.isValid()) {
        appendStatItem(text, StatCpu, 100 - cpuWindow_.value());
        trace("CDataServer::addStats %s", format("=%d", 100 - cpuWindow_.value()));
    }
    if ((bits & StatVmax) && commitLimit_.isValid()) appendStatItem(text, StatVmax, figures_.memTotal);
    if ((bits & StatVmem) && committedInUse_.isValid()) appendStatItem(text, StatVmem, vmemWindow_.value());
    if (bits & StatPmax) appendStatItem(text, StatPmax, figures_.physTotal);
    if ((bits & StatPmem) && availableMBytes_.isValid()) appendStatItem(text, StatPmem, pmemWindow_.value());
    if ((bits & StatSin) && pagesInput_.isValid()) appendStatItem(text, StatSin, sinWindow_.value());
    if ((bits & StatSout) && pagesOutput_.isValid()) appendStatItem(text, StatSout, soutWindow_.value());
    if ((bits & StatRdp) && totalSessions_.isValid()) appendStatItem(text, StatRdp, figures_.sessions);
    if (!text.empty()) document.addElement("stats", text);
}

void CDataServer::applyWindowSize(int n) {
    config_.setWindowSize(n);
    cpuWindow_.resize(n);
    vmemWindow_.resize(n);
    config_.reportConfigChanged(n, config_.getSampleRate());
}

std::chrono::milliseconds CDataServer::currentSampleRate() const {
    return std::chrono::milliseconds(static_cast<int>(cpuWindow_.rate()));
}

void CDataServer::applySampleRate(std::chrono::milliseconds rate) {
    const int ms = static_cast<int>(rate.count());
    config_.setSampleRate(ms);
    cpuWindow_.setRate(ms);
    vmemWindow_.setRate(ms);
    config_.reportConfigChanged(config_.getWindowSize(), ms);
}

CDataNotifier* CDataServer::findNotifier(std::int16_t id) {
    for (const auto& notifier : notifiers_) {
        if (notifier->id() == id) return notifier.get();
    }
    return nullptr;
}

bool CDataServer::createNotifier(const NotifierSettings& settings) {
    if (!isIdFree(settings.id)) return false;
    auto notifier = std::make_unique<CDataNotifier>(loop_, clock_, settings, lifetime_);
    if (!notifier->openSocket()) return false;
    notifiers_.push_back(std::move(notifier));
    return true;
}

bool CDataServer::killNotifier(std::int16_t id) {
    const auto found = std::find_if(notifiers_.begin(), notifiers_.end(),
                                    [id](const auto& notifier) { return notifier->id() == id; });
    if (found == notifiers_.end()) return false;
    notifiers_.erase(found);
    return true;
}

void CDataServer::removeAllNotifiers() { notifiers_.clear(); }

void CDataServer::describeNotifiers(CXmlDocument& reply) {
    for (const auto& notifier : notifiers_) notifier->describe(reply);
}

}  // namespace qv
