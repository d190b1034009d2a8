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
    if (index > 0) path += format("#%d", index);
    return path + "\\" + counter;
}

PdhCounter::PdhCounter(PerformanceLibrary& library) : library_(library) { library_.counterConstructed(); }

PdhCounter::PdhCounter(PerformanceLibrary& library, const std::string& object, const std::string& counter, int index)
    : PdhCounter(library) {
    open(object, counter, index);
}

PdhCounter::PdhCounter(PerformanceLibrary& library, const std::string& object, const std::string& counter,
                       const std::string& instance)
    : PdhCounter(library) {
    openInstance(object, counter, instance);
}

PdhCounter::~PdhCounter() {
    if (counter_ != 0) library_.system().removeCounter(counter_);
    if (query_ != 0) library_.system().closeQuery(query_);
}

std::string PdhCounter::localName(const std::string& englishName) {
    std::string name = englishName;
    library_.translateName(englishName, name);
    return name;
}

bool PdhCounter::open(const std::string& object, const std::string& counter, int index) {
    const std::string localObject = localName(object);
    return openPath(localObject, localName(counter), index);
}

bool PdhCounter::openInstance(const std::string& object, const std::string& counter, const std::string& instance) {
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
        counter_ = 0;
        traceAt(Error, "PdhAddCounter failed %s %s\n", objectElement, counterElement);
        reportEvent(Error, eventAddCounterFailed, objectElement, counterElement);
        return false;
    }
    return true;
}

bool PdhCounter::collect(platform::RawCounter& raw) {
    if (!isValid()) return false;
    auto& system = library_.system();
    platform::PdhStatus status = system.collectQueryData(query_);
    if (status != pdh::Success) {
        trace("PdhCollectQueryData failed %d", status);
        return false;
    }
    status = system.getRawCounterValue(counter_, raw);
    if (status != pdh::Success) {
        trace("PdhGetRawCounterValue failed %d", status);
        return false;
    }
    return raw.status == pdh::CstatusValidData || raw.status == pdh::CstatusNewData;
}

// The failure texts differ by one blank between the 32-bit and the 64-bit read.
bool PdhCounter::calculate(platform::CounterFormat format, const platform::RawCounter& fresh,
                           const platform::RawCounter* previous, platform::CounterValue& result) {
    const platform::PdhStatus status = library_.system().calculateFromRawValue(counter_, format, fresh, previous, result);
    if (status == pdh::Success) return true;
    if (format == platform::CounterFormat::Large)
        trace("PdhCalculateCounterFromRawValue failed %x", status);
    else
        trace("PdhCalculateCounterFromRawValue failed  %x", status);
    return false;
}

bool PdhCounter::value(std::int32_t& out) {
    platform::RawCounter raw;
    platform::CounterValue result;
    if (!collect(raw) || !calculate(platform::CounterFormat::Long, raw, nullptr, result)) return false;
    out = result.longValue;
    return true;
}

bool PdhCounter::value64(std::int64_t& out) {
    platform::RawCounter raw;
    platform::CounterValue result;
    if (!collect(raw) || !calculate(platform::CounterFormat::Large, raw, nullptr, result)) return false;
    out = result.largeValue;
    return true;
}

bool PdhCounter::rate(std::int32_t& out, platform::RawCounter& fresh, const platform::RawCounter& previous) {
    platform::CounterValue result;
    if (!collect(fresh) || !calculate(platform::CounterFormat::Long, fresh, &previous, result)) return false;
    out = result.longValue;
    return true;
}

}  // namespace qv
