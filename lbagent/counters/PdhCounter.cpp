/*
 * Reads one Windows performance counter through PDH: it builds a path from translated names, opens
 * a query and a counter on it, then takes samples and formats them. Opening by index or by
 * instance name ends in openPath, which sets the two handles that isValid tests and the destructor
 * releases. value and value64 take a raw sample with collect and pass it to calculate, while rate
 * works on two samples the caller supplies. Failures come back as false or an empty optional.
 */
#include "lbagent/counters/PdhCounter.h"

#include "support/format/Format.h"
#include "support/trace/TraceLog.h"

namespace qv {

namespace pdh = platform::pdh;

namespace {

constexpr std::uint32_t eventAddCounterFailed = 108;  // 0x6C

}  // namespace

std::string makeCounterPath(const std::string& object, int index, const std::string& counter) {
    std::string path = "\\" + object;
    // An index of 0 or below adds no suffix, which lets openInstance pass -1: index 0 gives
    // \Object\Counter, index 1 gives \Object#1\Counter.
    if (index > 0) path += format("#%d", index);
    return path + "\\" + counter;
}

// Registering comes before any open, because the first registration loads the name table that
// localName depends on.
PdhCounter::PdhCounter(PerformanceLibrary& library) : library_(library) { library_.counterConstructed(); }

PdhCounter::PdhCounter(PerformanceLibrary& library, const std::string& object, const std::string& counter, int index)
    : PdhCounter(library) {
    // The result is dropped here, so a caller learns of a failed open from isValid.
    open(object, counter, index);
}

PdhCounter::PdhCounter(PerformanceLibrary& library, const std::string& object, const std::string& counter,
                       const std::string& instance)
    : PdhCounter(library) {
    openInstance(object, counter, instance);
}

PdhCounter::~PdhCounter() {
    // The counter goes before its query: closing a PDH query also frees the counters in it, which
    // would leave this handle stale.
    if (counter_ != 0) library_.system().removeCounter(counter_);
    if (query_ != 0) library_.system().closeQuery(query_);
}

std::string PdhCounter::localName(const std::string& englishName) {
    return library_.translateName(englishName).value_or(englishName);
}

bool PdhCounter::open(const std::string& object, const std::string& counter, int index) {
    const std::string localObject = localName(object);
    return openPath(localObject, localName(counter), index);
}

bool PdhCounter::openInstance(const std::string& object, const std::string& counter, const std::string& instance) {
    // Only the object and counter names are translated; the instance name goes into the path as
    // given.
    const std::string localObject = format("%s(%s)", localName(object), instance);
    return openPath(localObject, localName(counter), -1);
}

bool PdhCounter::openPath(const std::string& objectElement, const std::string& counterElement, int index) {
    auto& system = library_.system();
    const std::string path = makeCounterPath(objectElement, index, counterElement);
    if (system.openQuery(query_) != pdh::Success) {
        query_ = 0;
        traceAt(Error, "PdhOpenQuery failed %s %s\n", objectElement, counterElement);
        return false;
    }
    if (system.addCounter(query_, path, counter_) != pdh::Success) {
        // The query stays open without a counter: isValid is then false, and the destructor closes
        // the query alone.
        counter_ = 0;
        traceAt(Error, "PdhAddCounter failed %s %s\n", objectElement, counterElement);
        reportEvent(Error, eventAddCounterFailed, objectElement, counterElement);
        return false;
    }
    return true;
}

std::optional<platform::RawCounter> PdhCounter::collect() {
    if (!isValid()) return std::nullopt;
    auto& system = library_.system();
    platform::PdhStatus status = system.collectQueryData(query_);
    if (status != pdh::Success) {
        trace("PdhCollectQueryData failed %d", status);
        return std::nullopt;
    }
    platform::RawCounter raw;
    status = system.getRawCounterValue(counter_, raw);
    if (status != pdh::Success) {
        trace("PdhGetRawCounterValue failed %d", status);
        return std::nullopt;
    }
    // A successful call can still deliver a sample without usable data, so the sample's own status
    // decides as well.
    if (raw.status != pdh::CstatusValidData && raw.status != pdh::CstatusNewData) return std::nullopt;
    return raw;
}

// The failure texts differ by one blank between the 32-bit and the 64-bit read.
std::optional<platform::CounterValue> PdhCounter::calculate(platform::CounterFormat format,
                                                            const platform::RawCounter& fresh,
                                                            const platform::RawCounter* previous) {
    platform::CounterValue result;
    const platform::PdhStatus status =
        library_.system().calculateFromRawValue(counter_, format, fresh, previous, result);
    if (status == pdh::Success) return result;
    if (format == platform::CounterFormat::Large)
        trace("PdhCalculateCounterFromRawValue failed %x", status);
    else
        trace("PdhCalculateCounterFromRawValue failed  %x", status);
    return std::nullopt;
}

std::optional<std::int32_t> PdhCounter::value() {
    const auto raw = collect();
    if (!raw) return std::nullopt;
    // With no previous sample this suits counters that a single sample settles; PDH needs two
    // samples to work out a rate.
    const auto result = calculate(platform::CounterFormat::Long, *raw, nullptr);
    if (!result) return std::nullopt;
    return result->longValue;
}

std::optional<std::int64_t> PdhCounter::value64() {
    const auto raw = collect();
    if (!raw) return std::nullopt;
    const auto result = calculate(platform::CounterFormat::Large, *raw, nullptr);
    if (!result) return std::nullopt;
    return result->largeValue;
}

std::optional<std::int32_t> PdhCounter::rate(const platform::RawCounter& fresh, const platform::RawCounter& previous) {
    const auto result = calculate(platform::CounterFormat::Long, fresh, &previous);
    if (!result) return std::nullopt;
    return result->longValue;
}

}  // namespace qv
