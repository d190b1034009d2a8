/*
 * Reads the command line from left to right over a set of defaults and stops at the first option
 * it cannot use, so the caller gets complete settings or one error text. Numbers pass through a
 * range check and names bound for HAProxy through a character check before they are stored. An
 * option given twice keeps its last value.
 */
#include "broker/config/BrokerSettings.h"

#include <charconv>
#include <optional>

#include "support/format/Format.h"

namespace qv::broker {

namespace {

// The number must fill the text: "30s" leaves end at the "s" and is refused, as are a leading
// blank or plus sign and a value too big for long.
std::optional<long> whole(const std::string& text, long low, long high) {
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

// A word HAProxy's runtime API takes whole: no blanks, controls or command separators.
bool isCommandWord(const std::string& text) {
    // The cast below keeps bytes from 0x80 up, as in UTF-8 names, from counting as negative and so
    // as controls.
    if (text.empty()) return false;
    for (const char c : text)
        if (static_cast<unsigned char>(c) <= ' ' || c == ';' || c == '\\' || c == '#' || c == 0x7F) return false;
    return true;
}

}  // namespace

Expected<BrokerSettings, std::string> BrokerSettings::parse(const std::vector<std::string>& options) {
    BrokerSettings settings;
    for (std::size_t i = 0; i < options.size(); ++i) {
        const std::string& option = options[i];
        if (option == "--verbose") {
            settings.verbose = true;
            continue;
        }
        if (i + 1 == options.size()) return Unexpected(format("%s needs a value", option));
        // The next word is taken as the value whatever it looks like: "--backend --verbose" names
        // the backend "--verbose" and leaves tracing off.
        const std::string& value = options[++i];
        auto bad = [&] { return Unexpected(format("%s: \"%s\" is no usable value", option, value)); };
        if (option == "--haproxy") {
            if (value.empty()) return bad();
            settings.haproxySocket = value;
        } else if (option == "--backend") {
            if (!isCommandWord(value)) return bad();
            settings.backend = value;
        } else if (option == "--map") {
            // The word check comes first because it refuses an empty value, on which front() is
            // undefined.
            if (!isCommandWord(value) || value.front() != '/') return bad();
            settings.mapPath = value;
        } else if (option == "--agent-port") {
            const auto port = whole(value, 1, 65535);
            if (!port) return bad();
            settings.agentPort = static_cast<unsigned short>(*port);
        } else if (option == "--interval") {
            const auto seconds = whole(value, 1, 3600);
            if (!seconds) return bad();
            settings.interval = std::chrono::seconds(*seconds);
        } else if (option == "--deadline") {
            const auto ms = whole(value, 10, 60000);
            if (!ms) return bad();
            settings.deadline = std::chrono::milliseconds(*ms);
        } else if (option == "--grace") {
            // Zero is allowed and drops a silent agent's users in the first round without an
            // answer; the upper bound is seven days.
            const auto seconds = whole(value, 0, 7 * 86400);
            if (!seconds) return bad();
            settings.grace = std::chrono::seconds(*seconds);
        } else {
            return Unexpected(format("unknown option %s", option));
        }
    }
    return settings;
}

}  // namespace qv::broker
