/*
 * Collects load figures on a timer and answers requests and agent checks from the latest of them.
 * A tick reads the counters in table order into figures_, feeds the averaging windows and then
 * hands the figures to the notifiers. Between ticks, addStats and agentCheckReply go through
 * reportedStat, which chooses between a raw figure and a window's average. Settings changed by an
 * admin are stored first and reach the windows and the listener only in the write's completion.
 * figures_, windows_ and notifiers_ are shared by all these paths without a lock, so they must run
 * one after another.
 */
#include "lbagent/server/DataServer.h"

#include <algorithm>

#include "lbagent/agentcheck/AgentCheckConnection.h"
#include "support/format/Format.h"
#include "support/trace/TraceLog.h"

namespace qv {

namespace {

constexpr std::uint32_t eventStarted = 0x64;
constexpr std::uint32_t eventStopped = 0x65;
constexpr std::uint32_t eventCreateFailed = 0x68;
constexpr std::uint32_t eventListenFailed = 0x69;
constexpr std::uint32_t eventSettingsNotStored = 0x6E;
constexpr std::uint32_t eventRegistryDamaged = 0x6F;

// A hive that cannot be parsed is reported once, with its file and line: the agent runs on the defaults.
ServiceConfig checkedConfig(const std::string& name, platform::Registry& registry) {
    if (const auto damage = registry.damage(platform::RootKey::LocalMachine, CServiceKey(name, registry).path())) {
        reportEvent(Error, eventRegistryDamaged, damage->file, format("%lu", static_cast<unsigned long>(damage->line)),
                    damage->reason);
    }
    return ServiceConfig(name, registry);
}

// Caps the connections so that the reserve of descriptors stays free. With a limit of 1024 there
// is room for 1024 - 64 = 960, so a configured 2000 becomes 960 while 500 stays 500. The
// comparison before the subtraction keeps the unsigned difference from wrapping: a limit of 64 or
// less leaves room for 1. Without a descriptor limit the configured number is taken as it is.
std::size_t connectionCapOf(const AgentLimits& limits, std::size_t descriptorLimit) {
    if (descriptorLimit == 0) return limits.maxConnections;
    const std::size_t room =
        descriptorLimit > CDataServer::reservedDescriptors ? descriptorLimit - CDataServer::reservedDescriptors : 1;
    return std::max<std::size_t>(1, std::min(limits.maxConnections, room));
}

// Each window reads the two settings afresh: the sample rate first, so that a
// missing one is written back first.
SampleWindow configuredWindow(ServiceConfig& config) {
    // Read in a statement of its own because the order in which the arguments of one call are
    // evaluated is not fixed.
    const int rate = config.getSampleRate();
    return SampleWindow(config.getWindowSize(), static_cast<unsigned>(rate));
}

}  // namespace

// Members are built in the order the header declares them, whatever the order of this list, and
// several depend on it: config_ before the windows read from it, library_ before the counters,
// limits_ before connectionCap_ and both before listener_, agentCheck_ before agentPolicy_. Moving
// a declaration can therefore hand a constructor a member that does not exist yet.
CDataServer::CDataServer(const std::string& name, const AgentPlatform& platform)
    : config_(checkedConfig(name, platform.registry)),
      key_(name, platform.registry),
      clock_(platform.clock),
      sessions_(platform.sessions),
      resolver_(platform.loop, platform.lookUpHost, HostsFile(platform.hostsFile)),
      notifierSocket_(std::make_shared<NotifierSocket>(platform.loop)),
      calibration_(std::make_unique<Calibration>(platform.clock, platform.systemInfo().processors)),
      windows_{.vmemWindow = configuredWindow(config_),
               .cpuWindow = configuredWindow(config_),
               .pmemWindow = configuredWindow(config_),
               .sinWindow = configuredWindow(config_),
               .soutWindow = configuredWindow(config_)},
      timerWnd_(std::make_shared<CTimerWnd>(platform.loop)),
      library_(platform.counters),
      committedInUse_(library_, "Memory", "% Committed Bytes In Use", -1),
      commitLimit_(library_, "Memory", "Commit Limit", -1),
      processorTime_(library_, "Processor", "% Processor Time", "_Total"),
      totalSessions_(library_),
      availableMBytes_(library_, "Memory", "Available MBytes", -1),
      pagesInput_(library_, "Memory", "Pages Input/sec", -1),
      pagesOutput_(library_, "Memory", "Pages Output/sec", -1),
      limits_(AgentLimits::read(name, platform.registry)),
      connectionCap_(connectionCapOf(limits_, platform.descriptorLimit)),
      listener_(std::make_shared<RequestListener>(
          platform.loop, *this, CRequestSocket::Limits{limits_.idleTimeout, limits_.firstByteTimeout, maxRequestSize},
          RequestListener::Caps{connectionCap_, limits_.maxPerAddress})),
      settingsWriter_(std::make_shared<SettingsWriter>(platform.loop, platform.registry, CServiceKey(name).path())),
      agentCheck_(AgentCheckSettings::read(name, platform.registry)),
      agentPolicy_(agentCheck_.maxSessions) {
    // With port 0 agentListener_ stays null, which is why its other uses test it first.
    if (agentCheck_.port != 0) {
        // The agent check is read by the peers that may read figures with get.
        const auto deadline = std::chrono::milliseconds(std::min(limits_.firstByteTimeout, limits_.idleTimeout));
        // The callable turns an accepted socket into a connection, or gives null when the peer may
        // not read or the socket cannot join the loop. The reply is composed here, when the
        // connection is made, so it shows the figures of that moment. It captures this, so the
        // listener must not call it once the collector is gone.
        agentListener_ = std::make_shared<RequestListener>(
            platform.loop,
            [this, deadline](RequestListener& listener, AcceptedSocket socket,
                             const asio::ip::address& peer) -> std::shared_ptr<PeerConnection> {
                if (!limits_.mayRead(peer)) {
                    trace("Agent check refused from %s", peer.to_string());
                    return nullptr;
                }
                // The exchange always waits for the peer's close: it goes through the loop from the start.
                std::error_code error;
                asio::ip::tcp::socket watched = std::move(socket).intoLoop(error);
                if (error) return nullptr;
                return std::make_shared<AgentCheckConnection>(listener, std::move(watched), peer, deadline,
                                                              agentCheckReply());
            },
            RequestListener::Caps{connectionCap_, limits_.maxPerAddress}, RequestListener::FirstSpeaker::Agent);
    }
    config_.readPort();
    lifetime_ = std::chrono::seconds(config_.getLifetime());
    const platform::SystemInfo system = platform.systemInfo();
    pageSize_ = system.pageSize;
    // Bytes to megabytes: 8589934592 >> 20 is 8192.
    figures_.physTotal = static_cast<int>(system.physicalBytes >> 20);
    // The first speed figure comes from the worker a few seconds after start; until then it is 0.
    calibration_->request();
    // Elsewhere the counter stays unopened: a tick skips it, addStats leaves the figure out and
    // the agent check gets no session count.
    if (platform.isTerminalServer()) totalSessions_.open("Terminal Services", "Total Sessions");
    // The socket layer needs no start-up here; the stat names are a constant table.
}

// Ends all asynchronous work that refers to the collector: what is still
// pending only finds its work stopped.
CDataServer::~CDataServer() {
    // The timer goes first, so that no tick reaches notifiers being closed; the socket goes last
    // because the notifiers share it.
    timerWnd_->destroyWindow();
    listener_->shutdown();
    if (agentListener_) agentListener_->shutdown();
    removeAllNotifiers();
    notifierSocket_->close();
}

// Neither listener's result is checked here: the timer is created even when a port cannot be
// opened, so the figures are still collected and passed to the notifiers.
void CDataServer::start() {
    startListening();
    startAgentCheck();
    timerWnd_->create(*this, tickInterval);
}

// The notifiers stay registered; without ticks they are given no more figures.
void CDataServer::stop() {
    timerWnd_->destroyWindow();
    stopListening();
    if (agentListener_) agentListener_->close();
}

void CDataServer::setListenAddress(const asio::ip::address& address) {
    listener_->setAddress(address);
    if (agentListener_) agentListener_->setAddress(address);
}

void CDataServer::startListening() {
    const int port = config_.getPort();
    const std::string portText = format("%d", port);
    const std::error_code createError = listener_->create(port);
    // Assigned even when there is no error, which clears the one left by an earlier start. A
    // listen error further down is kept only if this is empty, so listenError() gives the first
    // cause.
    listenError_ = createError;
    if (createError) {
        trace("Error Creating socket on port %d. %ld \n", port, static_cast<long>(createError.value()));
        reportEvent(Error, eventCreateFailed, portText);
    }
    // Listening on a socket that could not be created fails as well, and is reported as such.
    if (const std::error_code listenError = listener_->listen()) {
        if (!listenError_) listenError_ = listenError;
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

void CDataServer::startAgentCheck() {
    if (!agentListener_) return;
    const int port = agentCheck_.port;
    const std::error_code createError = agentListener_->create(port);
    if (createError) {
        traceAt(Error, "Cannot listen for agent checks on port %d: %s", port, createError.message());
        reportEvent(Error, eventCreateFailed, format("%d", port));
    }
    if (const std::error_code listenError = agentListener_->listen()) {
        // A create failure has been traced above, so only a new cause is traced here; the event is
        // reported either way.
        if (!createError) traceAt(Error, "Cannot listen for agent checks on port %d: %s", port, listenError.message());
        reportEvent(Error, eventListenFailed, format("%d", port));
        return;
    }
    trace("Agent check on port %d", port);
}

int CDataServer::agentCheckPort() const {
    return agentListener_ && agentListener_->isListening() ? agentListener_->port() : 0;
}

void CDataServer::stopListening() {
    listener_->close();
    const int windowSize = config_.getWindowSize();
    const int sampleRate = config_.getSampleRate();
    reportEvent(Information, eventStopped, format("%d, %d, %d \n", config_.getPort(), windowSize, sampleRate));
    trace("Stopped");
}

// The order matters: the stop event still names the old port because usePort comes after it, and
// startListening then takes the new one from config_. If the new port cannot be opened, the
// failure is reported and the old port is not opened again.
void CDataServer::changePort(int port) {
    stopListening();
    removeAllNotifiers();
    config_.usePort(port);
    startListening();
}

// How a tick reads one figure: the counter, whether it is read as a 64-bit
// value, the trace of its reading, the figure made of the reading and its trace.
struct CDataServer::CounterFigure {
    StatBit bit;
    // A function and not a reference, since the one static table serves every collector and the
    // counter belongs to the instance that ticks.
    PerfCounter& (*counter)(CDataServer&);
    bool large;
    const char* readingTrace;
    int (*figure)(const CDataServer&, std::int64_t reading);
    const char* figureTrace;
};

namespace {

int asIs(const CDataServer&, std::int64_t reading) { return static_cast<int>(reading); }

}  // namespace

// Commit memory comes first: the free commit memory is computed from the commit limit read just before.
const std::array<CDataServer::CounterFigure, 7> CDataServer::counterFigures{{
    {StatVmax, [](CDataServer& s) -> PerfCounter& { return s.commitLimit_; }, true, nullptr,
     [](const CDataServer&, std::int64_t bytes) { return static_cast<int>(bytes >> 20); }, "Memory total = %u"},
    {StatVmem, [](CDataServer& s) -> PerfCounter& { return s.committedInUse_; }, false, "Memory in use = %%%u",
     [](const CDataServer& s, std::int64_t percent) {
         // With a commit limit of 16000 MB and 35 percent in use, 16000 * 65 / 100 gives 10400 MB
         // free. Multiplying before dividing keeps the precision; the 32-bit product holds for
         // totals up to 42949672 MB.
         const auto total = static_cast<unsigned>(s.figures_.memTotal);
         return static_cast<int>(total * (100u - static_cast<unsigned>(percent)) / 100u);
     },
     "Memory free = %u"},
    {StatPmem, [](CDataServer& s) -> PerfCounter& { return s.availableMBytes_; }, false, nullptr, asIs,
     "Physical Mem available = %u"},
    {StatSin, [](CDataServer& s) -> PerfCounter& { return s.pagesInput_; }, false, "Pages in rate  = %u",
     kilobytesPerSecond, nullptr},
    {StatSout, [](CDataServer& s) -> PerfCounter& { return s.pagesOutput_; }, false, "Pages out rate  = %u",
     kilobytesPerSecond, nullptr},
    {StatCpu, [](CDataServer& s) -> PerfCounter& { return s.processorTime_; }, false, nullptr, asIs, "CPU in use = %u"},
    // Opened only on a terminal server.
    {StatRdp, [](CDataServer& s) -> PerfCounter& { return s.totalSessions_; }, false, nullptr, asIs,
     "Total rdp sessions = %u"},
}};

// With 4096-byte pages, 250 pages per second are 1024000 bytes, and >> 10 makes that 1000 KB. The
// product is 32 bits wide, so at this page size it holds for rates below 1048576 pages per second.
int CDataServer::kilobytesPerSecond(const CDataServer& server, std::int64_t pages) {
    return static_cast<int>((server.pageSize_ * static_cast<unsigned>(pages)) >> 10);
}

bool CDataServer::tick() {
    unsigned read = 0;
    // Every counter of the tick reads the same reading of each system source.
    library_.system().beginSnapshot();
    for (const CounterFigure& source : counterFigures) {
        PerfCounter& counter = source.counter(*this);
        // A counter that is not open leaves its bit clear in read, just as a failed reading does
        // below.
        if (!counter.isValid()) continue;
        std::optional<std::int64_t> reading;
        if (source.large) {
            reading = counter.value64();
        } else if (const auto value = counter.value()) {
            reading = *value;
        }
        if (!reading) continue;  // the figure keeps its last value
        if (source.readingTrace) trace(source.readingTrace, static_cast<unsigned>(*reading));
        const int figure = source.figure(*this, *reading);
        // The stat table names the member of figures_ that belongs to the bit. It is stored at
        // once because a later row may compute from it, as the free commit memory does from the
        // total.
        figures_.*statEntry(source.bit).figure = figure;
        if (source.figureTrace) trace(source.figureTrace, static_cast<unsigned>(figure));
        read |= source.bit;
    }
    library_.system().endSnapshot();

    // recheck keeps the lowest load it is given as its threshold, and after a 0 no load can be
    // lower, so no re-measure would follow. A figure that was not read in this tick must therefore
    // not reach it.
    if (read & StatCpu) calibration_->recheck(static_cast<unsigned>(figures_.cpuBusy));
    // The figures are completed before they are passed on. readBits tells the windows and the
    // notifiers which of them are new in this tick and which are left from an earlier one.
    figures_.readBits = read;
    figures_.bogo = calibration_->getMax();
    addToWindows(windows_, figures_);
    // onTick must not add or remove notifiers: changing the vector would invalidate this loop's
    // iterators.
    for (const auto& notifier : notifiers_) notifier->onTick(figures_);
    notifierSocket_->flush();
    return true;
}

// StatPmax and StatBogo have no row in the table, so they fall through to true; a new figure that
// needs a counter must get a row to be checked here.
bool CDataServer::isAvailable(StatBit bit) {
    for (const CounterFigure& source : counterFigures) {
        if (source.bit == bit) return source.counter(*this).isValid();
    }
    return true;
}

std::optional<int> CDataServer::reportedStat(StatBit bit) {
    if (!isAvailable(bit)) return std::nullopt;
    const StatEntry& entry = statEntry(bit);
    // A measurement may have ended since the last tick, and asking for the maximum is what
    // publishes it.
    if (bit == StatBogo) figures_.bogo = calibration_->getMax();
    const int value = entry.window ? (windows_.*entry.window).value() : figures_.*entry.figure;
    // Some figures are kept as the busy share and reported as the free one: 30 percent busy is
    // written as 70.
    return entry.reportedFree ? 100 - value : value;
}

// The items come in the order of the stat table, whatever the bits asked for. Figures without an
// open counter are left out, and when nothing remains no element is added at all.
void CDataServer::addStats(CXmlDocument& document, unsigned bits) {
    std::string text;
    for (const StatEntry& entry : statTable) {
        if (!(bits & entry.bit)) continue;
        const auto reported = reportedStat(entry.bit);
        if (!reported) continue;
        appendStatItem(text, entry.bit, *reported);
        if (entry.traced) trace("CDataServer::addStats %s", format("=%d", *reported));
    }
    if (!text.empty()) document.addElement("stats", text);
}

std::string CDataServer::agentCheckReply() {
    // A smoothed figure counts once its window has averaged: before that it reads 0 (or 100 free).
    const auto averaged = [this](StatBit bit) {
        // Pass only bits whose entry has a window, as the two below do: the member pointer is used
        // without a null test.
        const SampleWindow StatWindows::*window = statEntry(bit).window;
        return (windows_.*window).hasAverage() ? reportedStat(bit) : std::nullopt;
    };
    const AgentCheckFigures figures{.cpuFree = averaged(StatCpu),
                                    .physAvail = averaged(StatPmem),
                                    .physTotal = reportedStat(StatPmax).value_or(0),
                                    .sessions = reportedStat(StatRdp)};
    // Read from the registry for each reply, so a changed state counts from the next check on
    // without a restart.
    const auto requested = key_.readString("agentstate");
    return agentPolicy_.reply(figures, AgentCheckPolicy::parseState(requested.value_or("")));
}

// Nothing in force changes before the write has succeeded. The completion then applies the window
// size, the sample rate and the port in that order and calls done last, so done already finds the
// listener moved. On failure it calls done with the error and leaves the running settings alone.
void CDataServer::storeAdminSettings(int windowSize, std::chrono::milliseconds sampleRate, std::optional<int> newPort,
                                     std::function<void(platform::RegError)> done) {
    const int ms = static_cast<int>(sampleRate.count());
    std::vector<platform::NamedValue> values{ServiceConfig::numberValue("windowsize", windowSize),
                                             ServiceConfig::numberValue("samplerate", ms)};
    if (newPort) values.push_back(ServiceConfig::numberValue("port", *newPort));
    // The first event of the change shows the sample rate as it was before.
    const int sampleRateBefore = config_.getSampleRate();
    // The completion runs later, so it holds copies of the values; it also uses this, so the
    // collector must still exist then.
    settingsWriter_->write(std::move(values), [this, windowSize, sampleRate, newPort, sampleRateBefore,
                                               done = std::move(done)](platform::RegError rc) {
        if (rc != platform::ErrorSuccess) {
            traceAt(Error, "Failed to store the settings. Error: %ld", static_cast<long>(rc));
            reportEvent(Error, eventSettingsNotStored, format("%ld", static_cast<long>(rc)));
            return done(rc);
        }
        applyWindowSize(windowSize, sampleRateBefore);
        applySampleRate(sampleRate);
        if (newPort) changePort(*newPort);
        done(rc);
    });
}

// The change reaches the CPU and virtual memory windows; the other three keep the size they were
// built with. The old sample rate is passed along because the new one is applied, with an event of
// its own, only afterwards.
void CDataServer::applyWindowSize(int n, int sampleRateBefore) {
    windows_.cpuWindow.resize(n);
    windows_.vmemWindow.resize(n);
    config_.reportConfigChanged(n, sampleRateBefore);
}

std::chrono::milliseconds CDataServer::currentSampleRate() const {
    return std::chrono::milliseconds(static_cast<int>(windows_.cpuWindow.rate()));
}

void CDataServer::applySampleRate(std::chrono::milliseconds rate) {
    const int ms = static_cast<int>(rate.count());
    windows_.cpuWindow.setRate(ms);
    windows_.vmemWindow.setRate(ms);
    config_.reportConfigChanged(config_.getWindowSize(), ms);
}

// The pointer is borrowed from the list: do not keep it across killNotifier, removeAllNotifiers or
// changePort.
CDataNotifier* CDataServer::findNotifier(std::int16_t id) {
    for (const auto& notifier : notifiers_) {
        if (notifier->id() == id) return notifier.get();
    }
    return nullptr;
}

// Keeps ids unique, which findNotifier and killNotifier rely on when they stop at the first match.
// The notifier joins the list only once its socket is open, so a failed one is simply dropped and
// takes up no place.
bool CDataServer::createNotifier(const NotifierSettings& settings) {
    if (!isIdFree(settings.id) || isNotifierRegistryFull()) return false;
    auto notifier = std::make_shared<CDataNotifier>(resolver_, clock_, notifierSocket_, settings, lifetime_);
    if (!notifier->openSocket()) return false;
    notifiers_.push_back(std::move(notifier));
    return true;
}

bool CDataServer::killNotifier(std::int16_t id) {
    const auto found =
        std::find_if(notifiers_.begin(), notifiers_.end(), [id](const auto& notifier) { return notifier->id() == id; });
    if (found == notifiers_.end()) return false;
    (*found)->close();
    // Erasing gives up only the list's share of the notifier; another holder may keep the object
    // alive, which is why it is closed first.
    notifiers_.erase(found);
    return true;
}

void CDataServer::removeAllNotifiers() {
    for (const auto& notifier : notifiers_) notifier->close();
    notifiers_.clear();
}

// The order is that of creation, since new notifiers go to the end and erasing keeps the rest in
// place.
void CDataServer::describeNotifiers(CXmlDocument& reply) {
    for (const auto& notifier : notifiers_) notifier->describe(reply);
}

}  // namespace qv
