// One table of requests and replies, run over 127.0.0.1 against a running
// qvalbservice -debug: the Linux program by default, or the program named by
// QV_AGENT_COMMAND (words separated by blanks, for example
// "wine build-windows/lbagent/qvalbservice.exe"; scripts/test-windows.sh runs
// it so). The figures of a <stats> element depend on the machine and on which
// counters it offers, so they are compared as "*"; everything else is
// compared byte for byte. The port comes from the program's own registry:
// -install -port N -allow 127.0.0.1 stores it and lets the table change the
// agent, and -remove at the end takes the service away again (on Windows with
// its key). An empty reply is a connection closed unanswered.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <regex>
#include <string>

#include "tests/lbagent/program/AgentProgram.h"
#include "tests/support/LoopbackPort.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::Clock;

std::string maskFigures(const std::string& reply) {
    static const std::regex stats("<stats >[^<]*</stats>");
    return std::regex_replace(reply, stats, "<stats >*</stats>");
}

const std::string decl = "<?xml version=\"1.0\" standalone=\"yes\" ?>";

std::string errorReply(const std::string& text) {
    return decl + "<qvalbreply type=\"error\" ><error >" + text + "</error><version >1.0</version></qvalbreply>";
}

struct Exchange {
    const char* what;
    std::string request;  // {udp}: the port of the test's datagram socket; {port}: the agent's request port
    std::string reply;
};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string create(const std::string& id, const std::string& extra = "") {
    return "<qvalbreq type=\"create\"><version>1.0</version><replyfreq>3000</replyfreq><percentchange>5</percentchange>"
           "<samplerate>3000</samplerate><windowsize>1</windowsize><host>127.0.0.1</host><port>{udp}</port><id>" +
           id + "</id>" + extra + "</qvalbreq>";
}

std::string kill(const std::string& id) {
    return "<qvalbreq type=\"kill\"><version>1.0</version><id>" + id + "</id></qvalbreq>";
}

const std::vector<Exchange> table = {
    {"get with qvalbinfo", "<qvalbreq type=\"get\"><qvalbinfo></qvalbinfo></qvalbreq>",
     decl + "<qvalbreply type=\"get\" ><port >{port}</port><samplerate >30</samplerate><stats >*</stats>"
            "<version >1.0</version><windowsize >3</windowsize></qvalbreply>"},
    {"the query form", "GET /?get&qvalbinfo HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n",
     decl + "<qvalbreply type=\"get\" ><port >{port}</port><samplerate >30</samplerate><stats >*</stats>"
            "<version >1.0</version><windowsize >3</windowsize></qvalbreply>"},
    {"get without qvalbinfo", "<qvalbreq type=\"get\"><version>1.0</version></qvalbreq>",
     decl + "<qvalbreply ></qvalbreply>"},
    {"create", create("7"),
     decl + "<qvalbreply type=\"create\" ><id >7</id><stats >*</stats><version >1.0</version></qvalbreply>"},
    {"identifier in use", create("7"), errorReply("Error. Duplicate Id 7 ")},
    // A kill of notifier 7 behind something other than white space, or behind a
    // query's request line, is never read: the rest is answered as a query.
    {"a tab after a method", "POST\t/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + kill("7"), errorReply("")},
    {"a leading NUL", std::string(1, '\0') + kill("7"), errorReply("")},
    {"a method without a space", "POST\r\nContent-Type: text/plain\r\n\r\n" + kill("7"), errorReply("")},
    {"a query with an XML body", "GET /?get HTTP/1.1\r\n\r\n" + kill("7"), decl + "<qvalbreply ></qvalbreply>"},
    {"a query and a POST carrying XML",
     "GET /?get HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nPOST / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + kill("7"),
     errorReply("")},
    {"a host that is no name or address", replaced(create("9"), "127.0.0.1", "x&y ]]> \""),
     errorReply("Error parsing host x&amp;y ]]&gt; \" ")},
    // What any web page can make a browser send, a valid request inside: never read.
    {"a browser's POST",
     "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\nContent-Length: 42\r\n\r\n" + create("10"), ""},
    {"an OPTIONS carrying a request", "OPTIONS /?create HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + create("11"), ""},
    {"a get of another path", "GET /index.html HTTP/1.1\r\n\r\n", ""},
    {"every element missing", "<qvalbreq type=\"create\"></qvalbreq>",
     errorReply("Error parsing replyfrequency:  Error parsing percentchange  Error parsing samplerate:  "
                "Error parsing windowsize  Error parsing host  Error parsing Port  Error parsing Id  ")},
    {"kill of an unknown id", "<qvalbreq type=\"kill\"><version>1.0</version><id>10</id></qvalbreq>",
     errorReply("Error. Non existent Id 10 ")},
    {"admin",
     "<qvalbreq type=\"admin\"><samplerate>6000</samplerate><windowsize>4</windowsize><port>{port}</port></qvalbreq>",
     decl + "<qvalbreply type=\"admin\" ><port >{port}</port><samplerate >6000</samplerate><version >1.0</version>"
            "<windowsize >4</windowsize></qvalbreply>"},
    {"unreadable admin values", "<qvalbreq type=\"admin\"><samplerate>x</samplerate><port>y</port></qvalbreq>",
     decl + "<qvalbreply type=\"admin\" ><error >Error parsing samplerate: x Error parsing windowsize  Error parsing "
            "Port y </error><version >1.0</version></qvalbreply>"},
    {"unknown type is echoed", "<qvalbreq type=\"foo\"><id>3</id><b>x</b></qvalbreq>",
     errorReply("<qvalbreq type=\"foo\" ><b >x</b><id >3</id></qvalbreq>")},
    {"a bare line", "hello", errorReply("")},
};

using RequestTable = test::AgentProgram;

TEST_F(RequestTable, EveryRequestTypeAnswersAsTheTableSays) {
    const int port = test::freeLoopbackPort();
    int udpPort = 0;
    const platform::UniqueFd udp = test::boundLoopbackSocket(SOCK_DGRAM, udpPort);
    timeval timeout{20, 0};
    ::setsockopt(udp.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ASSERT_TRUE(install({"-port", std::to_string(port), "-allow", "127.0.0.1"}));

    startAgent();
    EXPECT_TRUE(answers(port));
    for (const Exchange& row : table) {
        SCOPED_TRACE(row.what);
        const std::string request =
            replaced(replaced(row.request, "{udp}", std::to_string(udpPort)), "{port}", std::to_string(port));
        EXPECT_EQ(maskFigures(test::exchange(port, request)), replaced(row.reply, "{port}", std::to_string(port)));
    }
    char packet[2048];
    const ssize_t n = ::recv(udp.get(), packet, sizeof packet, 0);
    ASSERT_GT(n, 0) << "no data packet";
    EXPECT_EQ(maskFigures(std::string(packet, static_cast<std::size_t>(n))),
              "<qvalbdata ><id >7</id><seqno >0</seqno><stats >*</stats></qvalbdata>")
        << std::string(packet, static_cast<std::size_t>(n));

    const auto status = stopAgent();
    ASSERT_TRUE(status.has_value()) << "no end within 30 s of Ctrl+C";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_EQ(test::consoleText(dir / "agent.out"),
              "Debugging Quorvane Load Balancing Service.\nStopping Quorvane Load Balancing Service.\n");
}

}  // namespace
}  // namespace qv
