#pragma once
// The exceptions the drive-mapping agent's protocol code throws. The protocol
// server catches AgentException (and std::bad_alloc) once per received frame.

#include <exception>
#include <string>

namespace qv::dm {

class AgentException : public std::exception {};

// A read that the input cannot deliver, carrying a system error code.
class IoException : public AgentException {
public:
    explicit IoException(int code) : code_(code), what_("I/O error " + std::to_string(code)) {}
    int code() const { return code_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    int code_;
    std::string what_;
};

// Error codes the codec itself raises (Windows numbering, as peers and logs know them).
inline constexpr int errorReadPastEnd = 34;   // a read past the end of a packet
inline constexpr int errorInvalidData = 13;   // a frame length the agent refuses
inline constexpr int errorTextTooLong = 111;  // a text or list that the protocol cannot encode

}  // namespace qv::dm
