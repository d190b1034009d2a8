#pragma once
// What a create request may name as the host its notifier sends to.

#include <string_view>

namespace qv {

// An IPv4 or IPv6 address, or a DNS name: labels of letters, digits and '-'
// of 1 to 63 characters joined by '.', at most 253 characters with an
// optional final '.'.
bool isHostNameOrAddress(std::string_view host);

}  // namespace qv
