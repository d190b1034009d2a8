// The event texts of qvalbservice, byte for byte as its event log shows them:
// each ends with a carriage return and line feed; %1..%3 are insertion
// strings. The "%s" pairs of 0x6C are part of the text, not insertion points.

#include "resources/lbagent/LbAgentMessages.h"

namespace qv {

namespace {

constexpr MessageEntry entries[] = {
    {0x00000064, "The service was started. Port, window size, sample rate: %1\r\n"},
    {0x00000065, "The service was stopped. Port, window size, sample rate: %1\r\n"},
    {0x00000066, "The service had its configuration changed. Port, window size, sample rate: %1\r\n"},
    {0x00000067, "Failed to initialize winsock.\r\n"},
    {0x00000068, "Failed to create socket. Port: %1.\r\n"},
    {0x00000069, "Failed to listen on socket. Port: %1.\r\n"},
    {0x0000006A, "Failed to create socket for notifier to host %1 port %2. Error: %3\r\n"},
    {0x0000006B, "Had %1 send errors to host %2 port %3\r\n"},
    {0x0000006C, "Failed to add counter (%s %s) for stats gathering\r\n"},
    {0x0000006D, "Translate name failed for %1\r\n"},
    {0x0000006E, "Failed to store the settings. Error: %1\r\n"},
    {0x0000006F, "The registry file %1 cannot be read at line %2: %3. The defaults are used.\r\n"},
    {0x00000070,
     "No load balancer can create notifiers: \"allow\" names no peer. To allow one, set the value \"allow\" of the service's key to its address or range (for example 10.0.0.5 10.0.0.6 or 10.0.0.0/24) and restart the service.\r\n"},
};

constexpr MessageTable table{entries};

}  // namespace

const MessageTable& lbAgentMessages() { return table; }

}  // namespace qv
