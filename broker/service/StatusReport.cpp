/*
 * Renders the state left by a round as plain text: a headline about HAProxy, a table with one row
 * per server and, on request, a table of users. statusText gathers the cells as strings, and table
 * works out the widths afterwards, when all rows are known. It does no input or output itself; the
 * caller prints the result.
 */
#include "broker/service/StatusReport.h"

#include <ctime>
#include <vector>

#include "support/format/Format.h"

namespace qv::broker {

namespace {

using Row = std::vector<std::string>;

// Columns padded to their widest cell, two blanks apart; the last unpadded.
std::string table(const std::vector<Row>& rows) {
    std::vector<std::size_t> width;
    for (const Row& row : rows)
        for (std::size_t i = 0; i < row.size(); ++i) {
            // The widths grow with the longest row seen so far, so rows may differ in length.
            if (width.size() <= i) width.push_back(0);
            width[i] = std::max(width[i], row[i].size());
        }
    std::string out;
    for (const Row& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            out += row[i];
            // In a column 9 wide, a cell of 5 is followed by 9 - 5 + 2 = 6 blanks.
            if (i + 1 < row.size()) out += std::string(width[i] - row[i].size() + 2, ' ');
        }
        out += '\n';
    }
    return out;
}

std::string utcTime(std::int64_t seconds) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    // gmtime_r gives null when the year does not fit its field; the bare number of seconds is
    // shown then.
    if (::gmtime_r(&time, &parts) == nullptr) return std::to_string(seconds);
    return format("%d-%02d-%02d %02d:%02d:%02d UTC", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                  parts.tm_hour, parts.tm_min, parts.tm_sec);
}

}  // namespace

std::string statusText(const StatusInput& input, bool withUsers) {
    std::string out = format("HAProxy %s, backend %s: ", input.haproxySocket, input.backend);
    if (input.haproxyError)
        out += format("no answer (%s)\n", *input.haproxyError);
    else
        out += format("%lu servers\n", input.directory.servers().size());
    std::vector<Row> rows{{"server", "address", "haproxy", "weight", "agent", "connected", "disconnected"}};
    for (const auto& view : input.directory.servers()) {
        const auto error = input.agentErrors.find(view.server.name);
        // Counts mean something only when the agent answered or earlier ones were kept; otherwise
        // a "-" keeps an unknown count from reading as zero.
        const bool sessionsKnown = view.answered || view.kept;
        std::string agent = "answered";
        // An error replaces "answered", and "(kept)" tells that the counts beside it come from an
        // earlier answer.
        if (error != input.agentErrors.end()) agent = error->second + (view.kept ? " (kept)" : "");
        rows.push_back({view.server.name, view.server.address, std::string(view.server.stateText()),
                        std::to_string(view.server.weight), agent, sessionsKnown ? std::to_string(view.connected) : "-",
                        sessionsKnown ? std::to_string(view.disconnected) : "-"});
    }
    out += table(rows);
    if (withUsers) {
        std::vector<Row> users{{"user", "server", "session", "since"}};
        for (const auto& [user, placement] : input.directory.placements())
            users.push_back(
                {user, placement.server, placement.connected ? "connected" : "disconnected", utcTime(placement.since)});
        // This table has its own column widths, separate from those of the servers, and an empty
        // line sets it apart.
        out += '\n' + table(users);
    }
    return out;
}

}  // namespace qv::broker
