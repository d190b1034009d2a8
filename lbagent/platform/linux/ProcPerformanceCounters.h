#pragma once
// The performance counters of a Linux machine, read from /proc and the login
// session list under a root directory (the machine's own root, or a fixture
// tree in tests):
//   \Memory\% Committed Bytes In Use   Committed_AS / CommitLimit x 100 (meminfo)
//   \Memory\Commit Limit               CommitLimit in bytes
//   \Memory\Available MBytes           MemAvailable / 1024
//   \Memory\Pages Input/sec            rate of pgmajfault (vmstat)
//   \Memory\Pages Output/sec           rate of pswpout (vmstat)
//   \Processor(_Total)\% Processor Time  busy share of the cpu line of stat
//   \Terminal Services\Total Sessions  sessions that take a slot: xrdp's, else
//                                      logind's, else utmp's (SessionCount)

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lbagent/platform/PerformanceCounters.h"
#include "lbagent/platform/linux/SessionCount.h"
#include "support/platform/Clock.h"
#include "support/platform/linux/UniqueFd.h"

namespace qv::platform {

class ProcPerformanceCounters final : public PerformanceCounters {
public:
    explicit ProcPerformanceCounters(std::filesystem::path root = "/", const Clock& clock = systemClock());
    // xrdp: the reader of xrdp's sessions under root, shared with the sessions request.
    ProcPerformanceCounters(std::filesystem::path root, const Clock& clock, std::shared_ptr<XrdpSessions> xrdp);

    bool readEnglishNames(std::vector<std::string>& indexAndName) override;
    PdhStatus lookupNameByIndex(std::uint32_t index, std::string& name) override;
    PdhStatus openQuery(QueryHandle& query) override;
    PdhStatus addCounter(QueryHandle query, const std::string& path, CounterHandle& counter) override;
    PdhStatus collectQueryData(QueryHandle query) override;
    PdhStatus getRawCounterValue(CounterHandle counter, RawCounter& raw) override;
    PdhStatus calculateFromRawValue(CounterHandle counter, CounterFormat format, const RawCounter& fresh,
                                    const RawCounter* previous, CounterValue& value) override;
    void removeCounter(CounterHandle counter) override;
    void closeQuery(QueryHandle query) override;
    void beginSnapshot() override;
    void endSnapshot() override;

    enum class Source {
        CommittedInUse,
        CommitLimit,
        AvailableMBytes,
        PagesInput,
        PagesOutput,
        ProcessorTime,
        Sessions
    };

private:
    struct Counter {
        QueryHandle query;
        Source source;
        RawCounter raw;
    };

    enum class FileId { Meminfo, Vmstat, Stat };
    // One file the counters read, and its last reading.
    struct File {
        UniqueFd kept;  // open while the file is on procfs
        std::string buffer;
        std::optional<std::size_t> length;  // of the text in buffer; none when the reading failed
        bool current = false;               // read in this snapshot
    };

    // The "key value" lines the counters read: meminfo's, then vmstat's.
    enum class Field { MemAvailable, CommitLimit, CommittedAs, MajorFaults, PagesSwappedOut };

    bool sample(Source source, RawCounter& raw);
    // The number of a field of text, the file's reading.
    std::optional<std::int64_t> number(std::string_view text, Field which);
    // The text of a file under the root, read once per snapshot (valid until the next reading).
    std::optional<std::string_view> text(FileId id);
    std::optional<std::size_t> read(FileId id);

    bool inSnapshot_ = false;
    std::array<File, 3> files_;
    // Where each field's line began in its file's last reading.
    std::array<std::size_t, 5> fieldLines_{};

    std::filesystem::path root_;
    const Clock& clock_;
    SessionCount sessions_;
    std::map<QueryHandle, bool> queries_;
    std::map<CounterHandle, Counter> counters_;
    std::uint32_t nextHandle_ = 1;
};

}  // namespace qv::platform
