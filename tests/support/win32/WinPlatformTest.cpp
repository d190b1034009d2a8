// The Win32 side of the support seams, run under Wine in CI and on Windows:
// the real registry, the event log, the clock, file appends and the
// terminal-services check, each through what the system implements.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>

#include "support/platform/Clock.h"
#include "support/platform/EventLog.h"
#include "support/platform/FileAppend.h"
#include "support/platform/Registry.h"
#include "support/platform/win32/WinVersionInfo.h"
#include "support/terminal/TerminalServer.h"
#include "tests/support/TempDir.h"

namespace qv {
namespace {

using namespace platform;

// A key of the test's own under HKLM, deleted with its values afterwards.
class WinRegistryTest : public ::testing::Test {
protected:
    static constexpr const char16_t* path = u"SOFTWARE\\Quorvane\\Tests\\Registry";
    void TearDown() override { RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorvane\\Tests"); }
};

TEST_F(WinRegistryTest, ValuesKeepTheirTypesAndTheErrorsAreWindowsOwn) {
    Registry& registry = systemRegistry();
    const auto missing = registry.openKey(RootKey::LocalMachine, path, KeyAccess::Read);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), ErrorFileNotFound);

    auto created = registry.createKey(RootKey::LocalMachine, path);
    ASSERT_TRUE(created);
    auto& key = **created;
    EXPECT_EQ(key.setValue(u"port", RegSz, regSzBytes(std::string_view("4000"))), ErrorSuccess);
    EXPECT_EQ(key.setValue("TypesSupported", RegDword, regDwordBytes(7)), ErrorSuccess);

    auto reader = registry.openKey(RootKey::LocalMachine, path, KeyAccess::Read);
    ASSERT_TRUE(reader);
    const auto port = (*reader)->readValue(u"PORT");  // names are compared without regard to case
    ASSERT_TRUE(port);
    EXPECT_EQ(port->type, RegSz);
    EXPECT_EQ(regSzUtf8(port->data), "4000");
    EXPECT_EQ(port->data.size(), 10u);  // UTF-16 and its zero
    const auto types = (*reader)->readValue("TypesSupported");
    ASSERT_TRUE(types);
    EXPECT_EQ(types->type, RegDword);
    EXPECT_EQ(types->data, regDwordBytes(7));

    std::byte small[2];
    std::uint32_t size = sizeof small;
    ValueType type = RegNone;
    EXPECT_EQ((*reader)->queryValue(u"port", &type, small, &size), ErrorMoreData);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ((*reader)->queryValue(u"absent", nullptr, nullptr, &size), ErrorFileNotFound);
    EXPECT_EQ((*reader)->setValue(u"port", RegSz, regSzBytes(std::string_view("1"))), ErrorAccessDenied);
    EXPECT_EQ(key.deleteValue(u"port"), ErrorSuccess);
    EXPECT_FALSE(key.readValue(u"port"));
}

TEST(WinEventLog, RegistersASourceAndReports) {
    static constexpr MessageEntry entries[] = {{0x64, "text %1\r\n"}};
    const auto log = makeSystemEventLog(MessageTable(entries));
    const auto source = log->registerSource("qvalbServiceTest");
    ASSERT_NE(source, nullptr);
    const std::string_view strings[] = {"3579, 3, 30000 \n"};
    source->report(EventType::Information, 0x64, strings);
    source->report(EventType::Error, 0, {});
    GTEST_SKIP() << "Wine's ReportEventW records nothing: reading the events back needs a real Windows";
}

TEST(WinClock, TickCountAndLocalTime) {
    const Clock& clock = systemClock();
    // The tick count moves in steps (about 16 ms on Windows, and Wine updates
    // it from a timer), so it is held against a steady clock read inside it,
    // with two steps of slack.
    const std::uint32_t before = clock.tickCount();
    const auto steadyBefore = std::chrono::steady_clock::now();
    Sleep(60);
    const auto steadyElapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - steadyBefore);
    const std::uint32_t ticked = clock.tickCount() - before;
    EXPECT_GE(std::int64_t{ticked} + 32, steadyElapsed.count());
    EXPECT_LT(ticked, 10'000u);
    const TimeOfDay now = clock.localTime();
    EXPECT_TRUE(now.hour >= 0 && now.hour < 24 && now.minute >= 0 && now.minute < 60);
    EXPECT_GT(clock.epochSeconds(), 1'600'000'000);
}

TEST(WinFileAppend, AppendsInTextModeAndCreatesTheFile) {
    const test::TempDir dir;
    const std::string file = dir / "QVATDM.log";
    EXPECT_TRUE(appendToFile(file, "one\n"));
    EXPECT_TRUE(appendToFile(file, "two"));
    EXPECT_TRUE(appendToFile(file, "\n"));
    std::stringstream content;
    {
        std::ifstream in(file, std::ios::binary);
        content << in.rdbuf();
    }
    EXPECT_EQ(content.str(), "one\r\ntwo\r\n");
    EXPECT_FALSE(appendToFile(dir / "missing\\QVATDM.log", "x"));
}

TEST(WinTerminalServices, TheVersionCheckRunsOnTheSystemsFunctions) {
    const platform::win32::WinVersionInfo system;
    EXPECT_EQ(system.version() & 0x80000000u, 0u);  // the NT family
    EXPECT_GE(system.version() & 0xFFu, 5u);
    const auto terminal = system.hasSuite(0x0010);
    ASSERT_TRUE(terminal.has_value());  // VerifyVersionInfoA and VerSetConditionMask were found by name
    EXPECT_EQ(isTerminalServer(), *terminal);
    if (!*terminal)
        GTEST_SKIP() << "not a terminal server (Wine never reports the terminal suite): "
                        "the true answer needs a Windows terminal server";
}

}  // namespace
}  // namespace qv
