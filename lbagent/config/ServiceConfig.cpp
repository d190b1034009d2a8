/*
 * Keeps the port in memory and reads the other settings from the service key on each call. Getters
 * go through readNumber() and setters through writeNumber(), so numbers are stored as decimal
 * text. getPort() gives 0 until readPort(), setPort() or usePort() has run.
 */
#include "lbagent/config/ServiceConfig.h"

#include <cctype>
#include <climits>

#include "support/format/Format.h"
#include "support/trace/TraceLog.h"

namespace qv {

namespace {

constexpr std::uint32_t eventConfigChanged = 0x66;

}  // namespace

ServiceConfig::ServiceConfig(const std::string& serviceName, platform::Registry& registry)
    : key_(serviceName, registry) {}

int ServiceConfig::parseNumber(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Held at 2147483648, one above INT_MAX, so that long digit runs cannot overflow and
        // "-2147483648" still reaches INT_MIN; a positive value is cut to INT_MAX below.
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;  // saturate
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    return static_cast<int>(value);
}

int ServiceConfig::readNumber(const char* value, int defaultValue) {
    // Only a missing value is replaced by the default; one that is there but holds no number gives
    // 0 and stays stored as it is.
    if (!key_.exists(value)) {
        writeNumber(value, defaultValue);
        return defaultValue;
    }
    return parseNumber(key_.readString(value).value_or(""));  // a value whose data cannot be read counts as 0
}

void ServiceConfig::writeNumber(const char* value, int number) { key_.writeString(value, format("%d", number)); }

// The same form writeNumber() stores, for callers that set several values in one update.
platform::NamedValue ServiceConfig::numberValue(const char* name, int number) {
    return {name, {platform::RegSz, platform::regSzBytes(std::string_view(format("%d", number)))}};
}

void ServiceConfig::readPort() {
    if (key_.exists("port")) {
        port_ = parseNumber(key_.readString("port").value_or(""));
    } else {
        setPort(defaultPort);
    }
}

void ServiceConfig::setPort(int port) {
    port_ = port;
    writeNumber("port", port);
}

int ServiceConfig::getSampleRate() { return readNumber("samplerate", defaultSampleRate); }
void ServiceConfig::setSampleRate(int ms) { writeNumber("samplerate", ms); }
int ServiceConfig::getWindowSize() { return readNumber("windowsize", defaultWindowSize); }
void ServiceConfig::setWindowSize(int n) { writeNumber("windowsize", n); }

int ServiceConfig::getLifetime() {
    const int lifetime = readNumber("lifetime", defaultLifetime);
    // A stored 60 gives 300; a stored 600 is returned unchanged.
    return lifetime < minLifetime ? minLifetime : lifetime;
}

void ServiceConfig::setLifetime(int seconds) { writeNumber("lifetime", seconds); }

void ServiceConfig::reportConfigChanged(int windowSize, int sampleRate) const {
    // The port comes from port_, the other two from the caller: "3579, 3, 30000" with the
    // defaults.
    reportEvent(Information, eventConfigChanged, format("%d, %d, %d \n", port_, windowSize, sampleRate));
}

}  // namespace qv
