/*
 * Turns arguments into switches; each option only moves its flag away from the default, so order
 * and repeats do not matter.
 */
#include "driveagent/app/AgentCommandLineInfo.h"

#include <algorithm>
#include <cctype>

namespace qv::dm {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many characters of b as a has.
    // tolower needs unsigned char: negative values are undefined.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

}  // namespace

void CAgentCommandLineInfo::parse(std::span<const std::string_view> arguments) {
    for (const auto argument : arguments) parseParam(argument);
}

void CAgentCommandLineInfo::parseParam(std::string_view argument) {
    // A lone "-" is too short to hold an option.
    if (argument.size() < 2 || (argument.front() != '/' && argument.front() != '-')) return;
    const std::string_view option = argument.substr(1);
    if (equalsIgnoringCase(option, "i"))
        show = false;
    else if (equalsIgnoringCase(option, "log"))
        log = true;
    else if (equalsIgnoringCase(option, "logtofile"))
        logToFile = true;
}

}  // namespace qv::dm
