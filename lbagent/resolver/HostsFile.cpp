/*
 * Looks a host name up by reading the hosts file anew on each call, so that an edit counts at the
 * next lookup, with nextWord taking the address and then the names off each line in turn.
 */
#include "lbagent/resolver/HostsFile.h"

#include <fstream>
#include <string>
#include <utility>

#include "support/text/AsciiCase.h"

namespace qv {

namespace {

constexpr std::string_view blanks = " \t\r";

// The next blank-separated word of line from at on; empty at its end.
std::string_view nextWord(std::string_view line, std::size_t& at) {
    // The searches give npos at the end of the line; capping it to the size keeps substr in range
    // and makes the next call yield an empty word.
    const std::size_t begin = std::min(line.find_first_not_of(blanks, at), line.size());
    at = std::min(line.find_first_of(blanks, begin), line.size());
    return line.substr(begin, at - begin);
}

}  // namespace

HostsFile::HostsFile(std::filesystem::path path) : path_(std::move(path)) {}

std::vector<asio::ip::address> HostsFile::addressesOf(std::string_view host) const {
    std::vector<asio::ip::address> addresses;
    const std::string wanted = asciiLower(host);
    std::ifstream in(path_);
    for (std::string text; std::getline(in, text);) {
        const std::string_view line = std::string_view(text).substr(0, text.find('#'));
        std::size_t at = 0;
        asio::error_code error;
        const asio::ip::address address = asio::ip::make_address(std::string(nextWord(line, at)), error);
        if (error) continue;  // no address, or a blank line
        for (std::string_view name = nextWord(line, at); !name.empty(); name = nextWord(line, at)) {
            if (asciiLower(name) == wanted) {
                addresses.push_back(address);
                // A name repeated on one line must not add its address twice.
                break;
            }
        }
    }
    return addresses;
}

}  // namespace qv
