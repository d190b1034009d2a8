// The Win32 side of the load-balancing agent's seams: PDH counters and the
// English name table, the machine facts, the program path, and the message
// table that the build puts into qvalbservice.exe.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "lbagent/platform/PerformanceCounters.h"
#include "lbagent/platform/ProgramPath.h"
#include "lbagent/platform/SystemInfo.h"
#include "lbagent/platform/win32/ScmServiceManager.h"
#include "resources/lbagent/LbAgentMessages.h"
#include "support/platform/win32/WideText.h"

namespace qv {
namespace {

using namespace platform;

// Takes two raw samples of one counter and has the percentage computed from the pair. The query
// owns the sampling: collectQueryData must succeed before getRawCounterValue has something to
// read, and closing the query ends its use.
TEST(WinPerformanceCounters, ProcessorTimeIsARateBetweenTwoSamples) {
    const auto counters = makeSystemPerformanceCounters();
    std::string name;
    ASSERT_EQ(counters->lookupNameByIndex(6, name), pdh::Success);
    EXPECT_FALSE(name.empty());

    QueryHandle query = 0;
    ASSERT_EQ(counters->openQuery(query), pdh::Success);
    CounterHandle counter = 0;
    ASSERT_EQ(counters->addCounter(query, "\\Processor(_Total)\\% Processor Time", counter), pdh::Success);
    RawCounter first;
    RawCounter second;
    ASSERT_EQ(counters->collectQueryData(query), pdh::Success);
    ASSERT_EQ(counters->getRawCounterValue(counter, first), pdh::Success);
    // A rate is the change between two samples divided by the time between them, so the samples
    // have to lie apart; collected back to back they could show no elapsed time.
    Sleep(200);
    ASSERT_EQ(counters->collectQueryData(query), pdh::Success);
    ASSERT_EQ(counters->getRawCounterValue(counter, second), pdh::Success);
    EXPECT_GE(second.timeStamp, first.timeStamp);
    CounterValue value;
    // The newer sample goes first and the older one by pointer. Swapped, the differences would be
    // negative.
    ASSERT_EQ(counters->calculateFromRawValue(counter, CounterFormat::Long, second, &first, value), pdh::Success);
    EXPECT_GE(value.longValue, 0);
    EXPECT_LE(value.longValue, 100);
    counters->closeQuery(query);
    // A closed handle has to be refused with a status, not followed.
    EXPECT_EQ(counters->collectQueryData(query), pdh::InvalidHandle);
}

// Both the counter and the name table are probed before the skip is decided, so one of them
// missing is enough to skip the test.
TEST(WinPerformanceCounters, MemoryCountersAndTheNameTable) {
    const auto counters = makeSystemPerformanceCounters();
    QueryHandle query = 0;
    ASSERT_EQ(counters->openQuery(query), pdh::Success);
    CounterHandle counter = 0;
    const PdhStatus added = counters->addCounter(query, "\\Memory\\Available MBytes", counter);
    std::vector<std::string> names;
    const bool table = counters->readEnglishNames(names);
    if (added != pdh::Success || !table)
        GTEST_SKIP() << "Wine's PDH has no Memory counters and no English name table "
                        "(HKEY_PERFORMANCE_DATA \"Counter 009\"): these need a real Windows";
    ASSERT_EQ(counters->collectQueryData(query), pdh::Success);
    CounterValue value;
    RawCounter raw;
    ASSERT_EQ(counters->getRawCounterValue(counter, raw), pdh::Success);
    // Free memory is a level, not a rate: one sample gives the value, so there is no earlier
    // sample to pass.
    ASSERT_EQ(counters->calculateFromRawValue(counter, CounterFormat::Long, raw, nullptr, value), pdh::Success);
    EXPECT_GT(value.longValue, 0);
    ASSERT_GE(names.size(), 2u);
    // The table is a flat list in which an index is followed by its name, so it has at least two
    // entries and starts with an index as text.
    EXPECT_EQ(names[0], "1");
}

TEST(WinAgentPlatform, MachineFactsAndProgramPath) {
    const SystemInfo info = readSystemInfo();
    EXPECT_GT(info.pageSize, 0u);
    EXPECT_GE(info.processors, 1);
    EXPECT_GT(info.physicalBytes, 0u);
    const auto path = programPath();
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->ends_with("lbagent_tests.exe")) << *path;
    // The quotes keep a path with a blank in one piece. Unquoted, Windows would first try
    // C:\Program as the program and take the rest as arguments.
    EXPECT_EQ(win32::ScmServiceManager::commandLine("C:\\Program Files\\q.exe"), L"\"C:\\Program Files\\q.exe\"");
}

// Every text of the table, from the message-table resource of the program file.
TEST(WinMessageTable, TheProgramFileCarriesTheTableWithItsIds) {
    // Loaded as data: the resources can be read, but no code of the program runs.
    const HMODULE program = LoadLibraryExW(win32::wide(std::string(QV_AGENT)).c_str(), nullptr,
                                           LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(program, nullptr) << GetLastError();
    for (const MessageEntry& entry : lbAgentMessages().entries()) {
        SCOPED_TRACE(entry.id);
        wchar_t* text = nullptr;
        // With inserts ignored, placeholders such as %1 stay in the text, so it can be compared
        // with the entry as the table holds it. The system allocates the buffer, which is why a
        // pointer to the pointer is passed and LocalFree follows.
        const DWORD length = FormatMessageW(
            FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS, program,
            entry.id, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<wchar_t*>(&text), 0, nullptr);
        ASSERT_GT(length, 0u) << GetLastError();
        EXPECT_EQ(win32::utf8(std::wstring_view(text, length)), entry.text);
        LocalFree(text);
    }
    // With insertion strings, as the event viewer fills them in.
    const wchar_t* strings[] = {L"42", L"127.0.0.1", L"3491"};
    wchar_t* text = nullptr;
    // The argument-array flag makes the last parameter an array of string pointers instead of a
    // va_list, hence the casts. Language 0 lets the system choose among the languages present.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_ARGUMENT_ARRAY, program, 0x6B, 0,
        reinterpret_cast<wchar_t*>(&text), 0, reinterpret_cast<va_list*>(const_cast<wchar_t**>(strings)));
    ASSERT_GT(length, 0u);
    EXPECT_EQ(win32::utf8(std::wstring_view(text, length)), "Had 42 send errors to host 127.0.0.1 port 3491\r\n");
    LocalFree(text);
    FreeLibrary(program);
}

}  // namespace
}  // namespace qv
