#include "lbagent/platform/linux/ProcPerformanceCounters.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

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

// The files the counters read, in the order of ProcPerformanceCounters::files_.
constexpr std::string_view fileNames[] = {"proc/meminfo", "proc/vmstat", "proc/stat"};

// The keys of the fields the counters read, in the order of ProcPerformanceCounters::Field.
constexpr std::string_view fieldKeys[] = {"MemAvailable", "CommitLimit", "Committed_AS", "pgmajfault", "pswpout"};

// Reads the whole file from its start into buffer (grown as needed, never
// shrunk); the number of bytes, or nothing with errno set. A read that leaves
// room in the buffer has reached the end: procfs gives a file's text up to the
// buffer's end or its own, and so does a regular file.
std::optional<std::size_t> readFromStart(int fd, std::string& buffer) {
    std::size_t size = 0;
    for (;;) {
        if (buffer.size() - size < 1024) buffer.resize(std::max<std::size_t>(buffer.size() * 2, 4096));
        const std::size_t room = buffer.size() - size;
        const ssize_t n = ::pread(fd, buffer.data() + size, room, static_cast<off_t>(size));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        size += static_cast<std::size_t>(n);
        if (static_cast<std::size_t>(n) < room) return size;
    }
}

bool onProcfs(int fd) {
    struct statfs fs {};
    return ::fstatfs(fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// Where key begins a line of text, from the line at from on; npos when it begins none.
std::size_t lineStarting(std::string_view text, std::string_view key, std::size_t from) {
    if (from == 0 && text.starts_with(key)) return 0;
    // A line end followed by the key: one search over the whole text.
    char needle[64];
    if (key.size() + 1 > sizeof needle) return std::string_view::npos;
    needle[0] = '\n';
    std::copy(key.begin(), key.end(), needle + 1);
    const std::size_t start = from == 0 ? 0 : from - 1;
    const void* found = ::memmem(text.data() + start, text.size() - start, needle, key.size() + 1);
    return found ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) + 1 : std::string_view::npos;
}

// Where the value begins on the line of text at begin when that line is
// "key value" or "key: value"; npos when it is not.
std::size_t valueOfKeyLine(std::string_view text, std::string_view key, std::size_t begin) {
    if (begin > text.size() || (begin > 0 && text[begin - 1] != '\n')) return std::string_view::npos;
    if (text.substr(begin, key.size()) != key) return std::string_view::npos;
    std::size_t at = begin + key.size();
    if (at < text.size() && text[at] == ':') ++at;
    if (at >= text.size() || (text[at] != ' ' && text[at] != '\t')) return std::string_view::npos;
    return at;
}

// The number after "key" at the start of a line of a "key value" or "key: value kB" file.
// line is where that line began in the file's last text: the kernel writes
// its lines in the same order and mostly in the same place, so the line is
// looked for there first, and then in the whole text.
std::optional<std::int64_t> field(std::string_view text, std::string_view key, std::size_t& line) {
    std::size_t at = valueOfKeyLine(text, key, line);
    for (std::size_t begin = 0; at == std::string_view::npos; begin = line + 1) {
        line = lineStarting(text, key, begin);
        if (line == std::string_view::npos) return std::nullopt;
        at = valueOfKeyLine(text, key, line);
    }
    const std::string_view rest = text.substr(at, text.find('\n', at) - at);
    // As a stream reads a number: white space, an optional sign, digits.
    std::size_t digits = 0;
    while (digits < rest.size() && std::isspace(static_cast<unsigned char>(rest[digits]))) ++digits;
    if (digits + 1 < rest.size() && rest[digits] == '+' && rest[digits + 1] != '-') ++digits;
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(rest.data() + digits, rest.data() + rest.size(), number);
    if (error != std::errc()) return std::nullopt;
    return number;
}

bool holdsData(const RawCounter& raw) {
    return raw.status == pdh::CstatusValidData || raw.status == pdh::CstatusNewData;
}

}  // namespace

ProcPerformanceCounters::ProcPerformanceCounters(std::filesystem::path root, const Clock& clock)
    : root_(std::move(root)), clock_(clock), sessions_(root_, clock_) {}

ProcPerformanceCounters::ProcPerformanceCounters(std::filesystem::path root, const Clock& clock,
                                                 std::shared_ptr<XrdpSessions> xrdp)
    : root_(std::move(root)), clock_(clock), sessions_(root_, clock_, std::move(xrdp)) {}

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

void ProcPerformanceCounters::beginSnapshot() { inSnapshot_ = true; }

void ProcPerformanceCounters::endSnapshot() {
    inSnapshot_ = false;
    for (File& file : files_) file.current = false;
}

std::optional<std::string_view> ProcPerformanceCounters::text(FileId id) {
    File& file = files_[static_cast<std::size_t>(id)];
    if (!file.current) {
        file.length = read(id);
        file.current = inSnapshot_;
    }
    if (!file.length) return std::nullopt;
    return std::string_view(file.buffer.data(), *file.length);
}

std::optional<std::size_t> ProcPerformanceCounters::read(FileId id) {
    File& file = files_[static_cast<std::size_t>(id)];
    if (file.kept) {
        if (auto length = readFromStart(file.kept.get(), file.buffer)) return length;
        file.kept.reset();
    }
    UniqueFd opened(::open((root_ / fileNames[static_cast<std::size_t>(id)]).c_str(), O_RDONLY | O_CLOEXEC));
    if (!opened) return std::nullopt;
    const auto length = readFromStart(opened.get(), file.buffer);
    // The kernel makes a /proc file's text afresh at every read from its start:
    // its descriptor stays open for the next reading. Any other file may be
    // replaced in between, and is opened anew each time.
    if (length && onProcfs(opened.get())) file.kept = std::move(opened);
    return length;
}

std::optional<std::int64_t> ProcPerformanceCounters::number(std::string_view text, Field which) {
    static_assert(std::size(fieldKeys) == std::tuple_size_v<decltype(fieldLines_)>);
    const auto index = static_cast<std::size_t>(which);
    return field(text, fieldKeys[index], fieldLines_[index]);
}

bool ProcPerformanceCounters::sample(Source source, RawCounter& raw) {
    switch (source) {
        case Source::CommittedInUse:
        case Source::CommitLimit:
        case Source::AvailableMBytes: {
            const auto meminfo = text(FileId::Meminfo);
            if (!meminfo) return false;
            const auto value =
                number(*meminfo, source == Source::AvailableMBytes ? Field::MemAvailable : Field::CommitLimit);
            if (!value) return false;
            raw.firstValue = *value;  // kB
            if (source == Source::CommittedInUse) {
                const auto committed = number(*meminfo, Field::CommittedAs);
                if (!committed) return false;
                raw.firstValue = *committed;
                raw.secondValue = *value;
            }
            return true;
        }
        case Source::PagesInput:
        case Source::PagesOutput: {
            const auto vmstat = text(FileId::Vmstat);
            if (!vmstat) return false;
            const auto value =
                number(*vmstat, source == Source::PagesInput ? Field::MajorFaults : Field::PagesSwappedOut);
            if (!value) return false;
            raw.firstValue = *value;
            return true;
        }
        case Source::ProcessorTime: {
            const auto stat = text(FileId::Stat);
            if (!stat || !stat->starts_with("cpu ")) return false;
            const std::string_view line = stat->substr(4, stat->find('\n') - 4);
            // user nice system idle iowait irq softirq steal (guest time is inside user)
            std::int64_t times[8] = {};
            int read = 0;
            for (const char* at = line.data(); read < 8;) {
                while (at < line.data() + line.size() && (*at == ' ' || *at == '\t')) ++at;
                const auto [next, error] = std::from_chars(at, line.data() + line.size(), times[read]);
                if (error != std::errc()) break;
                at = next;
                ++read;
            }
            if (read < 4) return false;
            std::int64_t total = 0;
            for (int i = 0; i < read; ++i) total += times[i];
            const std::int64_t idle = times[3] + times[4];
            raw.firstValue = total - idle;
            raw.secondValue = total;
            return true;
        }
        case Source::Sessions: {
            const auto count = sessions_.read();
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
    return std::make_unique<ProcPerformanceCounters>("/", systemClock(), systemXrdpSessions());
}

}  // namespace qv::platform
