/*
 * Follows an event from EventLogReporter to what a log receives, and checks the message tables and
 * the filling in of insertion strings that the logs rely on. The reporter turns a trace level into
 * an event type and hands id and strings to an event log. A fake log shows the calls as made,
 * while the syslog and journal logs send to a datagram socket owned by the test, and the bytes are
 * taken apart there. Sinks added with addEventSink get what reportEvent lets past the trace
 * threshold; a direct call of report skips that filter.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>

#include "resources/driveagent/DriveAgentMessages.h"
#include "resources/lbagent/LbAgentMessages.h"
#include "support/eventlog/EventLogReporter.h"
#include "support/eventlog/MessageTable.h"
#include "support/platform/linux/FdIo.h"
#include "support/platform/linux/JournalEventLog.h"
#include "support/platform/linux/SyslogEventLog.h"
#include "support/platform/linux/UniqueFd.h"
#include "support/text/Utf.h"
#include "support/trace/TraceLog.h"
#include "tests/support/JournalFields.h"
#include "tests/support/TempDir.h"
#include "tests/support/fakes/FakeEventLog.h"
#include "tests/support/fakes/RecordingSinks.h"

namespace qv {
namespace {

using platform::EventType;
using test::FakeEventLog;

// A placeholder without a matching string stays in the text as it stands, and so do %0, %s and a
// lone percent sign; %% becomes one percent sign. Two digits are read as one number: %12 takes the
// twelfth string, and %10 with one string stays whole instead of becoming the first string and a
// 0. Inserted text is not expanded again.
TEST(ExpandInsertions, FillsAsTheEventViewerDoes) {
    struct Case {
        const char* text;
        std::vector<std::string_view> strings;
        const char* expected;
    };
    const Case cases[] = {
        {"a %1 b %2", {"x", "y"}, "a x b y"},
        {"%2 before %1", {"x", "y"}, "y before x"},
        {"no string: %1 %3", {"x"}, "no string: x %3"},
        {"nothing given %1", {}, "nothing given %1"},
        {"Failed to add counter (%s %s) for stats gathering",
         {"x"},
         "Failed to add counter (%s %s) for stats gathering"},
        {"100%% of %1", {"x"}, "100% of x"},
        {"ends in %", {"x"}, "ends in %"},
        {"%0 and %", {"x"}, "%0 and %"},
        {"%12 and %1", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "L"}, "L and a"},
        {"%10 needs ten", {"a"}, "%10 needs ten"},
        {"inserted %1 is not searched", {"%2"}, "inserted %2 is not searched"},
    };
    for (const Case& c : cases) EXPECT_EQ(expandInsertions(c.text, c.strings), c.expected) << c.text;
}

TEST(MessageTables, HoldEveryIdWithItsExactText) {
    const MessageTable& lb = lbAgentMessages();
    ASSERT_EQ(lb.entries().size(), 13u);
    // The range 0x64 to 0x70 holds 13 ids, which matches the size checked above: together they
    // show that the table has no others.
    for (std::uint32_t id = 0x64; id <= 0x70; ++id) {
        const auto text = lb.find(id);
        ASSERT_TRUE(text) << id;
        EXPECT_TRUE(text->ends_with("\r\n")) << id;
    }
    EXPECT_EQ(lb.find(0x6C), "Failed to add counter (%s %s) for stats gathering\r\n");
    EXPECT_EQ(lb.find(0x6E), "Failed to store the settings. Error: %1\r\n");
    EXPECT_EQ(lb.find(0x6F), "The registry file %1 cannot be read at line %2: %3. The defaults are used.\r\n");
    EXPECT_EQ(lb.find(0x66), "The service had its configuration changed. Port, window size, sample rate: %1\r\n");
    EXPECT_FALSE(lb.find(0));

    const MessageTable& dm = driveAgentMessages();
    const std::uint32_t ids[] = {0x80000006, 0x80000008, 0x80000009, 0xC0000001, 0xC0000002, 0xC0000003, 0xC0000004,
                                 0xC0000005, 0xC0000007, 0xC000000A, 0xC000000B, 0xC000000C, 0xC000000D, 0xC000000E,
                                 0xC000000F, 0xC0000010, 0xC0000011, 0xC0000012, 0xC0000013, 0xC0000014, 0xC0000015,
                                 0xC0000016, 0xC0000017, 0xC0000018, 0xC0000019, 0xC000001A};
    // Equal sizes, with each listed id found below, leave no room for an id that is missing here.
    ASSERT_EQ(dm.entries().size(), std::size(ids));
    for (const std::uint32_t id : ids) {
        const auto text = dm.find(id);
        ASSERT_TRUE(text) << std::hex << id;
        EXPECT_TRUE(text->ends_with("\r\n")) << std::hex << id;
    }
    EXPECT_EQ(dm.find(0x80000006), "Failed to find service provider for \"%1\"\r\n");
    EXPECT_EQ(
        dm.find(0xC000000B),
        "The local device specified by \"%1\" cannot be connected to \"%2\" as it is already connected to a network resource \r\n");
    EXPECT_EQ(dm.find(0xC0000017), "Add device failied for \"%1\" \"%2\" with an unknown error %3\r\n");
    EXPECT_EQ(dm.find(0xC0000018), "The network path \"%2\" was not found for \"%1\"\r\n");
}

// The id used here has its top bits set as for an error, yet it is reported as a warning at level
// 2 and as information at level 3. Levels 0 and 4 have no event type and produce no report.
TEST(EventLogReporter, LevelChoosesTheEventTypeWhateverTheIdSays) {
    struct Case {
        TraceLevel level;
        std::optional<EventType> type;
    };
    const Case cases[] = {
        {1, EventType::Error}, {2, EventType::Warning}, {3, EventType::Information}, {0, {}}, {4, {}}};
    for (const Case& c : cases) {
        FakeEventLog log;
        EventLogReporter<char16_t> reporter(u"qvatdm", log);
        reporter.report(c.level, 0xC0000002, {});
        if (c.type) {
            ASSERT_EQ(log.reports.size(), 1u) << c.level;
            EXPECT_EQ(log.reports[0].type, *c.type);
            EXPECT_EQ(log.reports[0].id, 0xC0000002u);
            // The source name was given as UTF-16 and reaches the log as UTF-8.
            EXPECT_EQ(log.reports[0].source, "qvatdm");
            EXPECT_TRUE(log.reports[0].strings.empty());
        } else {
            EXPECT_TRUE(log.reports.empty()) << c.level;
        }
    }
}

TEST(EventLogReporter, PassesStringsInOrderAndCutsThemToFifteen) {
    FakeEventLog log;
    EventLogReporter<char16_t> reporter(u"qvatdm", log);
    const std::u16string_view two[] = {u"Z:", u"\\\\host\\share \u00e9"};
    reporter.report(Error, 0xC000000A, two);
    std::vector<std::u16string> many;
    // Seventeen one-letter strings, from b to r. The fifteenth is p, so finding p last shows that
    // the first fifteen are kept and the tail is cut.
    for (int i = 1; i <= 17; ++i) many.push_back(std::u16string(1, char16_t(u'a' + i)));
    // The views point into the strings of many, which must stay unchanged until report returns.
    const std::vector<std::u16string_view> views(many.begin(), many.end());
    reporter.report(Warning, 0x80000006, views);

    ASSERT_EQ(log.reports.size(), 2u);
    EXPECT_EQ(log.reports[0].strings, (std::vector<std::string>{"Z:", "\\\\host\\share \xC3\xA9"}));
    ASSERT_EQ(log.reports[1].strings.size(), 15u);
    EXPECT_EQ(log.reports[1].strings.back(), "p");
}

// A reporter whose source the log refused must still take calls; it drops them without an error.
TEST(EventLogReporter, RefusedRegistrationDropsEveryReport) {
    FakeEventLog log;
    log.refuseRegistration = true;
    EventLogReporter<char> reporter("qvalbService", log);
    reporter.report(Error, 0x67, {});
    EXPECT_TRUE(log.reports.empty());
}

TEST(EventLogReporter, RegistersOnceAndDeregistersWhenDestroyed) {
    FakeEventLog log;
    {
        // A source name of 300 characters is cut to 260. Registration happens in the constructor,
        // before the first report.
        EventLogReporter<char> reporter(std::string(300, 'q'), log);
        EXPECT_EQ(reporter.sourceName().size(), 260u);
        ASSERT_EQ(log.registered.size(), 1u);
        EXPECT_TRUE(log.deregistered.empty());
    }
    EXPECT_EQ(log.deregistered.size(), 1u);
}

TEST(EventLogReporter, ReceivesWhatPassesTheTraceThreshold) {
    FakeEventLog log;
    EventLogReporter<char> reporter("qvalbService", log);
    test::TraceCapture<char> capture(Error);
    addEventSink(reporter);
    reportEvent(Warning, 0x6B, "3", "host", "4000");  // above the threshold: dropped
    reportEvent(Error, 0x6A, "host", "4000", "10048");
    // Removed before the assertions: a failed ASSERT returns from the test, and the reporter would
    // be destroyed while still registered as a sink.
    removeEventSink(reporter);
    ASSERT_EQ(log.reports.size(), 1u);
    EXPECT_EQ(log.reports[0].id, 0x6Au);
    EXPECT_EQ(log.reports[0].strings, (std::vector<std::string>{"host", "4000", "10048"}));
}

// A unix datagram socket in a directory of the test's own, standing in for
// /dev/log or the journal's socket. It takes descriptors passed with a
// datagram as well, as the journal does.
class LogReceiver {
public:
    LogReceiver() : path_(dir_ / "log") {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Bounded by the size of the address field and terminated, so a long directory name cannot
        // write past it.
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
        // Also catches a failed socket call, since bind refuses the descriptor -1. ADD_FAILURE is
        // used because an ASSERT, which returns, cannot be used in a constructor.
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            ADD_FAILURE() << "bind " << path_;
    }
    // The destructor closes the socket, so the class must not be copied: two objects would close
    // the same descriptor.
    ~LogReceiver() { ::close(fd_); }
    LogReceiver(const LogReceiver&) = delete;
    LogReceiver& operator=(const LogReceiver&) = delete;

    const std::string& path() const { return path_; }

    struct Datagram {
        std::string bytes;
        int descriptor = -1;  // owned by the caller
    };
    // The next datagram, or nothing within a second.
    std::optional<Datagram> receiveWithDescriptor() {
        // Waits up to 1000 ms, so a missing datagram fails the test instead of blocking it.
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 1000) != 1) return std::nullopt;
        // One MiB. A datagram longer than the buffer would be cut off.
        std::vector<char> buffer(1 << 20);
        iovec io{buffer.data(), buffer.size()};
        // Room for one descriptor with its header and padding, aligned because the control macros
        // read it as a cmsghdr.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(fd_, &message, MSG_CMSG_CLOEXEC);
        if (n < 0) return std::nullopt;
        Datagram datagram{std::string(buffer.data(), static_cast<std::size_t>(n))};
        // Without a passed descriptor there is no control message, and the field keeps its -1.
        if (const cmsghdr* header = CMSG_FIRSTHDR(&message); header && header->cmsg_type == SCM_RIGHTS)
            std::memcpy(&datagram.descriptor, CMSG_DATA(header), sizeof(int));
        return datagram;
    }
    std::optional<std::string> receive() {
        auto datagram = receiveWithDescriptor();
        if (!datagram) return std::nullopt;
        // Callers of this form want the bytes, so a descriptor that came along is closed here;
        // otherwise it would leak.
        if (datagram->descriptor >= 0) ::close(datagram->descriptor);
        return datagram->bytes;
    }
    // Does not wait. A local datagram is queued at the receiver by the time the send returns, so
    // this may be asked right after a report.
    bool empty() {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) == 0;
    }

private:
    // Declared before path_, which the constructor builds from it; members are initialised in this
    // order.
    test::TempDir dir_;
    std::string path_;
    int fd_ = -1;
};

// One report and what both logs must make of it. The priority is the syslog number: 3 for an
// error, 4 for a warning, 6 for information.
struct DriveAgentCase {
    TraceLevel level;
    std::uint32_t id;
    std::vector<std::u16string_view> strings;
    int priority;
    const char* eventId;
    const char* message;
};
// Table texts lose their final line break, and a placeholder without a string stays. The id
// 0x12345 is in no table: its message is the strings joined by blanks, or empty when there are
// none.
const DriveAgentCase driveAgentCases[] = {
    {Error,
     0xC000000A,
     {u"Z:", u"\\\\srv\\\u00e9t\u00e9"},
     3,
     "0xC000000A",
     "Access to \"Z:\" to the network resource \"\\\\srv\\\xC3\xA9t\xC3\xA9\" was denied"},
    {Warning, 0x80000009, {}, 4, "0x80000009", "Failed to find service provider for remove device"},
    {Information, 0xC0000004, {}, 6, "0xC0000004", "Caught an exception from the io layer \"%1\""},
    {Error, 0x12345, {u"only", u"strings"}, 3, "0x00012345", "only strings"},
    {Error, 0x12345, {}, 3, "0x00012345", ""},
};

// The header syslog(3) writes, "<PRI>Mmm dd hh:mm:ss IDENT[PID]: ", taken apart.
struct SyslogHeader {
    int priority = 0;
    int pid = 0;
    std::string message;

    // Works through the datagram from the front: the helpers check one piece, remove it from rest
    // and report whether it fitted. What is left after the header is the message. A misfit
    // anywhere gives nullopt.
    static std::optional<SyslogHeader> parse(std::string_view datagram, std::string_view ident) {
        SyslogHeader header;
        std::string_view rest = datagram;
        const auto number = [&rest](int& out) {
            const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), out);
            if (error != std::errc() || end == rest.data()) return false;
            rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
            return true;
        };
        const auto literal = [&rest](std::string_view text) {
            if (!rest.starts_with(text)) return false;
            rest.remove_prefix(text.size());
            return true;
        };
        const auto timestamp = [&rest] {
            static constexpr std::string_view months = "JanFebMarAprMayJunJulAugSepOctNovDec";
            constexpr std::string_view pattern = "Mmm dd dd:dd:dd ";
            if (rest.size() < pattern.size()) return false;
            const std::size_t month = months.find(rest.substr(0, 3));
            // The names stand three letters apart, so a match at another offset is no month: "anF"
            // is found at 1 and refused.
            if (month == std::string_view::npos || month % 3 != 0) return false;
            for (std::size_t i = 3; i < pattern.size(); ++i) {
                const char c = rest[i];
                // A d stands for a digit, with one exception: at position 4 a blank may pad a day
                // below ten, as in "May  1". Only the form is checked, so an hour of 99 would
                // pass.
                const bool fits = pattern[i] == 'd'
                                      ? (std::isdigit(static_cast<unsigned char>(c)) || (i == 4 && c == ' '))
                                      : c == pattern[i];
                if (!fits) return false;
            }
            rest.remove_prefix(pattern.size());
            return true;
        };
        // The order matters, as the steps consume the text one after another, and the first misfit
        // ends the chain.
        if (!literal("<") || !number(header.priority) || !literal(">") || !timestamp() || !literal(ident) ||
            !literal("[") || !number(header.pid) || !literal("]: ")) {
            return std::nullopt;
        }
        header.message = rest;
        return header;
    }
};

TEST(SyslogEventLog, SendsOneDatagramPerEventInTheFormOfSyslog3) {
    LogReceiver receiver;
    platform::SyslogEventLog log(driveAgentMessages(), receiver.path());
    EventLogReporter<char16_t> reporter(u"qvatdm", log);

    for (const DriveAgentCase& c : driveAgentCases) {
        reporter.report(c.level, c.id, c.strings);
        const auto datagram = receiver.receive();
        ASSERT_TRUE(datagram) << c.eventId;
        const auto header = SyslogHeader::parse(*datagram, "qvatdm");
        ASSERT_TRUE(header) << *datagram;
        // The number is facility times 8 plus severity. Facility user is 1, so an error is sent as
        // 8 + 3 = 11.
        EXPECT_EQ(header->priority, 8 + c.priority);  // facility user
        EXPECT_EQ(header->pid, getpid());
        // With an empty message the id stands alone, without a blank after it.
        EXPECT_EQ(header->message, *c.message ? std::string(c.eventId) + " " + c.message : std::string(c.eventId));
    }
    // Level 4 maps to no event type, so nothing may reach the socket.
    reporter.report(4, 0xC0000002, {});
    EXPECT_TRUE(receiver.empty());
}

// Covers a path where no socket exists and one of 200 characters, longer than a Linux socket
// address holds. There is nothing to compare: the test passes when constructing and reporting
// return normally.
TEST(SyslogEventLog, UnreachableSocketDropsEventsSilently) {
    test::TempDir dir;
    for (const std::string& path : {dir / "nobody-listens", std::string(200, 'x')}) {
        platform::SyslogEventLog log(lbAgentMessages(), path);
        EventLogReporter<char> reporter("qvalbService", log);
        reporter.report(Error, 0x67, {});
    }
}

TEST(JournalEventLog, EntryIsTheNativeSerialisation) {
    const std::string_view strings[] = {"two\nlines", "", "plain"};
    // A value with a line break cannot be written as NAME=value. It takes the binary form: the
    // name, a line break, the length as eight bytes with the lowest first, the bytes, and a line
    // break. "two\nlines" has 9 bytes, hence the leading 09. The length is built with an explicit
    // size because its zero bytes would end a plain literal.
    const std::string expected = std::string(
                                     "MESSAGE=text\nPRIORITY=4\nSYSLOG_FACILITY=1\nSYSLOG_IDENTIFIER=qvatdm\n"
                                     "QUORVANE_EVENT_ID=0x80000006\nQUORVANE_INSERTION_1\n") +
                                 std::string("\x09\0\0\0\0\0\0\0", 8) +
                                 "two\nlines\nQUORVANE_INSERTION_2=\nQUORVANE_INSERTION_3=plain\n";
    EXPECT_EQ(platform::JournalEventLog::entry("qvatdm", EventType::Warning, 0x80000006, "text", strings), expected);
}

TEST(JournalEventLog, SendsOneEntryPerEventWithItsFields) {
    LogReceiver receiver;
    platform::JournalEventLog log(driveAgentMessages(), receiver.path());
    EventLogReporter<char16_t> reporter(u"qvatdm", log);
    for (const DriveAgentCase& c : driveAgentCases) {
        reporter.report(c.level, c.id, c.strings);
        const auto datagram = receiver.receive();
        ASSERT_TRUE(datagram) << c.eventId;
        const auto entries = test::parseJournalEntries(*datagram);
        ASSERT_TRUE(entries && entries->size() == 1) << *datagram;
        // Compared as a whole below, so an extra field fails the test just as a missing one does.
        test::JournalEntry expected{{"MESSAGE", c.message},
                                    {"PRIORITY", std::to_string(c.priority)},
                                    {"SYSLOG_FACILITY", "1"},
                                    {"SYSLOG_IDENTIFIER", "qvatdm"},
                                    {"QUORVANE_EVENT_ID", c.eventId}};
        // The strings appear once more as fields of their own, numbered from 1 like the
        // placeholders and converted to UTF-8.
        for (std::size_t i = 0; i < c.strings.size(); ++i)
            expected["QUORVANE_INSERTION_" + std::to_string(i + 1)] = toUtf8(c.strings[i]);
        EXPECT_EQ(entries->front(), expected);
    }
    reporter.report(4, 0xC0000002, {});
    EXPECT_TRUE(receiver.empty());
}

TEST(JournalEventLog, EntryTooBigForADatagramGoesAsASealedFile) {
    LogReceiver receiver;
    platform::JournalEventLog log(lbAgentMessages(), receiver.path());
    EventLogReporter<char> reporter("qvalbService", log);
    // 524288 bytes, and the entry holds them twice, in the message and in the first insertion
    // field, which makes more than 1 MiB. The direct call of report passes the host uncut.
    const std::string host(1 << 19, 'h');  // beyond the largest datagram a socket buffer takes
    reporter.report(Error, 0x6A, std::vector<std::string_view>{host, "4000", "10065"});

    auto datagram = receiver.receiveWithDescriptor();
    ASSERT_TRUE(datagram);
    // The datagram itself carries no bytes; the entry is in the file whose descriptor came with
    // it.
    EXPECT_TRUE(datagram->bytes.empty());
    ASSERT_GE(datagram->descriptor, 0);
    // The caller owns a received descriptor; from here on it is closed on every way out of the
    // test.
    platform::UniqueFd file(datagram->descriptor);
    // The seals forbid shrinking, growing, writing and changing the seals, so the receiver can
    // read the file knowing that the sender can no longer alter it.
    const int seals = ::fcntl(file.get(), F_GET_SEALS);
    EXPECT_EQ(seals & (F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL),
              F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    std::string bytes;
    // A passed descriptor shares its file offset with the sender's, so reading without going back
    // would start at the end and find nothing.
    ASSERT_EQ(::lseek(file.get(), 0, SEEK_SET), 0);  // the sender's write left the shared offset at the end
    ASSERT_TRUE(platform::readAll(file.get(), bytes));
    const auto entries = test::parseJournalEntries(bytes);
    ASSERT_TRUE(entries && entries->size() == 1);
    EXPECT_EQ(entries->front().at("MESSAGE"),
              "Failed to create socket for notifier to host " + host + " port 4000. Error: 10065");
    EXPECT_EQ(entries->front().at("QUORVANE_INSERTION_1"), host);
}

// Sends one event to both logs with a host that contains a line break followed by something like a
// log line. Written raw, the second half would look like an entry of its own in a log read line by
// line.
TEST(SystemEventLog, InsertedLineBreaksNeverStartAnEntryOfTheirOwn) {
    const std::string host = "evil\nMay  1 00:00:00 server sshd[1]: Accepted password for root";
    // The line break becomes two characters, a backslash and an n; the rest of the host is
    // unchanged.
    const std::string escaped = "evil\\nMay  1 00:00:00 server sshd[1]: Accepted password for root";
    LogReceiver syslogReceiver;
    LogReceiver journalReceiver;
    platform::SyslogEventLog syslog(lbAgentMessages(), syslogReceiver.path());
    platform::JournalEventLog journal(lbAgentMessages(), journalReceiver.path());
    EventLogReporter<char> toSyslog("qvalbService", syslog);
    EventLogReporter<char> toJournal("qvalbService", journal);
    test::TraceCapture<char> capture(Error);
    addEventSink(toSyslog);
    addEventSink(toJournal);
    // Goes through reportEvent, unlike the test above, and here long strings are cut: the 131072
    // digits arrive as logTextBound digits and three dots.
    reportEvent(Error, 0x6B, "3", host, std::string(128 * 1024, '9'));
    // Both sinks are taken out before the first ASSERT, which could leave the test and destroy
    // reporters that are still registered.
    removeEventSink(toJournal);
    removeEventSink(toSyslog);

    const std::string port = std::string(logTextBound, '9') + "...";
    const std::string message = "Had 3 send errors to host " + escaped + " port " + port;
    const auto datagram = syslogReceiver.receive();
    ASSERT_TRUE(datagram);
    EXPECT_EQ(datagram->find('\n'), std::string::npos);
    const auto header = SyslogHeader::parse(*datagram, "qvalbService");
    ASSERT_TRUE(header) << *datagram;
    EXPECT_EQ(header->message, "0x0000006B " + message);

    const auto entry = journalReceiver.receive();
    ASSERT_TRUE(entry);
    const auto entries = test::parseJournalEntries(*entry);
    ASSERT_TRUE(entries && entries->size() == 1) << *entry;
    EXPECT_EQ(entries->front().at("MESSAGE"), message);
    EXPECT_EQ(entries->front().at("QUORVANE_INSERTION_2"), escaped);
    // An entry here has eight fields, five fixed ones and three strings, so eight line breaks are
    // expected; a binary field would add at least one more.
    EXPECT_EQ(entries->front().at("QUORVANE_INSERTION_3"), port);
    // Every field is in the datagram's plain NAME=value form: none needed the binary one.
    EXPECT_EQ(std::count(entry->begin(), entry->end(), '\n'), static_cast<long>(entries->front().size()));
}

// The environment names both sockets, and makeSystemEventLog chooses when it is called, so the
// variables are set before each log is made. While the journal's socket exists it gets the event
// and syslog stays empty.
TEST(SystemEventLog, UsesTheJournalWhereItsSocketIsElseSyslog) {
    LogReceiver journal;
    LogReceiver syslog;
    test::TempDir dir;
    ::setenv("QUORVANE_SYSLOG", syslog.path().c_str(), 1);
    const std::vector<std::string_view> strings{"3579, 10, 3000"};
    const std::string text = "The service was started. Port, window size, sample rate: 3579, 10, 3000";

    ::setenv("QUORVANE_JOURNAL_SOCKET", journal.path().c_str(), 1);
    {
        const auto log = platform::makeSystemEventLog(lbAgentMessages());
        EventLogReporter<char> reporter("qvalbService", *log);
        reporter.report(Information, 0x64, strings);
    }
    const auto entry = journal.receive();
    ASSERT_TRUE(entry);
    const auto entries = test::parseJournalEntries(*entry);
    ASSERT_TRUE(entries && entries->size() == 1);
    EXPECT_EQ(entries->front().at("MESSAGE"), text);
    EXPECT_EQ(entries->front().at("SYSLOG_IDENTIFIER"), "qvalbService");
    EXPECT_TRUE(syslog.empty());

    // A missing path and a directory: the second exists, so the choice has to depend on the path
    // being a socket, not on its being there.
    for (const std::string& notASocket : {dir / "missing", dir.path().string()}) {
        ::setenv("QUORVANE_JOURNAL_SOCKET", notASocket.c_str(), 1);
        {
            const auto log = platform::makeSystemEventLog(lbAgentMessages());
            EventLogReporter<char> reporter("qvalbService", *log);
            reporter.report(Information, 0x64, strings);
        }
        const auto line = syslog.receive();
        ASSERT_TRUE(line) << notASocket;
        // User facility and information: 8 + 6 = 14.
        EXPECT_TRUE(line->starts_with("<14>")) << *line;
        EXPECT_TRUE(line->ends_with(" qvalbService[" + std::to_string(getpid()) + "]: 0x00000064 " + text)) << *line;
    }
    EXPECT_TRUE(journal.empty());
    ::unsetenv("QUORVANE_JOURNAL_SOCKET");
    ::unsetenv("QUORVANE_SYSLOG");
    // With the variables unset, both logs fall back to the usual system paths.
    EXPECT_EQ(platform::JournalEventLog::socketPathFromEnvironment(), "/run/systemd/journal/socket");
    EXPECT_EQ(platform::SyslogEventLog::socketPathFromEnvironment(), "/dev/log");
}

}  // namespace
}  // namespace qv
