#pragma once
// Which peers may ask: a list of addresses and CIDR ranges ("10.0.0.5",
// "192.168.1.0/24", "fd00::/8") separated by blanks, commas or semicolons.
// An empty list lets every peer ask. An IPv4 peer seen through an IPv6
// socket counts as its IPv4 address.

#include <asio/ip/address.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class AccessList {
public:
    // The entries that cannot be read are left out and handed back in rejected.
    static AccessList parse(std::string_view text, std::vector<std::string>& rejected);

    bool isEmpty() const { return ranges_.empty() && !closed_; }
    bool permits(const asio::ip::address& peer) const;

private:
    struct Range {
        asio::ip::address network;
        unsigned prefix;
    };
    std::vector<Range> ranges_;
    // Set but without a readable entry: nobody may ask.
    bool closed_ = false;
};

}  // namespace qv
