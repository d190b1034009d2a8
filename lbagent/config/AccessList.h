#pragma once
// Which peers may ask: a list of addresses and CIDR ranges ("10.0.0.5",
// "192.168.1.0/24", "fd00::/8") separated by blanks, commas or semicolons.
// A list takes in only the peers its entries name: one that names no address
// (empty, or separators only) nobody. An IPv4 peer seen through an IPv6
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
    // A setting that is there but cannot be read: it names nobody, and counts as given.
    static AccessList unreadable();

    // Whether the setting is there, readable or not, whatever it names: only a missing one is not.
    bool isGiven() const { return given_; }
    bool isEmpty() const { return ranges_.empty(); }
    bool permits(const asio::ip::address& peer) const;

private:
    struct Range {
        asio::ip::address network;
        unsigned prefix;
    };
    std::vector<Range> ranges_;
    bool given_ = false;
};

}  // namespace qv
