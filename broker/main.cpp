// qvalb-broker: the session directory of an xrdp farm behind HAProxy.
//   qvalb-broker [OPTIONS]                   run until SIGINT or SIGTERM
//   qvalb-broker status [--users] [OPTIONS]  ask HAProxy and the agents once, print the farm

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "broker/config/BrokerSettings.h"
#include "broker/service/Broker.h"
#include "broker/service/StatusReport.h"
#include "support/trace/DebugOutputSink.h"
#include "support/trace/TraceLog.h"

namespace {

constexpr const char* usage =
    "usage: qvalb-broker [OPTIONS]                   keep HAProxy's user map current\n"
    "       qvalb-broker status [--users] [OPTIONS]  print the farm at a glance\n"
    "options: --haproxy PATH (/run/haproxy/admin.sock)  --backend NAME (xrdp_farm)\n"
    "         --map PATH (/var/lib/qvalb-broker/users.map)  --agent-port N (3579)\n"
    "         --interval SECONDS (2)  --deadline MS (1000)  --grace SECONDS (300)  --verbose\n";

// Serves until a signal comes. The broker arms a timer after each round, so the loop does not run
// out of work, and loop.run() returns when the signal handler calls loop.stop(). The signal set
// and the broker both use the loop and are declared after it, so that they are destroyed before
// it.
int run(const qv::broker::BrokerSettings& settings) {
    asio::io_context loop(1);
    asio::signal_set stop(loop, SIGINT, SIGTERM);
    stop.async_wait([&](const std::error_code&, int) { loop.stop(); });
    qv::broker::Broker broker(loop, settings, qv::broker::Broker::Mode::Serve);
    qv::trace("qvalb-broker: backend %s of %s, map %s", settings.backend, settings.haproxySocket, settings.mapPath);
    broker.start();
    loop.run();
    return 0;
}

// Makes one observing round. Broker arms no timer in this mode, so loop.run() returns by itself
// once the round's work is done, and the results are read after that. A pending signal wait, as in
// run, would keep the loop from ending.
int status(const qv::broker::BrokerSettings& settings, bool withUsers) {
    asio::io_context loop(1);
    qv::broker::Broker broker(loop, settings, qv::broker::Broker::Mode::Observe);
    broker.start();
    loop.run();
    const std::string text = qv::broker::statusText(
        {broker.directory(), broker.agentErrors(), broker.haproxyError(), settings.haproxySocket, settings.backend},
        withUsers);
    std::fputs(text.c_str(), stdout);
    // The exit status reflects HAProxy alone; an agent that failed shows up in the printed table.
    return broker.haproxyError() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> options(argv + 1, argv + argc);
    bool isStatus = false;
    bool withUsers = false;
    if (!options.empty() && (options.front() == "--help" || options.front() == "-h")) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (!options.empty() && options.front() == "status") {
        isStatus = true;
        options.erase(options.begin());
        // Recognised here only directly after "status"; in any other place it is left among the
        // options for parse.
        if (!options.empty() && options.front() == "--users") {
            withUsers = true;
            options.erase(options.begin());
        }
    }
    const auto settings = qv::broker::BrokerSettings::parse(options);
    if (!settings) {
        std::fprintf(stderr, "qvalb-broker: %s\n%s", settings.error().c_str(), usage);
        // Bad options give 2, which keeps them apart from the 1 that status returns when HAProxy
        // fails.
        return 2;
    }
    qv::DebugOutputSink<char> stderrSink;
    qv::addTraceSink<char>(stderrSink);
    // Set before run or status is called, so that the messages of the first round already follow
    // --verbose.
    qv::traceThreshold = settings->verbose ? qv::Information : qv::Warning;
    const int result = isStatus ? status(*settings, withUsers) : run(*settings);
    // The sink is a local of main and is taken out before it is destroyed.
    qv::removeTraceSink<char>(stderrSink);
    return result;
}
