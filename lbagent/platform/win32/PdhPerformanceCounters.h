#pragma once
// The performance counters of Windows: PDH (pdh.dll) for queries, counters
// and calculations, and the English name table of the performance-data root
// ("Counter 009" of HKEY_PERFORMANCE_DATA). The seam's handles are numbers of
// this object standing for PDH's own.

#include <windows.h>

#include <pdh.h>

#include <map>

#include "lbagent/platform/PerformanceCounters.h"

namespace qv::platform::win32 {

class PdhPerformanceCounters final : public PerformanceCounters {
public:
    PdhPerformanceCounters() = default;
    ~PdhPerformanceCounters() override;
    PdhPerformanceCounters(const PdhPerformanceCounters&) = delete;
    PdhPerformanceCounters& operator=(const PdhPerformanceCounters&) = delete;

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

private:
    struct Counter {
        QueryHandle query;
        PDH_HCOUNTER handle;
    };

    std::map<QueryHandle, PDH_HQUERY> queries_;
    std::map<CounterHandle, Counter> counters_;
    std::uint32_t nextHandle_ = 1;
};

}  // namespace qv::platform::win32
