#pragma once
// The machine a CDataServer runs on in tests: a registry hive in a temporary
// directory, /proc fixture trees, clocks set by hand and an Asio loop.

#include <asio/io_context.hpp>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lbagent/platform/linux/ProcPerformanceCounters.h"
#include "lbagent/server/AgentPlatform.h"
#include "support/platform/linux/FileRegistry.h"
#include "tests/support/TempDir.h"
#include "tests/support/fakes/FakeClock.h"

namespace qv::test {

class AgentFixture {
public:
    static constexpr const char* serviceKey = "System\\CurrentControlSet\\Services\\qvalbService";

    AgentFixture() {
        showProc("idle");
        clock.seconds = 1'700'000'000;
        clock.step = 1000;  // every calibration of the speed figure takes one second
    }

    // Replaces the machine's /proc with one of the fixture trees.
    void showProc(const char* fixture) {
        const auto root = dir.path() / "root";
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        std::filesystem::copy(std::filesystem::path(QV_FIXTURES_DIR) / "proc" / fixture, root,
                              std::filesystem::copy_options::recursive);
    }

    void setString(const std::string& name, const std::string& text) {
        set(name, platform::RegSz, platform::regSzBytes(std::string_view(text)));
    }
    void setDword(const std::string& name, std::uint32_t value) {
        set(name, platform::RegDword, platform::regDwordBytes(value));
    }

    // The stored text of a string value, or "<missing>".
    std::string stored(const std::string& name) {
        const auto key = registry.openKey(platform::RootKey::LocalMachine, serviceKey, platform::KeyAccess::Read);
        if (!key) return "<missing>";
        const auto value = (*key)->readValue(name);
        if (!value) return "<missing>";
        return value->type == platform::RegSz ? platform::regSzUtf8(value->data) : "<not a string>";
    }

    TempDir dir;
    asio::io_context loop;
    FakeClock clock;          // the agent's clock: speed figure, notifiers
    FakeClock countersClock;  // time stamps of the counter samples
    platform::FileRegistry registry{dir / "registry"};
    platform::ProcPerformanceCounters counters{dir.path() / "root", countersClock};
    platform::SystemInfo system{4096, 1, 256ull << 20};
    bool terminalServer = true;
    AgentPlatform platform{
        loop, registry, counters, clock, [this] { return system; }, [this] { return terminalServer; }};

private:
    void set(const std::string& name, platform::ValueType type, const std::vector<std::byte>& data) {
        const auto key = registry.createKey(platform::RootKey::LocalMachine, serviceKey);
        ASSERT_TRUE(key.hasValue()) << key.error();
        (*key)->setValue(name, type, data);
    }
};

}  // namespace qv::test
