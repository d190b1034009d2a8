#include <gtest/gtest.h>

#include <poll.h>
#include <regex>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "resources/driveagent/DriveAgentMessages.h"
#include "resources/lbagent/LbAgentMessages.h"
#include "support/eventlog/EventLogReporter.h"
#include "support/eventlog/MessageTable.h"
#include "support/platform/linux/SyslogEventLog.h"
#include "support/trace/TraceLog.h"
#include "tests/support/TempDir.h"
#include "tests/support/fakes/FakeEventLog.h"
#include "tests/support/fakes/RecordingSinks.h"

namespace qv {
namespace {

using platform::EventType;
using test::FakeEventLog;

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
        {"Failed to add counter (%s %s) for stats gathering", {"x"}, "Failed to add counter (%s %s) for stats gathering"},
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
    ASSERT_EQ(lb.entries().size(), 10u);
    for (std::uint32_t id = 0x64; id <= 0x6D; ++id) {
        const auto text = lb.find(id);
        ASSERT_TRUE(text) << id;
        EXPECT_TRUE(text->ends_with("\r\n")) << id;
    }
    EXPECT_EQ(lb.find(0x6C), "Failed to add counter (%s %s) for stats gathering\r\n");
    EXPECT_EQ(lb.find(0x66), "The service had its configuration changed. Port, window size, sample rate: %1\r\n");
    EXPECT_FALSE(lb.find(0));

    const MessageTable& dm = driveAgentMessages();
    const std::uint32_t ids[] = {0x80000006, 0x80000008, 0x80000009, 0xC0000001, 0xC0000002, 0xC0000003, 0xC0000004, 0xC0000005,
                                 0xC0000007, 0xC000000A, 0xC000000B, 0xC000000C, 0xC000000D, 0xC000000E, 0xC000000F, 0xC0000010,
                                 0xC0000011, 0xC0000012, 0xC0000013, 0xC0000014, 0xC0000015, 0xC0000016, 0xC0000017, 0xC0000018};
    ASSERT_EQ(dm.entries().size(), std::size(ids));
    for (const std::uint32_t id : ids) {
        const auto text = dm.find(id);
        ASSERT_TRUE(text) << std::hex << id;
        EXPECT_TRUE(text->ends_with("\r\n")) << std::hex << id;
    }
    EXPECT_EQ(dm.find(0x80000006), "Failed to find service provider for \"%1\"\r\n");
    EXPECT_EQ(dm.find(0xC000000B),
              "The local device specified by \"%1\" cannot be connected to \"%2\" as it is already connected to a network resource \r\n");
    EXPECT_EQ(dm.find(0xC0000017), "Add device failied for \"%1\" \"%2\" with an unknown error %3\r\n");
    EXPECT_EQ(dm.find(0xC0000018), "The network path \"%2\" was not found for \"%1\"\r\n");
}

TEST(EventLogReporter, LevelChoosesTheEventTypeWhateverTheIdSays) {
    struct Case {
        TraceLevel level;
        std::optional<EventType> type;
    };
    const Case cases[] = {{1, EventType::Error}, {2, EventType::Warning}, {3, EventType::Information}, {0, {}}, {4, {}}};
    for (const Case& c : cases) {
        FakeEventLog log;
        EventLogReporter<char16_t> reporter(u"qvatdm", log);
        reporter.report(c.level, 0xC0000002, {});
        if (c.type) {
            ASSERT_EQ(log.reports.size(), 1u) << c.level;
            EXPECT_EQ(log.reports[0].type, *c.type);
            EXPECT_EQ(log.reports[0].id, 0xC0000002u);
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
    for (int i = 1; i <= 17; ++i) many.push_back(std::u16string(1, char16_t(u'a' + i)));
    const std::vector<std::u16string_view> views(many.begin(), many.end());
    reporter.report(Warning, 0x80000006, views);

    ASSERT_EQ(log.reports.size(), 2u);
    EXPECT_EQ(log.reports[0].strings, (std::vector<std::string>{"Z:", "\\\\host\\share \xC3\xA9"}));
    ASSERT_EQ(log.reports[1].strings.size(), 15u);
    EXPECT_EQ(log.reports[1].strings.back(), "p");
}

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
    removeEventSink(reporter);
    ASSERT_EQ(log.reports.size(), 1u);
    EXPECT_EQ(log.reports[0].id, 0x6Au);
    EXPECT_EQ(log.reports[0].strings, (std::vector<std::string>{"host", "4000", "10048"}));
}

// A unix datagram socket in a directory of the test's own, standing in for /dev/log.
class SyslogReceiver {
public:
    SyslogReceiver() : path_(dir_ / "log") {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ADD_FAILURE() << "bind " << path_;
    }
    ~SyslogReceiver() { ::close(fd_); }
    SyslogReceiver(const SyslogReceiver&) = delete;
    SyslogReceiver& operator=(const SyslogReceiver&) = delete;

    const std::string& path() const { return path_; }

    // The next datagram, or nothing within a second.
    std::optional<std::string> receive() {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 1000) != 1) return std::nullopt;
        char buffer[65536];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0) return std::nullopt;
        return std::string(buffer, static_cast<std::size_t>(n));
    }
    bool empty() {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) == 0;
    }

private:
    test::TempDir dir_;
    std::string path_;
    int fd_ = -1;
};

TEST(SyslogEventLog, SendsOneRfc5424DatagramPerEvent) {
    SyslogReceiver receiver;
    platform::SyslogEventLog log(driveAgentMessages(), receiver.path());
    EventLogReporter<char16_t> reporter(u"qvatdm", log);

    struct Case {
        TraceLevel level;
        std::uint32_t id;
        std::vector<std::u16string_view> strings;
        const char* pri;
        const char* msgid;
        const char* msg;
    };
    const Case cases[] = {
        {Error, 0xC000000A, {u"Z:", u"\\\\srv\\\u00e9t\u00e9"}, "<11>", "0xC000000A",
         " Access to \"Z:\" to the network resource \"\\\\srv\\\xC3\xA9t\xC3\xA9\" was denied"},
        {Warning, 0x80000009, {}, "<12>", "0x80000009", " Failed to find service provider for remove device"},
        {Information, 0xC0000004, {}, "<14>", "0xC0000004", " Caught an exception from the io layer \"%1\""},
        {Error, 0x12345, {u"only", u"strings"}, "<11>", "0x00012345", " only strings"},
        {Error, 0x12345, {}, "<11>", "0x00012345", ""},
    };
    const std::regex header(R"(<\d+>1 \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z [!-~]+ qvatdm (\d+) (0x[0-9A-F]{8}) -)");
    for (const Case& c : cases) {
        reporter.report(c.level, c.id, c.strings);
        const auto datagram = receiver.receive();
        ASSERT_TRUE(datagram) << c.msgid;
        EXPECT_TRUE(datagram->starts_with(c.pri)) << *datagram;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(*datagram, m, header)) << *datagram;
        EXPECT_EQ(m.position(0), 0);
        EXPECT_EQ(m[1].str(), std::to_string(getpid()));
        EXPECT_EQ(m[2].str(), c.msgid);
        EXPECT_EQ(m.suffix().str(), c.msg);
    }
    reporter.report(4, 0xC0000002, {});
    EXPECT_TRUE(receiver.empty());
}

TEST(SyslogEventLog, TakesTheSocketFromTheEnvironment) {
    SyslogReceiver receiver;
    ::setenv("QUORVANE_SYSLOG", receiver.path().c_str(), 1);
    const auto log = platform::makeSystemEventLog(lbAgentMessages());
    ::unsetenv("QUORVANE_SYSLOG");
    EXPECT_EQ(platform::SyslogEventLog::socketPathFromEnvironment(), "/dev/log");

    EventLogReporter<char> reporter("qvalbService", *log);
    reporter.report(Information, 0x64, std::vector<std::string_view>{"3579, 10, 3000"});
    const auto datagram = receiver.receive();
    ASSERT_TRUE(datagram);
    EXPECT_TRUE(datagram->starts_with("<14>1 ")) << *datagram;
    EXPECT_TRUE(datagram->ends_with(" qvalbService " + std::to_string(getpid()) +
                                    " 0x00000064 - The service was started. Port, window size, sample rate: 3579, 10, 3000"))
        << *datagram;
}

TEST(SyslogEventLog, UnreachableSocketDropsEventsSilently) {
    test::TempDir dir;
    for (const std::string& path : {dir / "nobody-listens", std::string(200, 'x')}) {
        platform::SyslogEventLog log(lbAgentMessages(), path);
        EventLogReporter<char> reporter("qvalbService", log);
        reporter.report(Error, 0x67, {});
    }
}

}  // namespace
}  // namespace qv
