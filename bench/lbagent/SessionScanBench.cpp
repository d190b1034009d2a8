// The cost of counting xrdp's sessions: a scan of the machine's own /proc,
// and on a /proc of 1,000 and 10,000 processes (a daemon, 50 sessions, the
// rest user processes) built on disk, a first count (the whole table) and a
// count while the daemon found stays. The agent counts at most once a second.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "lbagent/platform/linux/XrdpSessions.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

void addProcess(const fs::path& proc, int pid, int parent, const char* name, int uid, const std::string& children) {
    const fs::path dir = proc / std::to_string(pid);
    fs::create_directories(dir / "task" / std::to_string(pid));
    std::ofstream(dir / "comm") << name << '\n';
    std::ofstream(dir / "status") << "Name:\t" << name << "\nPid:\t" << pid << "\nPPid:\t" << parent << "\nUid:\t"
                                  << uid << '\t' << uid << '\t' << uid << '\t' << uid << '\n';
    std::ofstream(dir / "task" / std::to_string(pid) / "children") << children;
}

void BM_ScanThisMachine(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(qv::platform::XrdpSessions("/proc", "/run/xrdp", qv::platform::systemClock()).count());
}
BENCHMARK(BM_ScanThisMachine)->Unit(benchmark::kMicrosecond);

void BM_ScanProcesses(benchmark::State& state) {
    const qv::test::TempDir dir;
    const fs::path proc = dir.path() / "proc";
    const fs::path xrdpFolder = dir.path() / "run" / "xrdp";  // there: a new count scans the table
    fs::create_directories(xrdpFolder);
    const int processes = static_cast<int>(state.range(0));
    std::string sessionPids;
    for (int pid = 100; pid < 150; ++pid) {
        addProcess(proc, pid, 10, "xrdp-sesman", 0, "1000 ");
        sessionPids += std::to_string(pid) + ' ';
    }
    addProcess(proc, 10, 1, "xrdp-sesman", 0, sessionPids);
    for (int pid = 1000; pid < 1000 + processes - 51; ++pid) addProcess(proc, pid, 100, "bash", 1000, "");
    const bool scanEveryTime = state.range(1) != 0;
    qv::platform::Clock& clock = qv::platform::systemClock();
    qv::platform::XrdpSessions kept(proc, xrdpFolder, clock);
    for (auto _ : state) {
        qv::platform::XrdpSessions fresh(proc, xrdpFolder, clock);
        auto& sessions = scanEveryTime ? fresh : kept;
        if (sessions.count() != 50) state.SkipWithError("the scan did not find the 50 sessions");
    }
}
// Second argument 1: a first count, which scans the whole table; 0: a count
// while the daemon found stays.
BENCHMARK(BM_ScanProcesses)->Args({1000, 1})->Args({10000, 1})->Args({10000, 0})->Unit(benchmark::kMicrosecond);

}  // namespace
