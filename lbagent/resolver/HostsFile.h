#pragma once
// The hosts file: the names the machine itself lists, one address and its
// names a line ("127.0.0.1 localhost"), '#' starting a comment. The system's
// lookup asks it before any name server; so does the agent, on its loop, so
// that a name listed there never waits for a lookup that may hang.

#include <asio/ip/address.hpp>
#include <filesystem>
#include <string_view>
#include <vector>

namespace qv {

class HostsFile {
public:
    explicit HostsFile(std::filesystem::path path);

    // The addresses the file lists host with, in the file's order, names
    // compared without regard to case; none when it does not list host or
    // cannot be read.
    std::vector<asio::ip::address> addressesOf(std::string_view host) const;

private:
    std::filesystem::path path_;
};

}  // namespace qv
