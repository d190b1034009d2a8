#pragma once
// The service object: it owns a run of the agent. The run reports the service
// as running, builds the statistics collector, starts it, runs the agent's
// event loop until stopped, then stops and destroys the collector.

#include <asio/io_context.hpp>
#include <memory>
#include <mutex>

#include "lbagent/service/AgentServiceInterface.h"
#include "lbagent/service/ServiceModule.h"
#include "support/eventlog/EventLogReporter.h"
#include "support/trace/DebugOutputSink.h"
#include "support/trace/FileSink.h"

namespace qv {

class CAgentService : public IAgentService, public DebugOutputSink<char>, public FileSink<char> {
public:
    CAgentService(CServiceModule& module, platform::EventLog& eventLog, platform::Registry& registry);
    ~CAgentService() override;

    void run(const std::vector<std::string>& arguments) override;
    // Ends the run's loop; a stop that comes before the loop runs ends the run as soon as it starts.
    void stop() override;
    std::optional<std::string> failure() const override { return failure_; }

private:
    CServiceModule& module_;
    platform::Registry& registry_;
    EventLogReporter<char> reporter_;
    std::mutex mutex_;
    asio::io_context* loop_ = nullptr;
    bool stopRequested_ = false;
    std::optional<std::string> failure_;
};

// The one service object of the process.
CAgentService* ServiceCreate(CServiceModule& module, platform::EventLog& eventLog, platform::Registry& registry);
void ServiceDelete();

}  // namespace qv
