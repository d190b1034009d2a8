#include "lbagent/service/AgentService.h"

#include <asio/executor_work_guard.hpp>
#include <cstdint>
#include <new>

#include "lbagent/platform/ConsoleControl.h"
#include "lbagent/platform/DescriptorLimit.h"
#include "lbagent/platform/PerformanceCounters.h"
#include "lbagent/server/DataServer.h"
#include "lbagent/service/ServiceIdentity.h"
#include "support/format/Format.h"
#include "support/terminal/TerminalServer.h"
#include "support/trace/TraceLog.h"

namespace qv {

namespace {

std::unique_ptr<CAgentService> theService;

constexpr std::uint32_t eventNobodyAllowed = 0x70;

}  // namespace

CAgentService::CAgentService(CServiceModule& module, platform::EventLog& eventLog, platform::Registry& registry)
    : module_(module), registry_(registry), reporter_(service::serviceName, eventLog) {
    addTraceSink<char>(static_cast<DebugOutputSink<char>&>(*this));
    addEventSink<char>(reporter_);
    traceThreshold = Error;
    trace("ServiceCreate created service 0x%x \n", reinterpret_cast<std::uintptr_t>(this));
}

CAgentService::~CAgentService() {
    removeEventSink<char>(reporter_);
    removeTraceSink<char>(static_cast<DebugOutputSink<char>&>(*this));
}

void CAgentService::run(const std::vector<std::string>& /*arguments*/) {
    if (!module_.setStatus(platform::service::StartPending, 0, 3000)) return;
    if (!module_.setStatus(platform::service::Running, 0, 0)) return;

    asio::io_context loop(1);
    // Stop requests that came while the service started are taken as soon as the loop runs.
    const auto stopSignals = platform::watchStopSignals(loop);
    const auto counters = platform::makeSystemPerformanceCounters();
    // Every descriptor the system allows, before the first connection: a peer
    // must not be able to take the last ones.
    const std::size_t descriptorLimit = platform::raiseDescriptorLimit();
    const auto sessions = platform::makeSystemSessionList();
    const AgentPlatform platform{loop,
                                 registry_,
                                 *counters,
                                 platform::systemClock(),
                                 platform::readSystemInfo,
                                 [] { return isTerminalServer(); },
                                 descriptorLimit,
                                 platform::lookUpHost,
                                 platform::hostsFilePath(),
                                 sessions.get()};
    std::unique_ptr<CDataServer> server(new (std::nothrow) CDataServer(service::serviceName, platform));
    failure_.reset();
    if (server && server->limits().allow.isEmpty()) {
        // Told whatever the threshold: it is why every create of a fresh install is refused.
        reporter_.report(Information, eventNobodyAllowed, {});
    }
    if (server) server->start();
    if (server && !server->isListening()) {
        // Events 0x68 and 0x69 have told why; the run ends with a failure so that the manager restarts it.
        failure_ = format("%s cannot listen on port %d: %s\n", service::displayName, server->getPort(),
                          server->listenError().message());
        server->stop();
        return;
    }

    // Without a collector the loop still runs, empty, until the service is stopped.
    const auto work = asio::make_work_guard(loop);
    bool stopNow;
    {
        std::lock_guard lock(mutex_);
        loop_ = &loop;
        stopNow = stopRequested_;
    }
    if (!stopNow) loop.run();
    {
        std::lock_guard lock(mutex_);
        loop_ = nullptr;
        stopRequested_ = false;
    }
    if (server) {
        server->stop();
        server.reset();
    }
}

void CAgentService::stop() {
    std::lock_guard lock(mutex_);
    if (loop_)
        loop_->stop();
    else
        stopRequested_ = true;
}

CAgentService* ServiceCreate(CServiceModule& module, platform::EventLog& eventLog, platform::Registry& registry) {
    theService.reset(new (std::nothrow) CAgentService(module, eventLog, registry));
    return theService.get();
}

void ServiceDelete() { theService.reset(); }

}  // namespace qv
