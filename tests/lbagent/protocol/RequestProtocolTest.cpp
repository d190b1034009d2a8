/*
 * Checks the agent's request protocol, in many places by comparing the complete reply text, so
 * that spacing, element order and escaping count as much as content. Tests on the listening
 * fixture store settings, call listen(), send requests over loopback connections and then look at
 * the server's live state and the stored values. Where a connection is not needed, replyFrom()
 * hands the request straight to a handler with a chosen peer address. Requests in one table go to
 * the same agent, so a row may depend on what earlier rows created, killed or changed. Plain table
 * tests cover the parts beneath without an agent: access lists, request reading, URL decoding and
 * host names.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lbagent/config/AccessList.h"
#include "lbagent/protocol/HostName.h"
#include "lbagent/protocol/RequestDocument.h"
#include "lbagent/protocol/RequestHandler.h"
#include "lbagent/stats/StatTable.h"
#include "support/format/Format.h"
#include "tests/lbagent/fakes/FakeSessionList.h"
#include "tests/lbagent/fakes/ListeningAgent.h"
#include "tests/lbagent/fakes/UdpSink.h"
#include "tests/support/HeldLock.h"
#include "tests/support/fakes/RecordingSinks.h"

namespace qv {
namespace {

// Has to stay above adminDone, which is built from it before the tests run: objects at namespace
// scope in one file are initialized in the order of their definitions.
const std::string decl(CXmlDocument::declaration);
// The figures a get reply carries when qvalbinfo is asked for, in the order the agent writes them.
// The replies are compared as text, so another order or a changed blank fails the tests that use
// it.
const std::string allStats = "<stats >bogo=0 cpu=100 vmax=0 vmem=0 pmax=256 pmem=0 sin=0 sout=0 rdp=0</stats>";

// The text goes in as it stands: a caller expecting escaped characters writes them escaped, and
// the blank that ends the agent's messages belongs to the argument. An empty text stands for a
// request whose type could not be told and which had nothing to echo.
std::string errorReply(const std::string& text) {
    return decl + "<qvalbreply type=\"error\" ><error >" + text + "</error><version >1.0</version></qvalbreply>";
}

// Every occurrence of from in text replaced by to.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement that itself contains from is
    // not replaced again. from must not be empty, since an empty string is found at every
    // position.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// One request and the complete reply expected for it. The label names the row in a failure
// message, and the request may still hold the {udp} placeholder.
struct Exchange {
    const char* what;
    std::string request;
    std::string reply;
};

// Fixture for tests that need an agent willing to take changes from 127.0.0.1. The constructor
// stores "allow" before a test calls listen() or builds an agent of its own, and a test that
// stores another value afterwards replaces it.
class RequestProtocolTest : public ::testing::Test, public test::ListeningAgent {
protected:
    // The tests' own address may change the agent; tests of the access lists set their own.
    RequestProtocolTest() { setString("allow", "127.0.0.1"); }

    // Runs the rows in order against one agent; {udp} in a request stands for
    // the port of a datagram sink on 127.0.0.1.
    void converse(const std::vector<Exchange>& rows) {
        for (const auto& row : rows) {
            // Without the label a failed comparison would point at the same source line for every
            // row.
            SCOPED_TRACE(row.what);
            // A mismatch is recorded and the loop goes on. As later rows rely on the state left by
            // earlier ones, the first failing row is the one to look at.
            EXPECT_EQ(ask(replaced(row.request, "{udp}", std::to_string(sink.port()))), row.reply);
        }
    }

    // Gives the notifiers that create requests ask for a real port to send to. It is built from
    // loop, which comes from a base class and therefore exists before this member is initialized.
    test::UdpSink sink{loop};
};

// Builds a create request with readable values throughout, so a test varies just the part it is
// about. extra lands behind the id, which is where stat elements are added. The port is left as
// {udp}, so the result must pass through converse() or replaced() before it is sent.
std::string createRequest(const std::string& id, const std::string& extra = "") {
    return "<qvalbreq type=\"create\"><version>1.0</version><replyfreq>30000</replyfreq><percentchange>5</percentchange>"
           "<samplerate>3000</samplerate><windowsize>1</windowsize><host>127.0.0.1</host><port>{udp}</port><id>" +
           id + "</id>" + extra + "</qvalbreq>";
}

// The rows build on each other: id 7 must exist before it can be a duplicate, and 65535 before it
// can be killed. A bad create collects one message for each unreadable element instead of stopping
// at the first, and a message shows the text that was sent, or nothing where the element is
// missing.
TEST_F(RequestProtocolTest, CreateAndKill) {
    listen();
    // Ids wrap to 16 bits, so -1 becomes 65535 and both spellings reach the same notifier; 0x0A is
    // read as hexadecimal and answered as 10. Unknown stat names are passed over: with nope among
    // pmax and bogo the two known ones remain, while CPU alone leaves none and the default of bogo
    // and cpu applies.
    converse({
        {"valid create without stat: mask 3", createRequest("7"),
         decl +
             "<qvalbreply type=\"create\" ><id >7</id><stats >bogo=0 cpu=100</stats><version >1.0</version></qvalbreply>"},
        {"identifier in use", createRequest("7"), errorReply("Error. Duplicate Id 7 ")},
        {"bad replyfreq and missing host, in reading order",
         "<qvalbreq type=\"create\"><replyfreq>abc</replyfreq><percentchange>5</percentchange><samplerate>3000</samplerate>"
         "<windowsize>1</windowsize><port>{udp}</port><id>8</id></qvalbreq>",
         errorReply("Error parsing replyfrequency: abc Error parsing host  ")},
        {"every element missing", "<qvalbreq type=\"create\"></qvalbreq>",
         errorReply("Error parsing replyfrequency:  Error parsing percentchange  Error parsing samplerate:  "
                    "Error parsing windowsize  Error parsing host  Error parsing Port  Error parsing Id  ")},
        {"a host that is no name or address, written back escaped",
         replaced(createRequest("11"), "127.0.0.1", "x&y ]]> \""), errorReply("Error parsing host x&amp;y ]]&gt; \" ")},
        {"an IPv4-mapped host", replaced(createRequest("11"), "127.0.0.1", "::ffff:127.0.0.1"),
         errorReply("Error parsing host ::ffff:127.0.0.1 ")},
        {"id -1 is 65535; upper-case stat is unknown, so mask 3", createRequest("-1", "<stat>CPU</stat>"),
         decl +
             "<qvalbreply type=\"create\" ><id >65535</id><stats >bogo=0 cpu=100</stats><version >1.0</version></qvalbreply>"},
        {"stat elements select the figures", createRequest("9", "<stat>pmax</stat><stat>nope</stat><stat>bogo</stat>"),
         decl +
             "<qvalbreply type=\"create\" ><id >9</id><stats >bogo=0 pmax=256</stats><version >1.0</version></qvalbreply>"},
        {"type in capitals, no version",
         "<qvalbreq type=\"CREATE\"><replyfreq>30000</replyfreq><percentchange>5</percentchange><samplerate>3000</samplerate>"
         "<windowsize>1</windowsize><host>127.0.0.1</host><port>{udp}</port><id>0x0A</id><stat>rdp</stat></qvalbreq>",
         decl + "<qvalbreply type=\"create\" ><id >10</id><stats >rdp=0</stats><version >1.0</version></qvalbreply>"},
        {"kill 65535 names the notifier of -1",
         "<qvalbreq type=\"kill\"><version>1.0</version><id>65535</id></qvalbreq>",
         decl + "<qvalbreply type=\"kill\" ><id >65535</id><version >1.0</version></qvalbreply>"},
        {"kill of an unknown id", "<qvalbreq type=\"kill\"><version>1.0</version><id>8</id></qvalbreq>",
         errorReply("Error. Non existent Id 8 ")},
        {"kill without id", "<qvalbreq type=\"kill\"><version>1.0</version></qvalbreq>",
         errorReply("Error parsing Id  ")},
        {"kill with an unreadable id", "<qvalbreq type=\"kill\"><id>x1</id></qvalbreq>",
         errorReply("Error parsing Id x1 ")},
    });
    // Four creates succeeded, 7, 65535, 9 and 10, and one kill took 65535 away again. The refused
    // requests must not have left anything registered.
    EXPECT_EQ(server->notifierCount(), 3u);  // 7, 9 and 10
    EXPECT_NE(server->findNotifier(7), nullptr);
    // The create for 8 had a readable id but a bad replyfreq and no host; one unreadable element
    // is enough to register nothing.
    EXPECT_EQ(server->findNotifier(8), nullptr);
}

// The limit counts the notifiers that exist now, not the creates made so far: with room for 2, the
// third is refused, and after a kill the very same request succeeds.
TEST_F(RequestProtocolTest, CreateBeyondMaxNotifiersIsRefused) {
    setString("maxnotifiers", "2");
    listen();
    converse({
        {"first", createRequest("1"),
         decl + "<qvalbreply type=\"create\" ><id >1</id><stats >bogo=0 cpu=100</stats>"
                "<version >1.0</version></qvalbreply>"},
        {"second", createRequest("2"),
         decl + "<qvalbreply type=\"create\" ><id >2</id><stats >bogo=0 cpu=100</stats>"
                "<version >1.0</version></qvalbreply>"},
        {"third: the registry is full", createRequest("3"), errorReply("Error. Too many notifiers 2 ")},
        {"a kill makes room", "<qvalbreq type=\"kill\"><id>1</id></qvalbreq>",
         decl + "<qvalbreply type=\"kill\" ><id >1</id><version >1.0</version></qvalbreply>"},
        {"third again", createRequest("3"),
         decl + "<qvalbreply type=\"create\" ><id >3</id><stats >bogo=0 cpu=100</stats>"
                "<version >1.0</version></qvalbreply>"},
    });
}

TEST_F(RequestProtocolTest, GetAndTheQueryForm) {
    // A value that is no whole number of seconds shows how get rounds: 2500 milliseconds are
    // reported as 2. An admin reply, by contrast, gives the rate in milliseconds.
    setString("samplerate", "2500");
    listen();
    // The child elements of a reply are in alphabetical order of their names, here port,
    // samplerate, stats, version, windowsize. The windowsize of 3 is the default, as this test
    // stores none.
    const std::string info = decl + "<qvalbreply type=\"get\" ><port >0</port><samplerate >2</samplerate>" + allStats +
                             "<version >1.0</version><windowsize >3</windowsize></qvalbreply>";
    // Without qvalbinfo a get is answered by an empty element that lacks even the type and the
    // version.
    const std::string bare = decl + "<qvalbreply ></qvalbreply>";
    // Escapes are decoded until none is left, so qvalbinf%256F becomes qvalbinf%6F and then
    // qvalbinfo. An unknown type in well-formed XML is echoed as markup inside the error element,
    // children sorted: b comes back ahead of id though it was sent behind it. Requests that are
    // neither XML nor a known query have nothing to echo and get an empty error.
    converse({
        {"get with qvalbinfo", "<qvalbreq type=\"get\"><qvalbinfo></qvalbinfo></qvalbreq>", info},
        {"get without qvalbinfo", "<qvalbreq type=\"get\"><version>1.0</version></qvalbreq>", bare},
        {"HTTP request line with headers", "GET /?get&qvalbinfo HTTP/1.0\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n",
         info},
        {"query without &", "GET /?get HTTP/1.1\r\n\r\n", bare},
        {"escapes and +", "GET /?%67et+&qvalbinf%256F HTTP/1.0\r\n\r\n", info},
        {"a second /? before the first &", "GET /x/?get/?qvalbinfo&other HTTP/1.0\r\n\r\n", info},
        {"a header holding \" http\" spoils the last parameter",
         "GET /?get&qvalbinfo HTTP/1.0\r\nReferer: http://example\r\n\r\n", bare},
        {"query of an unknown type", "GET /?foo&qvalbinfo HTTP/1.0\r\n\r\n", errorReply("")},
        {"a bare line", "hello", errorReply("")},
        {"nothing but white space", "\r\n", errorReply("")},
        {"XML followed by a line end is no XML and no query",
         "<qvalbreq type=\"get\"><qvalbinfo></qvalbinfo></qvalbreq>\r\n", errorReply("")},
        {"unknown XML type is echoed", "<qvalbreq type=\"foo\"><id>3</id><b>x</b></qvalbreq>",
         errorReply("<qvalbreq type=\"foo\" ><b >x</b><id >3</id></qvalbreq>")},
        {"absent type is echoed as empty", "<qvalbreq><id>3</id></qvalbreq>",
         errorReply("<qvalbreq type=\"\" ><id >3</id></qvalbreq>")},
        {"another root element", "<other type=\"get\"><qvalbinfo></qvalbinfo></other>",
         errorReply("<other type=\"get\" ><qvalbinfo ></qvalbinfo></other>")},
    });
}

// The expected text is produced by the server's own describeNotifiers(), so this test checks that
// the reply includes that description, not how its fields are laid out.
TEST_F(RequestProtocolTest, GetDescribesEveryNotifier) {
    listen();
    ASSERT_TRUE(server->createNotifier(sink.notifier(5, StatPmax)));
    CXmlDocument expected(true);
    expected.addElement("qvalbreply");
    expected.setAttribute("type", "get");
    // Enters the qvalbreply element just added, so that the notifiers are described inside it as
    // they are in a real reply.
    expected.down();
    server->describeNotifiers(expected);
    // Cuts off the declaration and the opening tag. The closing tag goes further below, leaving
    // the description alone, because the real reply has more elements behind it.
    const std::string connection =
        expected.toString().substr(decl.size() + std::string("<qvalbreply type=\"get\" >").size());
    const auto reply = ask("GET /?get&qvalbinfo HTTP/1.0\r\n\r\n");
    // Stops the test here when there is no reply, because the following lines dereference it.
    ASSERT_TRUE(reply);
    // Guards the next check: had describeNotifiers() written nothing, the fragment would be empty,
    // and an empty string is found in any reply.
    EXPECT_NE(reply->find("<connection >"), std::string::npos);
    EXPECT_NE(reply->find(connection.substr(0, connection.size() - std::string("</qvalbreply>").size())),
              std::string::npos);
    EXPECT_NE(reply->find("<port >0</port><samplerate >30</samplerate>"), std::string::npos);
}

// Asking for the port already in use changes the two window settings in place, and the notifier
// registered beforehand survives. A real change of port drops the notifiers, as a later test
// shows.
TEST_F(RequestProtocolTest, AdminChangesTheWindowsAndKeepsThePort) {
    listen();
    ASSERT_TRUE(server->createNotifier(sink.notifier(5, StatPmax)));
    // Begins after the setup, so that the events counted at the end come from the two admin
    // requests.
    test::TraceCapture<char> capture(Information);
    converse({
        {"admin with the current port",
         "<qvalbreq type=\"admin\"><version>1.0</version><samplerate>3000</samplerate><windowsize>4</windowsize><port>0</port></qvalbreq>",
         decl + "<qvalbreply type=\"admin\" ><port >0</port><samplerate >3000</samplerate><version >1.0</version>"
                "<windowsize >4</windowsize></qvalbreply>"},
        {"unreadable admin values change nothing",
         "<qvalbreq type=\"admin\"><samplerate>x</samplerate><port>y</port></qvalbreq>",
         decl +
             "<qvalbreply type=\"admin\" ><error >Error parsing samplerate: x Error parsing windowsize  Error parsing Port y "
             "</error><version >1.0</version></qvalbreply>"},
    });
    // The reply alone would not prove the change: the settings must be both stored and in force in
    // the running server. The second, unreadable request must have left these values alone.
    EXPECT_EQ(stored("windowsize"), "4");
    EXPECT_EQ(stored("samplerate"), "3000");
    EXPECT_EQ(server->currentWindowSize(), 4);
    EXPECT_EQ(server->currentSampleRate(), std::chrono::milliseconds(3000));
    EXPECT_EQ(server->notifierCount(), 1u);
    std::vector<std::string> changes;
    for (const auto& event : capture.events.events) {
        if (event.id == 0x66) changes.push_back(event.strings.at(0));
    }
    // Each event lists port, window size and sample rate. The two values are applied one after the
    // other, so the first event shows the new window of 4 with the old rate of 30000, and the
    // second shows both new. The unreadable request adds no third event.
    EXPECT_EQ(changes, (std::vector<std::string>{"0, 4, 30000 ", "0, 4, 3000 "}));
}

TEST_F(RequestProtocolTest, AdminToAPortHeldElsewhere) {
    listen();
    // Binding to port 0 lets the system choose a free port. The acceptor must live until the
    // requests are done, since its destruction would free the port and let the move succeed.
    asio::ip::tcp::acceptor holder(loop, {asio::ip::make_address_v4("127.0.0.1"), 0});
    const int held = holder.local_endpoint().port();
    // The listener's actual port, which differs from the configured 0 and so has to be noted
    // before the failed moves.
    const int before = port();
    // 0x10000 is 65536, one more than the highest port, and gets the same answer as an occupied
    // one. That message repeats the port as it was written in the request, in hexadecimal.
    converse(
        {{"held port",
          format(
              "<qvalbreq type=\"admin\"><samplerate>6000</samplerate><windowsize>2</windowsize><port>%d</port></qvalbreq>",
              held),
          decl +
              format(
                  "<qvalbreply type=\"admin\" ><error >Port %d is unavailable </error><version >1.0</version></qvalbreply>",
                  held)},
         {"port out of range",
          "<qvalbreq type=\"admin\"><samplerate>6000</samplerate><windowsize>2</windowsize><port>0x10000</port></qvalbreq>",
          decl +
              "<qvalbreply type=\"admin\" ><error >Port 0x10000 is unavailable </error><version >1.0</version></qvalbreply>"}});
    EXPECT_EQ(server->currentWindowSize(), 2);  // changed all the same
    EXPECT_EQ(server->currentSampleRate(), std::chrono::milliseconds(6000));
    // A failed move leaves the old listener at work and the stored port as it was, although the
    // other two settings of the same request took effect.
    EXPECT_EQ(port(), before);
    EXPECT_EQ(stored("port"), "0");
}

// The reply has to reach the client that asked, although its request closes the very listener it
// came in through.
TEST_F(RequestProtocolTest, AdminMovesTheListenerAndAnswersOnTheOldConnection) {
    listen();
    ASSERT_TRUE(server->createNotifier(sink.notifier(5, StatPmax)));
    const int oldPort = port();
    int newPort = 0;
    {
        // Finds a free port by letting the system choose one. The inner scope closes the probe
        // again, as the agent could not bind to the port while the probe held it.
        asio::ip::tcp::acceptor probe(loop, {asio::ip::make_address_v4("127.0.0.1"), 0});
        newPort = probe.local_endpoint().port();
    }
    // Connected before the move, and kept open by hand because ask() would not show which
    // connection the answer came over.
    test::LoopbackClient client(loop, oldPort);
    ASSERT_TRUE(client.connect());
    client.send(format(
        "<qvalbreq type=\"admin\"><samplerate>3000</samplerate><windowsize>3</windowsize><port>%d</port></qvalbreq>",
        newPort));
    EXPECT_EQ(client.receive(),
              decl + format("<qvalbreply type=\"admin\" ><port >%d</port><samplerate >3000</samplerate>"
                            "<version >1.0</version><windowsize >3</windowsize></qvalbreply>",
                            newPort));
    // Moving to another port removes the registered notifiers, unlike an admin request that names
    // the current port.
    EXPECT_EQ(server->notifierCount(), 0u);
    EXPECT_EQ(port(), newPort);
    EXPECT_EQ(stored("port"), std::to_string(newPort));
    // The old port must refuse new connections and the new one must answer, which shows that the
    // listener moved and was not merely doubled.
    EXPECT_FALSE(test::LoopbackClient(loop, oldPort).connect());
    EXPECT_TRUE(ask("GET /?get HTTP/1.0\r\n\r\n"));
}

// Port 0 is the configured value in the tests that use this request, so it changes the window size
// from 3 to 2 and the rate from 30000 to 6000 without moving the listener.
const std::string adminRequest =
    "<qvalbreq type=\"admin\"><samplerate>6000</samplerate><windowsize>2</windowsize><port>0</port></qvalbreq>";
const std::string adminDone = decl +
                              "<qvalbreply type=\"admin\" ><port >0</port><samplerate >6000</samplerate>"
                              "<version >1.0</version><windowsize >2</windowsize></qvalbreply>";

// Keeps the order in which the events were captured and keeps duplicates, so comparing with a
// one-element list also proves that an event was reported once.
std::vector<std::uint32_t> idsOf(const test::TraceCapture<char>& capture) {
    std::vector<std::uint32_t> ids;
    for (const auto& event : capture.events.events) ids.push_back(event.id);
    return ids;
}

TEST_F(RequestProtocolTest, AdminWaitsForAHeldLockWithoutHoldingUpRequests) {
    listen();
    test::HeldLock holder(registry.hiveOf(platform::RootKey::LocalMachine, serviceKey)->path() + ".lock");
    // Without the lock the admin request would simply succeed and the test would prove nothing
    // about waiting.
    ASSERT_TRUE(holder.held());
    test::TraceCapture<char> capture(Error);
    test::LoopbackClient admin(loop, port());
    ASSERT_TRUE(admin.connect());
    // Sends without reading the answer, so that the request is still waiting for the lock when the
    // next one comes in.
    admin.send(adminRequest);
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(ask("GET /?get"), decl + "<qvalbreply ></qvalbreply>");  // answered while the admin waits
    // Tells an answer given at once from one that had to wait until the admin request gave up on
    // the lock.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1));
    // The lock is still held here, so this waits until the agent gives up. The number in the reply
    // is the one the event carries below.
    EXPECT_EQ(admin.receive(), decl +
                                   "<qvalbreply type=\"admin\" ><error >Error writing settings 33 </error>"
                                   "<version >1.0</version></qvalbreply>");
    EXPECT_EQ(idsOf(capture), std::vector<std::uint32_t>{0x6E});
    EXPECT_EQ(capture.events.events.at(0).strings, std::vector<std::string>{"33"});
    // The settings are written before they take effect: when the write fails, the running server
    // and the stored values both keep the old window size.
    EXPECT_EQ(server->currentWindowSize(), 3);  // nothing changed
    EXPECT_EQ(stored("windowsize"), "3");

    // With the lock free, the same request goes through, so a failed write does not stop later
    // ones.
    holder.release();
    EXPECT_EQ(ask(adminRequest), adminDone);
    EXPECT_EQ(server->currentWindowSize(), 2);
    EXPECT_EQ(stored("windowsize"), "2");
    EXPECT_EQ(stored("samplerate"), "6000");
}

TEST_F(RequestProtocolTest, AdminWhoseWriteFailsSaysSo) {
    listen();
    // A directory where the lock file should be: every write fails, reads go on.
    const std::string lock = registry.hiveOf(platform::RootKey::LocalMachine, serviceKey)->path() + ".lock";
    // An earlier write may have left a lock file, and a directory cannot be created where a file
    // of that name exists. Removing a file that is not there is no error.
    std::filesystem::remove(lock);
    std::filesystem::create_directories(lock);
    test::TraceCapture<char> capture(Error);
    // This failure is told apart from a lock held by someone else, which gives 33 instead of 31,
    // but it raises the same event.
    EXPECT_EQ(ask(adminRequest), decl +
                                     "<qvalbreply type=\"admin\" ><error >Error writing settings 31 </error>"
                                     "<version >1.0</version></qvalbreply>");
    EXPECT_EQ(idsOf(capture), std::vector<std::uint32_t>{0x6E});
    EXPECT_EQ(server->currentSampleRate(), std::chrono::milliseconds(30000));
}

TEST_F(RequestProtocolTest, DamagedHiveAtStartIsReportedOnce) {
    // An output stream creates the file but not the directories above it.
    std::filesystem::create_directories(dir.path() / "registry/qvalbservice");
    const std::string hive = registry.hiveOf(platform::RootKey::LocalMachine, serviceKey)->path();
    std::ofstream(hive) << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\" << serviceKey << "]\n\"port\"=\"4000\"\nbroken\n";
    test::TraceCapture<char> capture(Error);
    CDataServer agent("qvalbService", platform);
    EXPECT_EQ(idsOf(capture), std::vector<std::uint32_t>{0x6F});
    EXPECT_EQ(capture.events.events.at(0).strings, (std::vector<std::string>{hive, "5", "neither a key nor a value"}));
    EXPECT_EQ(agent.getPort(), 3579);  // the defaults
}

// The sessions request: each session's user, state and start of that state,
// the users' names escaped as every reply's texts are.
TEST_F(RequestProtocolTest, SessionsTellWhoHasASession) {
    test::FakeSessionList sessions;
    // Set before listen(), so that the agent never sees another session list.
    platform.sessions = &sessions;
    listen();
    const std::string request = "<qvalbreq type=\"sessions\"></qvalbreq>";
    // An empty list is a valid answer without session elements. A list that could not be read is
    // something else and gives an error further below.
    sessions.sessions = std::vector<UserSession>{};
    EXPECT_EQ(ask(request), decl + "<qvalbreply type=\"sessions\" ><version >1.0</version></qvalbreply>");

    // The names show what is escaped: &, < and > are, while the quotation mark and the backslash
    // stay as they are. The sessions keep the order of the list, and a time of 0 is written like
    // any other.
    sessions.sessions = std::vector<UserSession>{
        {"alice", false, 1'700'000'000}, {"CORP\\Bob", true, 1'700'000'100}, {"a&b <c>\"</user>", true, 0}};
    const std::string listed =
        decl +
        "<qvalbreply type=\"sessions\" >"
        "<session ><since >1700000000</since><state >disconnected</state><user >alice</user></session>"
        "<session ><since >1700000100</since><state >connected</state><user >CORP\\Bob</user></session>"
        "<session ><since >0</since><state >connected</state><user >a&amp;b &lt;c&gt;\"&lt;/user&gt;</user></session>"
        "<version >1.0</version></qvalbreply>";
    EXPECT_EQ(ask(request), listed);
    EXPECT_EQ(ask("<qvalbreq type=\"SESSIONS\"><version>1.0</version></qvalbreq>"), listed);
    EXPECT_EQ(ask("GET /?sessions HTTP/1.0\r\n\r\n"), listed);

    sessions.sessions = std::nullopt;
    EXPECT_EQ(ask(request), errorReply("Error reading sessions "));
    // get and the agent check never name a user.
    sessions.sessions = std::vector<UserSession>{{"alice", true, 1}};
    EXPECT_EQ(ask("GET /?get&qvalbinfo")->find("alice"), std::string::npos);
    // One call for the empty list, three for the listed sessions and one for the failed reading.
    // The get just before added none, so it did not even ask for the sessions.
    EXPECT_EQ(sessions.calls, 5);
}

// The reply the handler gives a request from peer, without a connection.
std::string replyFrom(CDataServer& server, const char* peer, const std::string& request) {
    std::string reply;
    // The callback writes to a local variable, so this helper suits requests that are answered
    // before reply() returns. An answer that came later would be missed and an empty string
    // returned.
    std::make_shared<RequestHandler>(server, asio::ip::make_address(peer))->reply(request, [&](std::string text) {
        reply = std::move(text);
    });
    return reply;
}

// What the file would allow if it could be read is not what a typo lets in:
// every list closes.
TEST_F(RequestProtocolTest, ADamagedHiveClosesEveryAccessList) {
    // The damage sits under an unrelated key, while "allow" itself is readable and names
    // 127.0.0.1. The refusals below thus come from the state of the file and not from the list.
    const std::string key = "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\qvalbService]\n";
    std::ofstream(registry.hiveOf(platform::RootKey::LocalMachine, serviceKey)->path())
        << "REGEDIT4\n\n" + key +
               "\"allow\"=\"10.9.9.9 127.0.0.1\"\n\n[HKEY_LOCAL_MACHINE\\Software\\Other]\n\"x\"=oops\n";
    test::TraceCapture<char> capture(Error);
    CDataServer agent("qvalbService", platform);
    EXPECT_EQ(idsOf(capture), std::vector<std::uint32_t>{0x6F});
    const std::string refused = errorReply("Error. Not allowed from 127.0.0.1 ");
    // No sink is needed behind the port: 9 merely turns the placeholder into a readable number.
    EXPECT_EQ(replyFrom(agent, "127.0.0.1", replaced(createRequest("1"), "{udp}", "9")), refused);
    EXPECT_EQ(replyFrom(agent, "127.0.0.1", adminRequest), refused);
    // In a readable file a missing "allowget" leaves get open to everybody. A damaged file closes
    // it too, as nobody can tell whether the list was there.
    EXPECT_EQ(replyFrom(agent, "127.0.0.1", "GET /?get"), refused);
    EXPECT_EQ(agent.notifierCount(), 0u);
}

// A value of another type than text cannot be read as a list: it lets nobody in.
TEST_F(RequestProtocolTest, AnAccessListOfAnotherTypeLetsNobodyIn) {
    // A list that is present but unreadable must not count as missing, because a missing
    // "allowget" would let this get through.
    setDword("allowget", 0x0100007F);
    CDataServer agent("qvalbService", platform);
    EXPECT_EQ(replyFrom(agent, "127.0.0.1", "GET /?get"), errorReply("Error. Not allowed from 127.0.0.1 "));
}

TEST_F(RequestProtocolTest, AccessListsDecideWhoMayAsk) {
    // Commas, semicolons and blanks all separate entries. The last entry is no address and is
    // dropped without spoiling the ones before it.
    setString("allow", "10.0.0.0/8, 127.0.0.1;127.0.0.4;bogus");
    listen();
    // Connects from the given loopback address, which is the peer the agent sees. port() is read
    // at each call, so the lambda still works after the second listen() further down.
    auto from = [&](const char* address, const std::string& request) {
        return test::LoopbackClient(loop, port(), address)
            .exchange(replaced(request, "{udp}", std::to_string(sink.port())));
    };
    const std::string refused = errorReply("Error. Not allowed from 127.0.0.2 ");
    EXPECT_EQ(from("127.0.0.2", createRequest("1")), refused);
    EXPECT_EQ(from("127.0.0.2", "<qvalbreq type=\"kill\"><id>1</id></qvalbreq>"), refused);
    EXPECT_EQ(from("127.0.0.2", adminRequest), refused);
    EXPECT_EQ(from("127.0.0.2", "<qvalbreq type=\"sessions\"></qvalbreq>"), refused);
    EXPECT_EQ(from("127.0.0.2", "GET /?get"), decl + "<qvalbreply ></qvalbreply>");  // get stays open
    // A refusal has to come before any effect: nothing was registered, and the window size is
    // still 3 and not the 2 the admin request asked for.
    EXPECT_EQ(server->notifierCount(), 0u);
    EXPECT_EQ(server->currentWindowSize(), 3);
    EXPECT_NE(from("127.0.0.1", createRequest("1"))->find("type=\"create\""), std::string::npos);
    // Looks for a port element right behind the type, because a failed admin request also has the
    // type admin but carries an error element there.
    EXPECT_NE(from("127.0.0.4", adminRequest)->find("type=\"admin\" ><port "), std::string::npos);

    // "allowadmin" narrows admin within "allow"; create and kill still follow "allow".
    setString("allowadmin", "127.0.0.1 127.0.0.2");
    setString("allowget", "127.0.0.1/32");
    // Brings the agent up again after the new lists are stored, so that the requests below are
    // judged by them.
    listen();
    EXPECT_NE(from("127.0.0.1", adminRequest)->find("type=\"admin\" ><port "), std::string::npos);
    EXPECT_EQ(from("127.0.0.2", adminRequest), refused);  // on allowadmin, but not on allow
    EXPECT_EQ(from("127.0.0.4", adminRequest), errorReply("Error. Not allowed from 127.0.0.4 "));
    EXPECT_NE(from("127.0.0.4", createRequest("2"))->find("type=\"create\""), std::string::npos);
    EXPECT_EQ(from("127.0.0.2", "GET /?get"), refused);
    EXPECT_EQ(from("127.0.0.1", "GET /?get"), decl + "<qvalbreply ></qvalbreply>");
}

// "allowget" and "allowadmin" narrow what they are for as soon as they are
// there: one that names no address lets nobody in, as "allow" does.
TEST_F(RequestProtocolTest, AnAccessListThatNamesNoAddressLetsNobodyIn) {
    const std::string refused = errorReply("Error. Not allowed from 127.0.0.1 ");
    // Separators only, a blank and an empty text: three ways for a list to be present without
    // naming anybody. A missing "allowget" would leave get open instead.
    for (const char* value : {",;", " ", ""}) {
        SCOPED_TRACE(std::string("\"") + value + "\"");
        setString("allowget", value);
        setString("allowadmin", value);
        // A new agent for each value, built after both lists are stored.
        CDataServer agent("qvalbService", platform);
        EXPECT_EQ(replyFrom(agent, "127.0.0.1", "GET /?get"), refused);
        EXPECT_EQ(replyFrom(agent, "127.0.0.1", adminRequest), refused);
        EXPECT_NE(replyFrom(agent, "127.0.0.1", replaced(createRequest("1"), "{udp}", "9")).find("type=\"create\""),
                  std::string::npos);  // "allow" still decides
    }
}

// A fresh install, "allow" missing or blank: nobody may change the agent, the
// machine itself included; anybody may read it.
class ClosedAgentTest : public ::testing::Test, public test::AgentFixture {};

// Uses a fixture of its own because RequestProtocolTest stores an "allow" list in its constructor,
// and this test needs an agent without one.
TEST_F(ClosedAgentTest, NobodyMayChangeAFreshAgent) {
    // The round without a list has to come first: once the blank value is stored, it stays for the
    // rest of the test.
    for (const bool blank : {false, true}) {
        if (blank) setString("allow", " ");
        CDataServer agent("qvalbService", platform);
        for (const char* peer : {"127.0.0.1", "::1", "10.0.0.5"}) {
            SCOPED_TRACE(peer);
            const std::string refused = errorReply(format("Error. Not allowed from %s ", peer));
            EXPECT_EQ(replyFrom(agent, peer, replaced(createRequest("1"), "{udp}", "9")), refused);
            EXPECT_EQ(replyFrom(agent, peer, "<qvalbreq type=\"kill\"><id>1</id></qvalbreq>"), refused);
            EXPECT_EQ(replyFrom(agent, peer, adminRequest), refused);
            EXPECT_EQ(replyFrom(agent, peer, "<qvalbreq type=\"sessions\"></qvalbreq>"), refused);
            EXPECT_EQ(replyFrom(agent, peer, "GET /?get"), decl + "<qvalbreply ></qvalbreply>");
        }
        EXPECT_EQ(agent.notifierCount(), 0u);
        // The admin requests asked for a window size of 2, so the default of 3 shows that none of
        // them was carried out.
        EXPECT_EQ(stored("windowsize"), "3");
    }
}

TEST(AccessList, AddressesAndRanges) {
    struct Case {
        const char* list;
        const char* peer;
        bool permitted;
    };
    const Case cases[] = {
        {"", "192.0.2.1", false},
        {"192.0.2.1", "192.0.2.1", true},
        {"192.0.2.1", "192.0.2.2", false},
        {"192.0.2.0/24", "192.0.2.200", true},
        {"192.0.2.0/25", "192.0.2.200", false},
        {"0.0.0.0/0", "203.0.113.9", true},
        {"10.1.2.3/12", "10.15.0.1", true},
        {"192.0.2.1", "::ffff:192.0.2.1", true},
        {"::ffff:192.0.2.1", "192.0.2.1", true},
        {"fd00::/8", "fd12::1", true},
        {"fd00::/8", "fe80::1", false},
        {"192.0.2.0/24", "::1", false},
        {"not-an-address", "192.0.2.1", false},
        {"192.0.2.0/33 192.0.2.0/x", "192.0.2.1", false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> rejected;
        const AccessList list = AccessList::parse(c.list, rejected);
        EXPECT_EQ(list.permits(asio::ip::make_address(c.peer)), c.permitted) << c.list << " " << c.peer;
    }
    std::vector<std::string> rejected;
    // Rejected entries are reported in order and without the blanks around them. The gaps between
    // neighbouring separators are not entries, so they are not reported.
    AccessList::parse(" 192.0.2.1 ,x;; 10.0.0.0/8/1 ", rejected);
    EXPECT_EQ(rejected, (std::vector<std::string>{"x", "10.0.0.0/8/1"}));
    // Whether a list narrows anything: only a missing one does not.
    EXPECT_FALSE(AccessList().isGiven());
    EXPECT_TRUE(AccessList::parse(" ;, ", rejected).isGiven());
    EXPECT_TRUE(AccessList::parse("", rejected).isGiven());
    EXPECT_TRUE(AccessList::parse("bogus", rejected).isGiven());
    EXPECT_TRUE(AccessList::unreadable().isGiven());
}

TEST(RequestDocument, OnlyTheTwoRequestFormsAreRead) {
    // The flag is true for an HTTP request that is not a GET with "/?" in its target. Only the
    // request line counts: a "/?" in a Referer header does not help, and leading line ends are
    // skipped before the method is looked at. Text without an HTTP request line is left to the
    // parser, hence false even for hello.
    const std::pair<const char*, bool> cases[] = {
        {"<qvalbreq type=\"get\"></qvalbreq>", false},
        {" \r\n\t<qvalbreq type=\"get\"></qvalbreq>", false},
        {"GET /?get&qvalbinfo HTTP/1.1\r\n", false},
        {"get /?get", false},
        {"/kill", false},
        {"hello", false},
        {"", false},
        {"POST / HTTP/1.1\r\nContent-Type: text/plain\r\n\r\n<qvalbreq type=\"create\"></qvalbreq>", true},
        {"OPTIONS /?create HTTP/1.1\r\n", true},
        {"PUT /?create&id HTTP/1.1\r\n", true},
        {"HEAD /?get HTTP/1.1\r\n", true},
        {"GET / HTTP/1.1\r\n", true},
        {"GET /favicon.ico HTTP/1.1\r\n", true},
        {"GET /x/?get HTTP/1.1\r\n", false},
        {"GET /x?get/? HTTP/1.1\r\n", false},
        {"GET /x HTTP/1.1\r\nReferer: http://a/?get\r\n", true},
        {"M-SEARCH * HTTP/1.1\r\n", true},
        {"\r\nPOST /?get HTTP/1.0\r\n", true},
    };
    for (const auto& [text, other] : cases) EXPECT_EQ(CRequestDocument::isOtherHttpRequest(text), other) << text;
}

TEST(RequestDocument, AQueryIsReadAsOneWhateverFollowsIt) {
    const std::string kill = "<qvalbreq type=\"kill\"><id>7</id></qvalbreq>";
    // White space may precede XML, but any other text in front means that the request is read as a
    // query. The kill document behind it must then never take effect, not even when the query's
    // own type is unknown.
    const std::pair<std::string, int> cases[] = {
        {" \r\n" + kill, CRequestDocument::Kill},
        {"GET /?get HTTP/1.1\r\n\r\n" + kill, CRequestDocument::Get},
        {"get /x/?get&qvalbinfo HTTP/1.0\r\n" + kill, CRequestDocument::Get},
        {"GET /?foo HTTP/1.1\r\n\r\n" + kill, CRequestDocument::NoType},
        {"GET\t/?get HTTP/1.1\r\n\r\n" + kill, CRequestDocument::Get},  // no request line: read as a query anyway
        {"x" + kill, CRequestDocument::NoType},
    };
    for (const auto& [text, type] : cases) {
        // A new document for each row, so that no type is left over from the row before.
        CRequestDocument document;
        document.parseRequest(text);
        EXPECT_EQ(document.type(), type) << text;
    }
}

TEST(HostName, NamesAndAddressesOnly) {
    // The longest name has three labels of 63, one of 61 and three dots, 253 characters; one more
    // is refused. The entry with the zero byte is given its length of 10, since it would otherwise
    // end at that byte and be the valid 10.0.0.5. A numeric last label makes the text a number, so
    // pc1.0x1f fails while 123.example passes.
    const std::pair<std::string, bool> cases[] = {
        {"pc1", true},
        {"lb-1.farm.example.", true},
        {"10.0.0.5", true},
        {"::1", true},
        {"fe80::1%lo", true},
        {"2001:db8::5", true},
        {std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(61, 'd'),
         true},  // 253 characters
        {std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(62, 'd'),
         false},
        {std::string(64, 'a'), false},
        {"", false},
        {".", false},
        {"a..b", false},
        {".a", false},
        {"x&y ]]> \"", false},
        {"pc1\n<14>forged", false},
        {"pc_1", false},
        {"pc1 ", false},
        {"fe80::1%<x>", false},
        {std::string("10.0.0.5\0x", 10), false},
        // A number is an IPv4 address in dotted-quad form only, never in the system's other forms.
        {"127.1", false},
        {"0x7f000001", false},
        {"0X7F000001", false},
        {"2130706433", false},
        {"017700000001", false},
        {"010.0.0.1", false},
        {"10.0.0.5.", false},
        {"pc1.0x1f", false},
        {"1e100.net", true},
        {"pc.0xg", true},
        {"123.example", true},
        // Labels neither begin nor end with '-'.
        {"-leading.example", false},
        {"trailing-.example", false},
        {"pc1.-a", false},
        {"a-b.c-d", true},
        // An IPv4 host is named by its IPv4 address, not an IPv4-mapped IPv6 one.
        {"::ffff:127.0.0.1", false},
        {"::ffff:7f00:1", false},
    };
    for (const auto& [host, valid] : cases) EXPECT_EQ(isHostNameOrAddress(host), valid) << host;
}

TEST(RequestDocument, UrlDecode) {
    // Decoding is repeated until nothing changes: %252541 becomes %2541, then %41, then A. A
    // percent sign without two hexadecimal digits behind it stays as it is, which also ends the
    // repetition for %25zz at %zz. Bytes above 127 pass through unchanged.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"a+b", "a b"},
        {"%41%62", "Ab"},
        {"%2541", "A"},
        {"%252541", "A"},
        {"%25", "%"},
        {"%25zz", "%zz"},
        {"%zz", "%zz"},
        {"%4", "%4"},
        {"%", "%"},
        {"x%", "x%"},
        {"%e9t\xe9", "\xe9t\xe9"},
        {"tab\there", "tab\there"},
    };
    for (const auto& [token, decoded] : cases) EXPECT_EQ(CRequestDocument::urlDecode(token), decoded) << token;
}

TEST(RequestDocument, QueryParameters) {
    CRequestDocument document;
    // Type and parameters are turned to lower case. A parameter is not split at its equals sign:
    // Host%3Dpc1 becomes an element named host=pc1 as a whole. The empty parameter and the one
    // that decodes to a blank are dropped.
    document.parseRequest("GET /?Get&Host%3Dpc1&&%20&qvalbinfo HTTP/1.1\r\n");
    EXPECT_EQ(document.type(), CRequestDocument::Get);
    EXPECT_EQ(document.toString(), "<qvalbreq type=\"get\" ><host=pc1 ></host=pc1><qvalbinfo ></qvalbinfo></qvalbreq>");

    CRequestDocument noQuery;
    noQuery.parseRequest("/kill");  // without "/?" the type begins at the second character
    EXPECT_EQ(noQuery.type(), CRequestDocument::Kill);

    // Up to the bound the parameters are read; one more and the query has no type.
    for (const std::size_t count : {std::size_t{3}, std::size_t{4}}) {
        std::string query = "GET /?get";
        for (std::size_t i = 0; i < count; ++i) query += "&p" + std::to_string(i);
        // The bound applies to the parameters and does not count the type: get with p0, p1 and p2
        // is accepted, and p3 is one too many.
        CRequestDocument bounded(3);
        bounded.parseRequest(query);
        EXPECT_EQ(bounded.type(), count <= 3 ? CRequestDocument::Get : CRequestDocument::NoType) << count;
        if (count > 3) {
            // Nothing of an oversized query is kept, neither its type nor the parameters below the
            // bound.
            EXPECT_EQ(bounded.toString(), "");
        }
    }
}

TEST_F(RequestProtocolTest, QueryWithTooManyParametersIsAnsweredAsOneWithoutAType) {
    setString("maxqueryparameters", "2");
    listen();
    // Exactly two parameters, qvalbinfo and x, as the type does not count. Adding y makes three,
    // and the same get is then answered with an empty error.
    const auto atTheBound = ask("GET /?get&qvalbinfo&x");
    ASSERT_TRUE(atTheBound);
    EXPECT_NE(atTheBound->find("<qvalbreply type=\"get\" >"), std::string::npos);
    EXPECT_EQ(ask("GET /?get&qvalbinfo&x&y"), errorReply(""));
}

}  // namespace
}  // namespace qv
