/*
 * A successful collection moves the front of samples into current_. getRawCounterValue then copies
 * current_ out whatever counter handle it is given, and calculateFromRawValue works only on the
 * raw values passed to it. A collection must therefore come before the read, which otherwise
 * yields a default RawCounter. Handles are plain numbers with no record behind them, so removals
 * and closes are only counted.
 */
#pragma once
// A performance-counter system that tests script: its name table, the local
// names it gives, the raw samples it returns and the failures it reports.

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "lbagent/platform/PerformanceCounters.h"

namespace qv::test {

class FakePerformanceCounters : public platform::PerformanceCounters {
public:
    bool namesReadable = true;
    std::vector<std::string> englishNames;            // index and name alternating
    std::map<std::uint32_t, std::string> localNames;  // index -> local name
    std::vector<std::string> addedPaths;
    platform::PdhStatus addStatus = platform::pdh::Success;
    std::deque<platform::RawCounter> samples;  // handed out by collections, in order
    platform::PdhStatus calculateStatus = platform::pdh::Success;
    std::vector<platform::RawCounter> calculatedAgainst;  // the previous samples of rate calculations
    int namesRead = 0;
    int collections = 0;
    int removed = 0;
    int closed = 0;

    // The table is copied out even when namesReadable is false, so callers must go by the result,
    // not by a filled vector.
    bool readEnglishNames(std::vector<std::string>& out) override {
        ++namesRead;
        out = englishNames;
        return namesReadable;
    }
    platform::PdhStatus lookupNameByIndex(std::uint32_t index, std::string& name) override {
        const auto found = localNames.find(index);
        if (found == localNames.end()) return platform::pdh::InvalidArgument;
        name = found->second;
        return platform::pdh::Success;
    }
    platform::PdhStatus openQuery(platform::QueryHandle& query) override {
        // Queries and counters share one count: the first query gets 1 and a counter added next
        // gets 2.
        query = ++handles_;
        return platform::pdh::Success;
    }
    platform::PdhStatus addCounter(platform::QueryHandle, const std::string& path,
                                   platform::CounterHandle& counter) override {
        // Recorded before the status check, so paths whose add fails are listed too.
        addedPaths.push_back(path);
        if (addStatus != platform::pdh::Success) return addStatus;
        counter = ++handles_;
        return platform::pdh::Success;
    }
    platform::PdhStatus collectQueryData(platform::QueryHandle) override {
        ++collections;
        // current_ stays as it was, so a raw read after NoData still returns the last sample.
        if (samples.empty()) return platform::pdh::NoData;
        current_ = samples.front();
        samples.pop_front();
        return platform::pdh::Success;
    }
    platform::PdhStatus getRawCounterValue(platform::CounterHandle, platform::RawCounter& raw) override {
        raw = current_;
        return platform::pdh::Success;
    }
    // The value is the fresh first value, or its difference to the previous one.
    platform::PdhStatus calculateFromRawValue(platform::CounterHandle, platform::CounterFormat,
                                              const platform::RawCounter& fresh, const platform::RawCounter* previous,
                                              platform::CounterValue& value) override {
        // Calculations that go on to fail are recorded as well; those without a previous sample
        // leave no entry.
        if (previous) calculatedAgainst.push_back(*previous);
        if (calculateStatus != platform::pdh::Success) return calculateStatus;
        // Fresh 250 against previous 100 gives 150, with no division by elapsed time; without a
        // previous sample it gives 250.
        const std::int64_t v = previous ? fresh.firstValue - previous->firstValue : fresh.firstValue;
        value.largeValue = v;
        // Keeps the low 32 bits only: 4294967301 becomes 5 here, while largeValue holds it whole.
        value.longValue = static_cast<std::int32_t>(v);
        return platform::pdh::Success;
    }
    void removeCounter(platform::CounterHandle) override { ++removed; }
    void closeQuery(platform::QueryHandle) override { ++closed; }

    static platform::RawCounter sample(std::int64_t first, platform::PdhStatus status = 0) {
        platform::RawCounter raw;
        raw.status = status;
        raw.firstValue = first;
        return raw;
    }

private:
    std::uint32_t handles_ = 0;
    platform::RawCounter current_;
};

}  // namespace qv::test
