#pragma once
// What a create request may name as the host its notifier sends to.

#include <string_view>

namespace qv {

// An IPv4 address in dotted-quad form, an IPv6 address other than an
// IPv4-mapped one, or a DNS name: labels of letters, digits and '-' of 1 to
// 63 characters, none beginning or ending with '-', joined by '.', at most 253
// characters with an optional final '.', the last label not a number (which
// the system's lookup would read as an IPv4 address in one of its other forms).
bool isHostNameOrAddress(std::string_view host);

}  // namespace qv
