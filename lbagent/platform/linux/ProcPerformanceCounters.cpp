#include "lbagent/platform/linux/ProcPerformanceCounters.h"

#include <fcntl.h>
#include <utmp.h>

#include <array>
#include <cctype>
#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>

#include "support/platform/linux/FdIo.h"
#include "support/platform/linux/UniqueFd.h"

namespace qv::platform {

namespace {

struct NamedCounter {
    std::string_view path;
    ProcPerformanceCounters::Source source;
};

constexpr NamedCounter knownCounters[] = {
    {"\\Memory\\% Committed Bytes In Use", ProcPerformanceCounters::Source::CommittedInUse},
    {"\\Memory\\Commit Limit", ProcPerformanceCounters::Source::CommitLimit},
    {"\\Memory\\Available MBytes", ProcPerformanceCounters::Source::AvailableMBytes},
    {"\\Memory\\Pages Input/sec", ProcPerformanceCounters::Source::PagesInput},
    {"\\Memory\\Pages Output/sec", ProcPerformanceCounters::Source::PagesOutput},
    {"\\Processor(_Total)\\% Processor Time", ProcPerformanceCounters::Source::ProcessorTime},
    {"\\Terminal Services\\Total Sessions", ProcPerformanceCounters::Source::Sessions},
};

// Our English name table: the objects and counters this machine offers.
constexpr std::array<std::pair<std::uint32_t, std::string_view>, 10> englishNames = {{
    {4, "Memory"},
    {6, "% Processor Time"},
    {30, "Commit Limit"},
    {48, "Pages Output/sec"},
    {238, "Processor"},
    {822, "Pages Input/sec"},
    {1380, "Available MBytes"},
    {1406, "% Committed Bytes In Use"},
    {2176, "Terminal Services"},
    {2180, "Total Sessions"},
}};

std::optional<std::string> readFile(const std::filesystem::path& path) {
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string text;
    if (!file || !readAll(file.get(), text)) return std::nullopt;
    return text;
}

// The number after "key" at the start of a line of a "key value" or "key: value kB" file.
std::optional<std::int64_t> field(std::string_view text, std::string_view key) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!line.starts_with(key)) continue;
        std::size_t at = key.size();
        if (at < line.size() && line[at] == ':') ++at;
        if (at >= line.size() || (line[at] != ' ' && line[at] != '\t')) continue;
        // As a stream reads a number: white space, an optional sign, digits.
        while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at]))) ++at;
        if (at + 1 < line.size() && line[at] == '+' && line[at + 1] != '-') ++at;
        std::int64_t number = 0;
        const auto [rest, error] = std::from_chars(line.data() + at, line.data() + line.size(), number);
        if (error != std::errc()) return std::nullopt;
        return number;
    }
    return std::nullopt;
}

std::optional<std::int64_t> countSessions(const std::filesystem::path& root) {
    std::error_code error;
    const auto logind = root / "run/systemd/sessions";
    if (std::filesystem::is_directory(logind, error)) {
        std::int64_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(logind, error)) {
            if (entry.is_regular_file(error) && entry.path().extension() != ".ref") ++count;
        }
        return error ? std::nullopt : std::optional<std::int64_t>(count);
    }
    std::ifstream utmp(root / "run/utmp", std::ios::binary);
    if (!utmp) return std::nullopt;
    std::int64_t count = 0;
    struct utmp entry {};
    while (utmp.read(reinterpret_cast<char*>(&entry), sizeof entry)) {
        if (entry.ut_type == USER_PROCESS) ++count;
    }
    return count;
}

bool holdsData(const RawCounter& raw) {
    return raw.status == pdh::CstatusValidData || raw.status == pdh::CstatusNewData;
}

}  // namespace

ProcPerformanceCounters::ProcPerformanceCounters(std::filesystem::path root, const Clock& clock)
    : root_(std::move(root)), clock_(clock) {}

bool ProcPerformanceCounters::readEnglishNames(std::vector<std::string>& indexAndName) {
    indexAndName.clear();
    for (const auto& [index, name] : englishNames) {
        indexAndName.push_back(std::to_string(index));
        indexAndName.emplace_back(name);
    }
    return true;
}

PdhStatus ProcPerformanceCounters::lookupNameByIndex(std::uint32_t index, std::string& name) {
    for (const auto& [known, english] : englishNames) {
        if (known == index) {
            name = english;
            return pdh::Success;
        }
    }
    return pdh::InvalidArgument;
}

PdhStatus ProcPerformanceCounters::openQuery(QueryHandle& query) {
    query = nextHandle_++;
    queries_[query] = true;
    return pdh::Success;
}

PdhStatus ProcPerformanceCounters::addCounter(QueryHandle query, const std::string& path, CounterHandle& counter) {
    if (!queries_.contains(query)) return pdh::InvalidHandle;
    for (const NamedCounter& known : knownCounters) {
        if (known.path == path) {
            counter = nextHandle_++;
            counters_[counter] = Counter{query, known.source, RawCounter{}};
            return pdh::Success;
        }
    }
    const bool knownObject = path.starts_with("\\Memory\\") || path.starts_with("\\Processor(_Total)\\") ||
                             path.starts_with("\\Terminal Services\\");
    return knownObject ? pdh::CstatusNoCounter : pdh::CstatusNoObject;
}

PdhStatus ProcPerformanceCounters::collectQueryData(QueryHandle query) {
    if (!queries_.contains(query)) return pdh::InvalidHandle;
    bool any = false;
    for (auto& [handle, counter] : counters_) {
        if (counter.query != query) continue;
        any = true;
        RawCounter raw;
        raw.timeStamp = clock_.tickCount();
        raw.status = sample(counter.source, raw) ? pdh::CstatusValidData : pdh::CstatusInvalidData;
        counter.raw = raw;
    }
    return any ? pdh::Success : pdh::NoData;
}

PdhStatus ProcPerformanceCounters::getRawCounterValue(CounterHandle counter, RawCounter& raw) {
    const auto found = counters_.find(counter);
    if (found == counters_.end()) return pdh::InvalidHandle;
    raw = found->second.raw;
    return pdh::Success;
}

void ProcPerformanceCounters::beginSnapshot() {
    inSnapshot_ = true;
    snapshot_.clear();
    snapshot_.reserve(3);
}

void ProcPerformanceCounters::endSnapshot() {
    inSnapshot_ = false;
    snapshot_.clear();
}

const std::optional<std::string>& ProcPerformanceCounters::text(std::string_view file) {
    if (!inSnapshot_) return unshared_ = readFile(root_ / file);
    for (const Reading& reading : snapshot_) {
        if (reading.file == file) return reading.text;
    }
    snapshot_.push_back({file, readFile(root_ / file)});
    return snapshot_.back().text;
}

bool ProcPerformanceCounters::sample(Source source, RawCounter& raw) {
    switch (source) {
        case Source::CommittedInUse:
        case Source::CommitLimit:
        case Source::AvailableMBytes: {
            const auto& meminfo = text("proc/meminfo");
            if (!meminfo) return false;
            const auto key = source == Source::AvailableMBytes ? "MemAvailable" : "CommitLimit";
            const auto value = field(*meminfo, key);
            if (!value) return false;
            raw.firstValue = *value;  // kB
            if (source == Source::CommittedInUse) {
                const auto committed = field(*meminfo, "Committed_AS");
                if (!committed) return false;
                raw.firstValue = *committed;
                raw.secondValue = *value;
            }
            return true;
        }
        case Source::PagesInput:
        case Source::PagesOutput: {
            const auto& vmstat = text("proc/vmstat");
            if (!vmstat) return false;
            const auto value = field(*vmstat, source == Source::PagesInput ? "pgmajfault" : "pswpout");
            if (!value) return false;
            raw.firstValue = *value;
            return true;
        }
        case Source::ProcessorTime: {
            const auto& stat = text("proc/stat");
            if (!stat || !stat->starts_with("cpu ")) return false;
            std::istringstream line(stat->substr(4, stat->find('\n') - 4));
            // user nice system idle iowait irq softirq steal (guest time is inside user)
            std::int64_t times[8] = {};
            int read = 0;
            while (read < 8 && line >> times[read]) ++read;
            if (read < 4) return false;
            std::int64_t total = 0;
            for (int i = 0; i < read; ++i) total += times[i];
            const std::int64_t idle = times[3] + times[4];
            raw.firstValue = total - idle;
            raw.secondValue = total;
            return true;
        }
        case Source::Sessions: {
            const auto count = countSessions(root_);
            if (!count) return false;
            raw.firstValue = *count;
            return true;
        }
    }
    return false;
}

// Both formats carry the same figure: the long one cut to 32 bits.
PdhStatus ProcPerformanceCounters::calculateFromRawValue(CounterHandle counter, CounterFormat /*format*/,
                                                         const RawCounter& fresh, const RawCounter* previous,
                                                         CounterValue& value) {
    const auto found = counters_.find(counter);
    if (found == counters_.end()) return pdh::InvalidHandle;
    if (!holdsData(fresh)) return pdh::CstatusInvalidData;
    std::int64_t result = 0;
    switch (found->second.source) {
        case Source::CommittedInUse:
            if (fresh.secondValue <= 0) return pdh::CalcNegativeDenominator;
            result = fresh.firstValue * 100 / fresh.secondValue;
            break;
        case Source::CommitLimit: result = fresh.firstValue * 1024; break;
        case Source::AvailableMBytes: result = fresh.firstValue / 1024; break;
        case Source::Sessions: result = fresh.firstValue; break;
        case Source::PagesInput:
        case Source::PagesOutput: {
            if (!previous || !holdsData(*previous)) return pdh::CstatusInvalidData;
            const auto elapsed = static_cast<std::uint32_t>(fresh.timeStamp - previous->timeStamp);  // wraps
            if (elapsed == 0) return pdh::CalcNegativeDenominator;
            const std::int64_t delta = fresh.firstValue - previous->firstValue;
            if (delta < 0) return pdh::CalcNegativeValue;
            result = delta * 1000 / elapsed;
            break;
        }
        case Source::ProcessorTime: {
            if (!previous || !holdsData(*previous)) return pdh::CstatusInvalidData;
            const std::int64_t total = fresh.secondValue - previous->secondValue;
            const std::int64_t busy = fresh.firstValue - previous->firstValue;
            if (total <= 0) return pdh::CalcNegativeDenominator;
            if (busy < 0) return pdh::CalcNegativeValue;
            result = busy * 100 / total;
            break;
        }
    }
    value.status = pdh::CstatusValidData;
    value.largeValue = result;
    value.longValue = static_cast<std::int32_t>(result);
    return pdh::Success;
}

void ProcPerformanceCounters::removeCounter(CounterHandle counter) { counters_.erase(counter); }

void ProcPerformanceCounters::closeQuery(QueryHandle query) {
    queries_.erase(query);
    std::erase_if(counters_, [query](const auto& entry) { return entry.second.query == query; });
}

std::unique_ptr<PerformanceCounters> makeSystemPerformanceCounters() {
    return std::make_unique<ProcPerformanceCounters>();
}

}  // namespace qv::platform
