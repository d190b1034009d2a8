#pragma once
// The operating system's performance counters as the load-balancing agent uses
// them: an English name table, queries that each hold counters named by a
// counter path ("\Object(Instance)\Counter"), raw samples, and values or rates
// calculated from raw samples. Statuses are the Windows PDH statuses.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv::platform {

using PdhStatus = std::int32_t;

namespace pdh {
inline constexpr PdhStatus Success = 0;
inline constexpr PdhStatus CstatusValidData = 0;
inline constexpr PdhStatus CstatusNewData = 1;
inline constexpr PdhStatus NoData = static_cast<PdhStatus>(0x800007D5);
inline constexpr PdhStatus CalcNegativeDenominator = static_cast<PdhStatus>(0x800007D6);
inline constexpr PdhStatus CalcNegativeValue = static_cast<PdhStatus>(0x800007D8);
inline constexpr PdhStatus CstatusNoObject = static_cast<PdhStatus>(0xC0000BB8);
inline constexpr PdhStatus CstatusNoCounter = static_cast<PdhStatus>(0xC0000BB9);
inline constexpr PdhStatus CstatusInvalidData = static_cast<PdhStatus>(0xC0000BBA);
inline constexpr PdhStatus InvalidArgument = static_cast<PdhStatus>(0xC0000BBD);
inline constexpr PdhStatus InvalidHandle = static_cast<PdhStatus>(0xC0000BBC);
}  // namespace pdh

// One raw sample of a counter, laid out as PDH's raw counter record.
struct RawCounter {
    PdhStatus status = pdh::CstatusInvalidData;
    std::int64_t timeStamp = 0;  // in the system's units: milliseconds on Linux, 100 ns on Windows
    std::int64_t firstValue = 0;
    std::int64_t secondValue = 0;
    std::uint32_t multiCount = 0;
};

enum class CounterFormat : std::uint32_t { Long = 0x100, Large = 0x400 };

struct CounterValue {
    PdhStatus status = pdh::CstatusInvalidData;
    std::int32_t longValue = 0;
    std::int64_t largeValue = 0;
};

using QueryHandle = std::uint32_t;    // 0: none
using CounterHandle = std::uint32_t;  // 0: none

class PerformanceCounters {
public:
    virtual ~PerformanceCounters() = default;

    // The English name table: index and name texts alternating, in the order
    // the system lists them. False when it cannot be read.
    virtual bool readEnglishNames(std::vector<std::string>& indexAndName) = 0;
    // The name of the counter or object with that index in the machine's language.
    virtual PdhStatus lookupNameByIndex(std::uint32_t index, std::string& name) = 0;

    virtual PdhStatus openQuery(QueryHandle& query) = 0;
    virtual PdhStatus addCounter(QueryHandle query, const std::string& path, CounterHandle& counter) = 0;
    // Takes a new raw sample of every counter of the query.
    virtual PdhStatus collectQueryData(QueryHandle query) = 0;
    // The raw sample that the last collection took.
    virtual PdhStatus getRawCounterValue(CounterHandle counter, RawCounter& raw) = 0;
    // A value (no previous sample) or a rate between two raw samples.
    virtual PdhStatus calculateFromRawValue(CounterHandle counter, CounterFormat format, const RawCounter& fresh,
                                            const RawCounter* previous, CounterValue& value) = 0;
    virtual void removeCounter(CounterHandle counter) = 0;
    virtual void closeQuery(QueryHandle query) = 0;

    // Between these two, the collections of every query may share one reading
    // of each system source: the collector's tick reads all its counters
    // inside one such snapshot. Outside it every collection reads afresh.
    virtual void beginSnapshot() {}
    virtual void endSnapshot() {}
};

// The machine's own counters.
std::unique_ptr<PerformanceCounters> makeSystemPerformanceCounters();

}  // namespace qv::platform
