#pragma once
// The load-balancing agent's central object: it reads the performance
// counters every tick, turns them into the nine load figures, smooths five of
// them, keeps the registry of data notifiers and hands every notifier the
// figures of each tick; requests read its figures through addStats. It also
// owns the request port's listener and starts and stops it with its timer,
// and, when configured, the agent-check port that load balancers such as
// HAProxy read a weight from.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lbagent/agentcheck/AgentCheckPolicy.h"
#include "lbagent/config/AgentCheckSettings.h"
#include "lbagent/config/AgentLimits.h"
#include "lbagent/config/ServiceConfig.h"
#include "lbagent/config/SettingsWriter.h"
#include "lbagent/counters/MultiSample.h"
#include "lbagent/counters/PerfCounter.h"
#include "lbagent/listener/RequestListener.h"
#include "lbagent/notifier/DataNotifier.h"
#include "lbagent/notifier/NotifierSettings.h"
#include "lbagent/resolver/HostResolver.h"
#include "lbagent/server/AgentPlatform.h"
#include "lbagent/server/Calibration.h"
#include "lbagent/sessions/UserSession.h"
#include "lbagent/stats/StatTable.h"
#include "lbagent/timer/TimerWnd.h"
#include "lbagent/xml/XmlDocument.h"

namespace qv {

class CDataServer : public CTimerTarget {
public:
    static constexpr std::uint32_t tickInterval = SampleWindow::tickMs;
    // Bytes of a request beyond this are not read.
    static constexpr std::size_t maxRequestSize = 64 * 1024;
    // Descriptors kept free of connections: the listener's accept, the
    // registry's writes, the notifiers' sockets and the event log need them.
    static constexpr std::size_t reservedDescriptors = 64;

    CDataServer(const std::string& name, const AgentPlatform& platform);
    ~CDataServer() override;
    CDataServer(const CDataServer&) = delete;
    CDataServer& operator=(const CDataServer&) = delete;

    // Starts the listener and the timer; stop() ends both. The host calls
    // each once, then runs the loop between them.
    void start();
    void stop();
    // A failure to listen is reported to the event log; the agent goes on without it.
    void startListening();
    void stopListening();
    // Moves the listener to port (stored already) and destroys every
    // notifier; connections already accepted are answered as usual.
    void changePort(int port);
    // Whether the listener could listen on port now: 1 to 65535 and free.
    bool isPortAvailable(int port) { return port >= 1 && port <= 65535 && listener_->isPortAvailable(port); }

    // The local address of both ports; every address of both families unless set.
    void setListenAddress(const asio::ip::address& address);
    // The port the listener is bound to (the one the system picked for port
    // 0), 0 while it is not listening.
    int listeningPort() const { return listener_->isListening() ? listener_->port() : 0; }
    bool isListening() const { return listener_->isListening(); }
    // Why the last startListening failed; no error when it did not.
    std::error_code listenError() const { return listenError_; }
    bool isTicking() const { return timerWnd_->exists(); }
    std::size_t openConnections() const { return listener_->connectionCount(); }
    const AgentLimits& limits() const { return limits_; }
    // The most request connections open at once: the configured cap, kept
    // below the descriptor limit less the reserve.
    std::size_t connectionCap() const { return connectionCap_; }
    // The lifetime every notifier is given, read once at construction.
    std::chrono::seconds lifetime() const { return lifetime_; }
    // The port in force (the configured one, which may be 0).
    int getPort() const { return config_.getPort(); }

    // One collection pass; always true, so the timer runs until stopped.
    bool tick() override;

    // Adds a "stats" element with the figures that bits ask for (-1: all).
    void addStats(CXmlDocument& document, unsigned bits);
    // One figure as addStats writes it; none when its counter is not open.
    std::optional<int> reportedStat(StatBit bit);

    // The agent-check port's settings and the line it answers now: the weight
    // from the figures a get reports, those of windows that have published
    // their first average, and the state "agentstate" asks for now.
    const AgentCheckSettings& agentCheckSettings() const { return agentCheck_; }
    std::string agentCheckReply();
    // Listens on the agent-check port when one is configured (start() calls
    // it); a failure is reported as for the request port and the agent goes on.
    void startAgentCheck();
    // The port the agent check is bound to, 0 while it is not listening.
    int agentCheckPort() const;
    std::size_t openAgentChecks() const { return agentListener_ ? agentListener_->connectionCount() : 0; }

    std::chrono::milliseconds currentSampleRate() const;
    int currentWindowSize() const { return windows_.cpuWindow.windowSize(); }
    // An admin's settings: stores the window size, the sample rate and, when
    // given, the new port in one update off the loop; once stored, applies
    // them (event 0x66 for each of the first two, then the port move) and
    // hands done the result. A failed write changes nothing and is traced
    // and reported (event 0x6E).
    void storeAdminSettings(int windowSize, std::chrono::milliseconds sampleRate, std::optional<int> newPort,
                            std::function<void(platform::RegError)> done);

    CDataNotifier* findNotifier(std::int16_t id);
    bool isIdFree(std::int16_t id) { return findNotifier(id) == nullptr; }
    // Registers a notifier with these settings and the collector's lifetime; false
    // when the id is taken, the registry is full or the socket cannot be opened.
    bool createNotifier(const NotifierSettings& settings);
    bool killNotifier(std::int16_t id);
    void removeAllNotifiers();
    void describeNotifiers(CXmlDocument& reply);
    std::size_t notifierCount() const { return notifiers_.size(); }
    // Whether "maxnotifiers" notifiers are registered already.
    bool isNotifierRegistryFull() const { return notifiers_.size() >= limits_.maxNotifiers; }

    // The server's sessions for the sessions request; nothing when they cannot be read.
    std::optional<std::vector<UserSession>> listSessions() { return sessions_ ? sessions_->list() : std::nullopt; }

    // Whether the speed figure is being measured.
    bool isCalibrating() const { return calibration_->isMeasuring(); }

    // The latest raw figures and the bits of the figures the last tick read.
    const TickFigures& figures() const { return figures_; }

private:
    struct CounterFigure;
    // The figures read from counters, in the order a tick reads them.
    static const std::array<CounterFigure, 7> counterFigures;

    void applyWindowSize(int n, int sampleRateBefore);
    void applySampleRate(std::chrono::milliseconds rate);

    // Whether the figure is there to report: it needs no counter, or its counter is open.
    bool isAvailable(StatBit bit);
    // Paging in KB per second from pages per second.
    static int kilobytesPerSecond(const CDataServer& server, std::int64_t pages);

    ServiceConfig config_;
    CServiceKey key_;
    const platform::Clock& clock_;
    platform::SessionList* sessions_;
    HostResolver resolver_;  // before the notifiers, which look their hosts up through it
    std::vector<std::shared_ptr<CDataNotifier>> notifiers_;
    std::shared_ptr<NotifierSocket> notifierSocket_;
    std::unique_ptr<Calibration> calibration_;
    StatWindows windows_;
    std::chrono::seconds lifetime_{0};
    std::shared_ptr<CTimerWnd> timerWnd_;
    PerformanceLibrary library_;
    PerfCounter committedInUse_;
    PerfCounter commitLimit_;
    MultiSample processorTime_;
    PerfCounter totalSessions_;
    PerfCounter availableMBytes_;
    MultiSample pagesInput_;
    MultiSample pagesOutput_;
    TickFigures figures_;
    std::uint32_t pageSize_ = 0;
    AgentLimits limits_;
    std::error_code listenError_;
    std::size_t connectionCap_;
    std::shared_ptr<RequestListener> listener_;
    std::shared_ptr<SettingsWriter> settingsWriter_;
    AgentCheckSettings agentCheck_;
    AgentCheckPolicy agentPolicy_;
    std::shared_ptr<RequestListener> agentListener_;  // none while the port is not configured
};

}  // namespace qv
