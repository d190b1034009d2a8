#pragma once
// The agent's four settings in its service key: request port, sample rate,
// window size and notifier lifetime. Each is stored as decimal text; a
// missing one is written back with its default when it is first asked for.

#include <string>

#include "lbagent/config/ServiceKey.h"

namespace qv {

class ServiceConfig {
public:
    static constexpr int defaultPort = 3579;
    static constexpr int defaultSampleRate = 30000;
    static constexpr int defaultWindowSize = 3;
    static constexpr int defaultLifetime = 86400;
    static constexpr int minLifetime = 300;

    explicit ServiceConfig(const std::string& serviceName, platform::Registry& registry = platform::systemRegistry());

    // Takes the stored port, or stores the default when there is none.
    void readPort();
    void setPort(int port);
    // Makes port the port in force; it has been stored already.
    void usePort(int port) { port_ = port; }
    int getPort() const { return port_; }

    int getSampleRate();
    void setSampleRate(int ms);
    int getWindowSize();
    void setWindowSize(int n);
    // At least minLifetime; a smaller stored value stays as it is.
    int getLifetime();
    void setLifetime(int seconds);

    // Event 0x66 with the port in force, the window size and the sample rate.
    void reportConfigChanged(int windowSize, int sampleRate) const;

    // A setting as the service key stores it: its decimal text.
    static platform::NamedValue numberValue(const char* name, int number);

    // The number at the start of a text the way "%d" reads it: white space,
    // an optional sign, decimal digits; 0 without digits.
    static int parseNumber(const std::string& text);

private:
    int readNumber(const char* value, int defaultValue);
    void writeNumber(const char* value, int number);

    CServiceKey key_;
    int port_ = 0;
};

}  // namespace qv
