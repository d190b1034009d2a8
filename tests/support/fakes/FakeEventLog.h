/*
 * Stands in for the system's event log in tests. registerSource returns a Source that refers back
 * to the log, appends its reports there and notes its deregistration when destroyed. The log must
 * therefore outlive its sources.
 */
#pragma once
// An event log that records registrations, reports and deregistrations, and
// can be told to refuse registration.

#include <memory>
#include <string>
#include <vector>

#include "support/platform/EventLog.h"

namespace qv::test {

class FakeEventLog : public platform::EventLog {
public:
    struct Report {
        std::string source;
        platform::EventType type;
        std::uint32_t id;
        std::vector<std::string> strings;
    };

    bool refuseRegistration = false;
    std::vector<std::string> registered;
    std::vector<std::string> deregistered;
    std::vector<Report> reports;

    std::unique_ptr<platform::EventSource> registerSource(std::string_view name) override {
        // A refusal returns null and leaves no trace in registered.
        if (refuseRegistration) return nullptr;
        registered.emplace_back(name);
        return std::make_unique<Source>(*this, std::string(name));
    }

private:
    class Source : public platform::EventSource {
    public:
        Source(FakeEventLog& log, std::string name) : log_(log), name_(std::move(name)) {}
        // The source's lifetime is the registration, so destroying it is what deregisters.
        ~Source() override { log_.deregistered.push_back(name_); }
        Source(const Source&) = delete;
        Source& operator=(const Source&) = delete;

        void report(platform::EventType type, std::uint32_t id, std::span<const std::string_view> strings) override {
            // The strings are copied, as the views passed in need not outlive the call.
            log_.reports.push_back({name_, type, id, {strings.begin(), strings.end()}});
        }

    private:
        FakeEventLog& log_;
        std::string name_;
    };
};

}  // namespace qv::test
