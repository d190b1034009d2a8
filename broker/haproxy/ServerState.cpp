/*
 * Turns the text of a `show servers state` answer into HaproxyServer values. parseServersState
 * checks the version line, finds each column it needs by name in the "# " line, and then reads the
 * server lines through those positions, so the order of the columns and any extra ones do not
 * matter. Splitting and number conversion are left to small helpers that work on views of the
 * text. The first malformed line fails the whole parse, and no partial list is returned.
 */
#include "broker/haproxy/ServerState.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

#include "support/format/Format.h"

namespace qv::broker {

namespace {

// The words are views into the text behind line and last no longer than it does. Runs of blanks
// give no empty words.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    while (!line.empty()) {
        const std::size_t start = line.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        line.remove_prefix(start);
        const std::size_t end = std::min(line.find(' '), line.size());
        out.push_back(line.substr(0, end));
        line.remove_prefix(end);
    }
    return out;
}

template <class Number>
std::optional<Number> number(std::string_view text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text has to be the number: from "12x" from_chars stops at the x, and the result is
    // nothing. A value too large for Number fails through error.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The columns the broker reads, by their names in the "# " line.
constexpr std::array<std::string_view, 7> columnNames{"be_name",      "srv_id",          "srv_name",   "srv_addr",
                                                      "srv_op_state", "srv_admin_state", "srv_uweight"};

// HAProxy names its servers with letters, digits and "-_.:"; anything else
// would not be a name it gave.
bool isServerName(std::string_view name) {
    return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == '.' || c == ':';
    });
}

}  // namespace

std::string_view HaproxyServer::stateText() const {
    // Maintenance is tested before drain, so an adminState of 0x09, which has both forced bits
    // set, reads MAINT.
    if (inMaintenance()) return "MAINT";
    if (draining()) return "DRAIN";
    switch (operationalState) {
        case 0: return "DOWN";
        case 1: return "STARTING";
        case 2: return "UP";
        default: return "STOPPING";
    }
}

Expected<std::vector<HaproxyServer>, std::string> parseServersState(std::string_view text, std::string_view backend,
                                                                    std::size_t maxServers) {
    const std::size_t firstEnd = std::min(text.find('\n'), text.size());
    const std::string_view first = text.substr(0, firstEnd);
    if (first != "1") {
        std::string said(first.substr(0, 200));
        return Unexpected(said.empty() ? std::string("an empty reply") : format("HAProxy said \"%s\"", said));
    }
    std::array<std::size_t, columnNames.size()> column{};
    bool haveColumns = false;
    std::vector<HaproxyServer> servers;
    // When the first line has no newline, at starts beyond the end, the loop is skipped, and the
    // test after it reports the lack of column names.
    for (std::size_t at = firstEnd + 1; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty()) continue;
        const auto fields = words(line);
        if (line.starts_with("# ")) {
            for (std::size_t i = 0; i < columnNames.size(); ++i) {
                const auto found = std::find(fields.begin() + 1, fields.end(), columnNames[i]);
                if (found == fields.end()) return Unexpected(format("no column %s", columnNames[i]));
                // In "# be_id be_name" the word be_name has index 2 and is stored as 1, its place
                // in a server line, which does not begin with "#".
                column[i] = static_cast<std::size_t>(found - fields.begin()) - 1;  // the "#" is no column
            }
            haveColumns = true;
            continue;
        }
        if (!haveColumns) return Unexpected(std::string("no column names"));
        // The highest index in use decides how long a line must be; checking it once covers each
        // fields[column[...]] below.
        const std::size_t needed = *std::max_element(column.begin(), column.end());
        if (fields.size() <= needed) return Unexpected(format("a line of %lu columns", fields.size()));
        if (fields[column[0]] != backend) continue;
        HaproxyServer server;
        server.name = fields[column[2]];
        server.address = fields[column[3]];
        const auto id = number<int>(fields[column[1]]);
        const auto op = number<int>(fields[column[4]]);
        const auto admin = number<unsigned>(fields[column[5]]);
        const auto weight = number<int>(fields[column[6]]);
        // All of these are checked before any number is used, so a server enters the list with
        // every field read or not at all.
        if (!id || !op || !admin || !weight || !isServerName(server.name))
            return Unexpected(format("a malformed line for server %s", server.name));
        server.id = *id;
        server.operationalState = *op;
        server.adminState = *admin;
        server.weight = *weight;
        // Exactly maxServers servers pass; one more fails the whole list instead of cutting it
        // short.
        if (servers.size() == maxServers) return Unexpected(format("more than %lu servers", maxServers));
        servers.push_back(std::move(server));
    }
    if (!haveColumns) return Unexpected(std::string("no column names"));
    return servers;
}

}  // namespace qv::broker
