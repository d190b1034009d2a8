/*
 * Calls are answered from preset fields, and what the service module hands over is kept for the
 * test to inspect. startDispatcher runs the service's main function inside the call, so statuses
 * it sets before returning are already in reported when startDispatcher returns. The test plays
 * the manager by invoking controlHandler, which is empty until registerControlHandler has run.
 */
#pragma once
// A service manager that records what the service module asks of it and
// answers as a test tells it to.

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lbagent/platform/ServiceManager.h"

namespace qv::test {

class FakeServiceManager : public platform::ServiceManager {
public:
    int openManagerError = 0;
    int createError = 0;
    int openServiceError = 0;
    int deleteError = 0;
    int dispatcherError = 0;  // not 0: the program was not started by the manager
    int statusError = 0;
    bool acceptStop = false;
    std::deque<std::uint32_t> states;  // answers of queryState, in order
    std::string errorMessage = "Access is denied.";

    std::vector<platform::ServiceDefinition> created;
    std::vector<std::string> deleted;
    std::vector<platform::ServiceStatus> reported;
    std::function<void(std::uint32_t)> controlHandler;

    int openManager() override { return openManagerError; }
    int createService(const platform::ServiceDefinition& service) override {
        // Only creations that succeed are recorded; deleteService does the same for names.
        if (createError == 0) created.push_back(service);
        return createError;
    }
    int openService(const std::string&) override { return openServiceError; }
    bool stopService(const std::string&) override { return acceptStop; }
    std::optional<std::uint32_t> queryState(const std::string&) override {
        // Each query uses up one state: with 3 and 1 queued, the third query gets nullopt.
        if (states.empty()) return std::nullopt;
        const std::uint32_t state = states.front();
        states.pop_front();
        return state;
    }
    int deleteService(const std::string& name) override {
        if (deleteError == 0) deleted.push_back(name);
        return deleteError;
    }
    int startDispatcher(const std::function<void()>& serviceMain) override {
        // On an error serviceMain is not run at all.
        if (dispatcherError != 0) return dispatcherError;
        serviceMain();
        return 0;
    }
    int registerControlHandler(std::function<void(std::uint32_t)> handler) override {
        // A later registration replaces the earlier handler.
        controlHandler = std::move(handler);
        return 0;
    }
    int setStatus(const platform::ServiceStatus& status) override {
        // Recorded even when statusError makes the call fail, unlike creations and deletions.
        reported.push_back(status);
        return statusError;
    }
    std::string errorText(int) const override { return errorMessage; }
};

}  // namespace qv::test
