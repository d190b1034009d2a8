#include "lbagent/platform/linux/ProcPerformanceCounters.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>

#include "lbagent/counters/MultiSample.h"
#include "lbagent/counters/PerfCounter.h"
#include "tests/support/fakes/FakeClock.h"
#include "tests/support/fakes/RecordingSinks.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

const fs::path fixtures = fs::path(QV_FIXTURES_DIR) / "proc";

// A machine root whose /proc is swapped between two fixture trees.
class ProcRoot {
public:
    ProcRoot() : path_(fs::temp_directory_path() / ("qvproc-" + std::to_string(::getpid()))) { show("idle"); }
    ~ProcRoot() { fs::remove_all(path_); }
    void show(const char* fixture) {
        fs::remove_all(path_);
        fs::create_directories(path_);
        fs::copy(fixtures / fixture, path_, fs::copy_options::recursive);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

class ProcCounters : public ::testing::Test {
protected:
    ProcRoot root;
    test::FakeClock clock;
    platform::ProcPerformanceCounters system{root.path(), clock};
    PerformanceLibrary library{system};
    test::TraceCapture<char> capture{Error};
};

TEST_F(ProcCounters, InstantaneousFigures) {
    PerfCounter committed(library, "Memory", "% Committed Bytes In Use", -1);
    PerfCounter limit(library, "Memory", "Commit Limit", -1);
    PerfCounter available(library, "Memory", "Available MBytes", -1);
    PerfCounter sessions(library);
    ASSERT_TRUE(sessions.open("Terminal Services", "Total Sessions"));
    fs::create_directories(root.path() / "run/systemd/system");  // booted by systemd: logind's sessions count
    EXPECT_EQ(committed.value(), 25);
    EXPECT_EQ(limit.value64(), 4000000LL * 1024);
    EXPECT_EQ(available.value(), 6000);
    EXPECT_EQ(sessions.value(), 2);  // logind's session files; its .ref pipes do not count

    root.show("busy");     // no systemd here: utmp's user records of live processes count
    clock.tick += 60'000;  // looked at once a minute
    EXPECT_EQ(committed.value(), 75);
    EXPECT_EQ(sessions.value(), 3);
    EXPECT_TRUE(capture.sink.lines.empty());
}

// Inside a snapshot every counter reads the file as the first of them read
// it; outside one, each reading is fresh.
TEST_F(ProcCounters, ASnapshotReadsEachFileOnce) {
    PerfCounter committed(library, "Memory", "% Committed Bytes In Use", -1);
    PerfCounter available(library, "Memory", "Available MBytes", -1);
    system.beginSnapshot();
    EXPECT_EQ(committed.value(), 25);
    root.show("busy");
    EXPECT_EQ(available.value(), 6000);
    system.endSnapshot();
    EXPECT_EQ(available.value(), 1000);
    system.beginSnapshot();
    EXPECT_EQ(committed.value(), 75);
    system.endSnapshot();
}

// The machine's own /proc: its files stay open between readings, and every
// reading is fresh all the same (the processor's time goes on).
TEST(ProcCountersOfThisMachine, EveryReadingIsFresh) {
    test::FakeClock clock;
    platform::ProcPerformanceCounters system("/", clock);
    platform::QueryHandle query{};
    platform::CounterHandle cpu{};
    ASSERT_EQ(system.openQuery(query), platform::pdh::Success);
    ASSERT_EQ(system.addCounter(query, "\\Processor(_Total)\\% Processor Time", cpu), platform::pdh::Success);
    std::vector<std::int64_t> totals;
    for (int reading = 0; reading < 3; ++reading) {
        if (reading > 0) ::usleep(30'000);  // a few clock ticks of each processor
        system.beginSnapshot();
        ASSERT_EQ(system.collectQueryData(query), platform::pdh::Success);
        system.endSnapshot();
        platform::RawCounter raw;
        ASSERT_EQ(system.getRawCounterValue(cpu, raw), platform::pdh::Success);
        ASSERT_EQ(raw.status, platform::pdh::CstatusValidData);
        totals.push_back(raw.secondValue);
    }
    EXPECT_LT(totals[0], totals[1]);
    EXPECT_LT(totals[1], totals[2]);
}

TEST_F(ProcCounters, RatesBetweenTwoSamples) {
    clock.tick = 0xFFFFFF00u;  // the tick count wraps between the samples
    MultiSample cpu(library, "Processor", "% Processor Time", "_Total");
    MultiSample pagesIn(library, "Memory", "Pages Input/sec", -1);
    MultiSample pagesOut(library, "Memory", "Pages Output/sec", -1);
    root.show("busy");
    clock.tick += 3000;
    EXPECT_EQ(cpu.value(), 84);       // 1100 busy of 1300 jiffies
    EXPECT_EQ(pagesIn.value(), 100);  // 300 major faults in 3 s
    EXPECT_EQ(pagesOut.value(), 0);

    // No time passed: no rate, and the earlier sample stays.
    EXPECT_EQ(pagesIn.value(), std::nullopt);
}

// A field is looked for first where its line was in the last reading; a
// text whose lines moved, or that has a look-alike there, still gives the field.
TEST_F(ProcCounters, FieldsAreFoundWhereverTheirLinesMove) {
    PerfCounter available(library, "Memory", "Available MBytes", -1);
    const std::string moved = "MemTotal: 8000000 kB\nMemFree: 1 kB\nMemAvailable: 1024000 kB\n";
    const std::size_t lastPlace = moved.find("MemAvailable");
    struct Case {
        std::string meminfo;
        std::optional<int> megabytes;
    };
    const Case cases[] = {
        {"MemTotal: 8000000 kB\nMemAvailable: 2048000 kB\n", 2000},
        {moved, 1000},
        // The key where the line was, but inside another line.
        {"Junk" + std::string(lastPlace - 4, ' ') + "MemAvailable: 7 kB\nMemAvailable: 3072000 kB\n", 3000},
        // A longer key where the line was.
        {moved.substr(0, lastPlace) + "MemAvailableSoon: 9 kB\nMemAvailable: 4096000 kB\n", 4000},
        {"MemTotal: 8000000 kB\n", std::nullopt},
        {moved, 1000},
    };
    for (const Case& c : cases) {
        std::ofstream(root.path() / "proc/meminfo") << c.meminfo;
        EXPECT_EQ(available.value(), c.megabytes) << c.meminfo;
    }
}

TEST_F(ProcCounters, MissingFilesAndUnknownCountersFail) {
    PerfCounter unknown(library, "Memory", "Cache Faults/sec", -1);
    EXPECT_FALSE(unknown.isValid());
    PerfCounter available(library, "Memory", "Available MBytes", -1);
    fs::remove(root.path() / "proc/meminfo");
    EXPECT_EQ(available.value(), std::nullopt);
    ASSERT_FALSE(capture.events.events.empty());
    EXPECT_EQ(capture.events.events[0].id, 0x6Cu);
}

}  // namespace
}  // namespace qv
