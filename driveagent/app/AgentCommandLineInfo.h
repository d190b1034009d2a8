#pragma once
// The command-line options of qvdmp: "i" (start hidden), "log" (trace to the
// debugger output) and "logtofile" (trace to the log file), each written with
// a leading '/' or '-' in any case. Other arguments have no effect.

#include <span>
#include <string_view>

namespace qv::dm {

class CAgentCommandLineInfo {
public:
    void parse(std::span<const std::string_view> arguments);
    void parseParam(std::string_view argument);

    bool show = true;
    bool log = false;
    bool logToFile = false;
};

}  // namespace qv::dm
