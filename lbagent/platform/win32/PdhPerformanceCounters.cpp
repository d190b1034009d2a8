/*
 * Runs PDH queries for callers that hold plain numbers: openQuery and addCounter draw them from
 * one shared sequence, and the maps turn them back into PDH handles, so an unknown or closed
 * number never reaches PDH. A reading goes from openQuery through addCounter and collectQueryData
 * to getRawCounterValue; calculateFromRawValue then makes a value of one or two raw samples.
 * Nothing here locks the maps, so calls on one object must not overlap.
 */
#include "lbagent/platform/win32/PdhPerformanceCounters.h"

#include "support/platform/win32/WideText.h"

namespace qv::platform::win32 {

namespace {

// A raw sample as PDH has it; the time stamp is its FILETIME, kept whole.
PDH_RAW_COUNTER toPdh(const RawCounter& raw) {
    PDH_RAW_COUNTER out{};
    out.CStatus = static_cast<DWORD>(raw.status);
    // Split as unsigned: 0x01DA000080000000 gives the low half 0x80000000 and the high half
    // 0x01DA0000.
    const auto stamp = static_cast<std::uint64_t>(raw.timeStamp);
    out.TimeStamp.dwLowDateTime = static_cast<DWORD>(stamp & 0xFFFFFFFFu);
    out.TimeStamp.dwHighDateTime = static_cast<DWORD>(stamp >> 32);
    out.FirstValue = raw.firstValue;
    out.SecondValue = raw.secondValue;
    out.MultiCount = raw.multiCount;
    return out;
}

RawCounter fromPdh(const PDH_RAW_COUNTER& raw) {
    RawCounter out;
    out.status = static_cast<PdhStatus>(raw.CStatus);
    // The high half is widened before the shift; shifting a 32-bit value by 32 would be undefined.
    out.timeStamp = static_cast<std::int64_t>((static_cast<std::uint64_t>(raw.TimeStamp.dwHighDateTime) << 32) |
                                              raw.TimeStamp.dwLowDateTime);
    out.firstValue = raw.FirstValue;
    out.secondValue = raw.SecondValue;
    out.multiCount = raw.MultiCount;
    return out;
}

}  // namespace

PdhPerformanceCounters::~PdhPerformanceCounters() {
    // Counters go first: closing a query frees its counters, and their handles would be dead by
    // then.
    for (const auto& [handle, counter] : counters_) PdhRemoveCounter(counter.handle);
    for (const auto& [handle, query] : queries_) PdhCloseQuery(query);
}

bool PdhPerformanceCounters::readEnglishNames(std::vector<std::string>& indexAndName) {
    // The performance-data root tells no size in advance: the buffer grows until the value fits.
    std::vector<wchar_t> buffer(16384);
    LSTATUS rc;
    DWORD type = 0;
    DWORD size = 0;
    for (;;) {
        // Set anew on each round, in bytes: the call overwrites it, and after ERROR_MORE_DATA its
        // value means nothing for this root.
        size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
        rc = RegQueryValueExW(HKEY_PERFORMANCE_DATA, L"Counter 009", nullptr, &type,
                              reinterpret_cast<BYTE*>(buffer.data()), &size);
        // Twelve doublings take 16384 characters to the cap of 67108864; a value still too large
        // then ends as a failure.
        if (rc != ERROR_MORE_DATA || buffer.size() >= (64u << 20)) break;
        buffer.resize(buffer.size() * 2);
    }
    // The query opened the root implicitly; it is closed before rc is looked at, so that a failed
    // read releases it too.
    RegCloseKey(HKEY_PERFORMANCE_DATA);
    if (rc != ERROR_SUCCESS) return false;
    const std::size_t units = size / sizeof(wchar_t);
    indexAndName.clear();
    // The value is a run of terminated strings: "2", "System" and an empty one append two entries,
    // then stop. The bound on units ends the walk even if the closing empty string is missing.
    for (std::size_t start = 0; start < units;) {
        std::size_t end = start;
        while (end < units && buffer[end] != L'\0') ++end;
        if (end == start) break;  // the empty string ends the list
        indexAndName.push_back(utf8(std::wstring_view(buffer.data() + start, end - start)));
        start = end + 1;
    }
    return true;
}

PdhStatus PdhPerformanceCounters::lookupNameByIndex(std::uint32_t index, std::string& name) {
    wchar_t buffer[PDH_MAX_COUNTER_NAME];
    // Counted in characters, not bytes. On failure name keeps what it held.
    DWORD size = PDH_MAX_COUNTER_NAME;
    const PDH_STATUS status = PdhLookupPerfNameByIndexW(nullptr, index, buffer, &size);
    if (status == ERROR_SUCCESS) name = utf8(buffer);
    return static_cast<PdhStatus>(status);
}

PdhStatus PdhPerformanceCounters::openQuery(QueryHandle& query) {
    PDH_HQUERY handle = nullptr;
    const PDH_STATUS status = PdhOpenQueryW(nullptr, 0, &handle);
    if (status != ERROR_SUCCESS) return static_cast<PdhStatus>(status);
    // A number is drawn only after PDH succeeded, so a failure leaves the caller's query
    // untouched.
    query = nextHandle_++;
    queries_[query] = handle;
    return pdh::Success;
}

PdhStatus PdhPerformanceCounters::addCounter(QueryHandle query, const std::string& path, CounterHandle& counter) {
    const auto found = queries_.find(query);
    if (found == queries_.end()) return pdh::InvalidHandle;
    PDH_HCOUNTER handle = nullptr;
    // PdhAddCounterW expects object and counter names in the system's language; English ones must
    // first be translated, which lookupNameByIndex serves.
    const PDH_STATUS status = PdhAddCounterW(found->second, wide(path).c_str(), 0, &handle);
    if (status != ERROR_SUCCESS) return static_cast<PdhStatus>(status);
    counter = nextHandle_++;
    counters_[counter] = {query, handle};
    return pdh::Success;
}

PdhStatus PdhPerformanceCounters::collectQueryData(QueryHandle query) {
    const auto found = queries_.find(query);
    if (found == queries_.end()) return pdh::InvalidHandle;
    return static_cast<PdhStatus>(PdhCollectQueryData(found->second));
}

PdhStatus PdhPerformanceCounters::getRawCounterValue(CounterHandle counter, RawCounter& raw) {
    const auto found = counters_.find(counter);
    if (found == counters_.end()) return pdh::InvalidHandle;
    PDH_RAW_COUNTER sample{};
    DWORD type = 0;
    const PDH_STATUS status = PdhGetRawCounterValue(found->second.handle, &type, &sample);
    // Success here says only that a sample was fetched: the sample carries its own status in
    // raw.status, which must be checked as well.
    if (status == ERROR_SUCCESS) raw = fromPdh(sample);
    return static_cast<PdhStatus>(status);
}

PdhStatus PdhPerformanceCounters::calculateFromRawValue(CounterHandle counter, CounterFormat format,
                                                        const RawCounter& fresh, const RawCounter* previous,
                                                        CounterValue& value) {
    const auto found = counters_.find(counter);
    if (found == counters_.end()) return pdh::InvalidHandle;
    PDH_RAW_COUNTER freshSample = toPdh(fresh);
    // Rates need two samples. Without a previous one PDH is given null, not this zeroed record,
    // which it would take for a real sample.
    PDH_RAW_COUNTER previousSample = previous ? toPdh(*previous) : PDH_RAW_COUNTER{};
    PDH_FMT_COUNTERVALUE result{};
    const PDH_STATUS status = PdhCalculateCounterFromRawValue(
        found->second.handle, static_cast<DWORD>(format), &freshSample, previous ? &previousSample : nullptr, &result);
    if (status != ERROR_SUCCESS) return static_cast<PdhStatus>(status);
    value.status = static_cast<PdhStatus>(result.CStatus);
    // The result is a union, so just the member matching the format is read, and the other field
    // of value keeps its old content. A further format needs a branch of its own, as all but Large
    // are read as long.
    if (format == CounterFormat::Large)
        value.largeValue = result.largeValue;
    else
        value.longValue = result.longValue;
    return pdh::Success;
}

void PdhPerformanceCounters::removeCounter(CounterHandle counter) {
    const auto found = counters_.find(counter);
    if (found == counters_.end()) return;
    PdhRemoveCounter(found->second.handle);
    counters_.erase(found);
}

void PdhPerformanceCounters::closeQuery(QueryHandle query) {
    const auto found = queries_.find(query);
    if (found == queries_.end()) return;
    // PDH removes the query's counters with it.
    std::erase_if(counters_, [query](const auto& entry) { return entry.second.query == query; });
    // The map entry is erased last, because found still supplies the PDH handle here.
    PdhCloseQuery(found->second);
    queries_.erase(found);
}

}  // namespace qv::platform::win32

namespace qv::platform {

std::unique_ptr<PerformanceCounters> makeSystemPerformanceCounters() {
    return std::make_unique<win32::PdhPerformanceCounters>();
}

}  // namespace qv::platform
