/*
 * Turns events into journal entries and sends them to the journal's socket. registerSource opens a
 * socket for each source, and its report builds the entry with JournalEventLog::entry, which adds
 * fields one by one through appendField. The entry goes as a datagram first, and through a memory
 * file only when it is too big for that. Failures are not reported to the caller.
 */
#include "support/platform/linux/JournalEventLog.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <cerrno>
#include <cstdlib>

#include "support/format/Format.h"
#include "support/platform/linux/EventText.h"
#include "support/platform/linux/FdIo.h"
#include "support/platform/linux/LogSocket.h"

namespace qv::platform {

namespace {

// A value without a line break becomes NAME=value. With one, a length goes ahead of the value,
// since a line break could no longer mark its end.
void appendField(std::string& entry, std::string_view name, std::string_view value) {
    entry += name;
    if (value.find('\n') == std::string_view::npos) {
        entry += '=';
        entry += value;
    } else {
        entry += '\n';
        std::uint64_t size = value.size();
        // Lowest byte first, whatever the host's byte order: the value "a\nb" has size 3 and is
        // preceded by the bytes 03 00 00 00 00 00 00 00.
        for (int i = 0; i < 8; ++i, size >>= 8) entry += static_cast<char>(size & 0xFF);
        entry += value;
    }
    entry += '\n';
}

// The entry in a sealed memory file, the journal's way for entries larger
// than a datagram; false when the file could not be made.
bool sendAsFile(const LogSocket& socket, std::string_view entry) {
    UniqueFd file(::memfd_create("quorvane-event", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!file) return false;
    if (!writeAll(file.get(), entry)) return false;
    // The seals come after the write, because F_SEAL_WRITE would refuse it; F_SEAL_SEAL then fixes
    // the set, so the reader gets content that can't change.
    if (::fcntl(file.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) return false;
    return socket.sendDescriptor(file.get()) == 0;
}

class JournalSource final : public EventSource {
public:
    JournalSource(const MessageTable& messages, std::string_view name, LogSocket socket)
        : messages_(messages), identifier_(name), socket_(std::move(socket)) {}

    void report(EventType type, std::uint32_t eventId, std::span<const std::string_view> strings) override {
        const std::string entry =
            JournalEventLog::entry(identifier_, type, eventId, eventText(messages_, eventId, strings), strings);
        // Only EMSGSIZE leads to the file; after other errors, such as a full queue, the event is
        // dropped.
        if (socket_.send(entry) == EMSGSIZE) (void)sendAsFile(socket_, entry);
    }

private:
    // Held by reference, so the table must outlive the source.
    const MessageTable& messages_;
    std::string identifier_;
    LogSocket socket_;
};

}  // namespace

std::string JournalEventLog::socketPathFromEnvironment() {
    const char* path = std::getenv("QUORVANE_JOURNAL_SOCKET");
    return path && *path ? path : defaultSocketPath;
}

std::string JournalEventLog::entry(std::string_view identifier, EventType type, std::uint32_t eventId,
                                   std::string_view text, std::span<const std::string_view> strings) {
    std::string entry;
    appendField(entry, "MESSAGE", text);
    appendField(entry, "PRIORITY", format("%d", syslogSeverity(type)));
    appendField(entry, "SYSLOG_FACILITY", format("%d", userFacility));
    appendField(entry, "SYSLOG_IDENTIFIER", identifier);
    appendField(entry, "QUORVANE_EVENT_ID", format("0x%08X", eventId));
    // Insertion numbers start at 1: strings[0] becomes QUORVANE_INSERTION_1.
    for (std::size_t i = 0; i < strings.size(); ++i)
        appendField(entry, "QUORVANE_INSERTION_" + std::to_string(i + 1), strings[i]);
    return entry;
}

JournalEventLog::JournalEventLog(const MessageTable& messages, std::string socketPath)
    : messages_(messages), socketPath_(std::move(socketPath)) {}

std::unique_ptr<EventSource> JournalEventLog::registerSource(std::string_view name) {
    LogSocket socket(socketPath_);
    if (!socket.opened()) return nullptr;
    return std::make_unique<JournalSource>(messages_, name, std::move(socket));
}

}  // namespace qv::platform
