// The client's side of the drive protocol against the agent's own encoders:
// the handshake, the AddDevice frames, the per-drive lines, and bytes cut
// anywhere, bad, oversized or from an agent that started again.

#include <gtest/gtest.h>

#include "client/protocol/ClientMessages.h"
#include "client/protocol/ClientSession.h"
#include "driveagent/codec/Codec.h"
#include "driveagent/codec/MemoryOutput.h"

namespace qv::dm::client {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Keeps what the session sends and logs, in order, for the tests to compare. The log level is not
// kept.
struct RecordingLink : ClientLink {
    std::vector<Bytes> sent;
    std::vector<std::string> lines;
    void send(Bytes bytes) override { sent.push_back(std::move(bytes)); }
    void log(LogLevel, const std::string& line) override { lines.push_back(line); }
};

// An agent's greeting, by default one this client can serve; the tests change the major version or
// the provider name to make one it cannot.
Bytes initMessage(std::uint8_t major = 1, std::u16string entry = u"smb") {
    InitMessage init;
    init.major = major;
    init.entries.push_back({std::move(entry), {0}});
    MemoryOutput out;
    writeInit(out, init);
    return out.bytes;
}

Bytes addReply(std::uint32_t id, std::uint8_t result, std::u16string localName) {
    MemoryOutput out;
    writeAddReply(out, AddReply(id, result, std::move(localName), result == 0 ? 1 : 0, 0));
    return out.bytes;
}

Bytes removeReply(std::uint32_t id, std::uint8_t result) {
    MemoryOutput out;
    writeReply(out, Reply(MessageCode::RemoveDeviceReply, id, result));
    return out.bytes;
}

// Joins messages into one chunk, as a channel may deliver them.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The order matters: the session numbers its devices from 1 in this order, so in the replies 1 is
// H and 2 is P.
std::vector<Share> twoShares(std::shared_ptr<const Login> login = nullptr) {
    return {{u'H', Share::Search::None, u"Home", u"smb://127.0.0.1/share", login},
            {u'P', Share::Search::Up, u"data", u"smb://server/data", login}};
}

std::shared_ptr<const Login> alice() {
    return std::make_shared<const Login>(Login{"alice", SecretUtf8(std::string("pw 1"))});
}

// The session writes to link, which is therefore declared first and destroyed last.
class ClientSessionTest : public ::testing::Test {
protected:
    RecordingLink link;
    ClientSession session{twoShares(alice()), link};

    void receive(const Bytes& bytes) { session.receive(bytes); }
    // Clears the greeting's log line so that a test sees only its own lines. The three messages
    // sent stay in link.sent.
    void handshake() {
        receive(initMessage());
        link.lines.clear();
    }
};

TEST_F(ClientSessionTest, AnswersTheInitMessageAndAsksForEveryShare) {
    receive(initMessage());
    // One reply to the greeting and one request for each share, sent without waiting for the
    // agent's answers.
    ASSERT_EQ(link.sent.size(), 3u);
    EXPECT_EQ(link.sent[0], encodeInitReply(1, 0));

    AddDeviceFrame home;
    home.deviceId = 1;
    home.uri = u"smb://127.0.0.1/share";
    home.deviceName = u"H";
    home.displayName = u"Home";
    home.user = "alice";
    home.password = SecretUtf8(std::string("pw 1"));
    EXPECT_EQ(link.sent[1], encodeAddDevice(home));

    AddDeviceFrame data;
    data.deviceId = 2;
    data.uri = u"smb://server/data";
    data.deviceName = u"P";
    data.displayName = u"data";
    data.user = "alice";
    data.password = SecretUtf8(std::string("pw 1"));
    // P was given with a search upwards, so its request carries both search flags and an
    // alternative name. H is exact and leaves these fields at their defaults.
    data.search = true;
    data.searchUp = true;
    data.alternativeName = u"P";
    EXPECT_EQ(link.sent[2], encodeAddDevice(data));
    EXPECT_EQ(link.lines, std::vector<std::string>{"agent version 1.0: asking for 2 drive(s)"});
}

TEST_F(ClientSessionTest, OneLinePerReply) {
    handshake();
    // Both replies arrive in one chunk and must both be read. Result 0 is success; any other value
    // used here appears in the line as the agent's number.
    receive(addReply(1, 0, u"H:") + addReply(2, 1, u""));
    receive(removeReply(1, 0) + removeReply(2, 2));
    EXPECT_EQ(link.lines,
              (std::vector<std::string>{"H: connected", "P: not connected: the agent refused it (1)", "H: disconnected",
                                        "P: not disconnected: the agent refused it (2)"}));
}

// The agent may connect another letter than the one asked for. The line then names both, P as
// asked and Q: as given; when they agree, the letter appears once.
TEST_F(ClientSessionTest, ALetterFoundBySearchIsNamed) {
    handshake();
    receive(addReply(2, 0, u"Q:"));
    EXPECT_EQ(link.lines, std::vector<std::string>{"P: connected as Q:"});
}

// Every split of the agent's stream, down to single bytes, gives the same lines.
TEST_F(ClientSessionTest, BytesCutAnywhereReadTheSame) {
    const Bytes stream = initMessage() + addReply(1, 0, u"H:") + addReply(2, 0, u"P:");
    // The sizes put the cuts at different places, inside the headers as well as inside the names.
    // Each size gets a session of its own, so nothing half read carries over.
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{9}, std::size_t{13}}) {
        RecordingLink fresh;
        ClientSession cut(twoShares(), fresh);
        for (std::size_t i = 0; i < stream.size(); i += piece)
            cut.receive(std::span(stream).subspan(i, std::min(piece, stream.size() - i)));
        EXPECT_EQ(fresh.sent.size(), 3u) << "pieces of " << piece;
        EXPECT_EQ(fresh.lines, (std::vector<std::string>{"agent version 1.0: asking for 2 drive(s)", "H: connected",
                                                         "P: connected"}))
            << "pieces of " << piece;
    }
}

TEST_F(ClientSessionTest, BadBytesAreDroppedWithALine) {
    // A frame begins with one byte of code and four bytes of length, lowest byte first: 3, 8, 0,
    // 0, 0 is code 3 with length 8. The last case is a well-formed reply: it is read to its end
    // and then ignored because device 9 was never asked for, so nothing is counted as dropped.
    const struct {
        const char* name;
        Bytes bytes;
        std::string line;
    } cases[] = {
        {"length below 9", Bytes{3, 8, 0, 0, 0, 1, 0, 0, 0},
         "dropped 9 received bytes: bad frame header (code 3, length 8)"},
        {"code the agent never sends", Bytes{7, 9, 0, 0, 0, 1, 0, 0, 0},
         "dropped 9 received bytes: bad frame header (code 7, length 9)"},
        {"RemoveDeviceReply of another length", Bytes{3, 11, 0, 0, 0, 1, 0, 0, 0, 0, 0},
         "dropped 11 received bytes: bad frame header (code 3, length 11)"},

        {"reply for a device never asked for", addReply(9, 0, u"Z:"),
         "AddDeviceReply for device 9, which was not asked for: ignored"},
    };
    for (const auto& c : cases) {
        handshake();
        receive(c.bytes);
        EXPECT_EQ(link.lines, std::vector<std::string>{c.line}) << c.name;
        // Returns the session to the state before the greeting, so the next case's handshake is
        // read as a first one.
        session.reset();
    }
}

// The AddDeviceReply's header counts the local name in UTF-16 code units, so
// it is measured by its fields: a name of three-byte characters reads whole.
TEST_F(ClientSessionTest, AddReplyIsMeasuredByItsFields) {
    handshake();
    // The name is three UTF-16 units but six bytes in UTF-8. Measured by the header's count, the
    // first message would end three bytes early and the reply for P would be lost.
    receive(addReply(1, 0, u"\u00C4\u20AC:") + addReply(2, 0, u"P:"));
    EXPECT_EQ(link.lines, (std::vector<std::string>{"H: connected as \u00C4\u20AC:", "P: connected"}));
}

// Garbage never makes the client keep more than one message's worth: a chunk
// that makes no sense is dropped as it comes, and the next handshake works.
TEST_F(ClientSessionTest, GarbageIsDroppedAsItComes) {
    handshake();
    // Every byte is 0xEE, so the code reads as 238 and the length as 0xEEEEEEEE, which is
    // 4008636142. Waiting for such a length would hold back all that follows.
    const Bytes junk(1600, 0xEE);
    for (int i = 0; i < 1000; ++i) receive(junk);
    // One line for each chunk shows that each was judged by itself and that no rest of it was
    // joined to the next.
    EXPECT_EQ(link.lines.size(), 1000u);
    EXPECT_EQ(link.lines.front(), "dropped 1600 received bytes: bad frame header (code 238, length 4008636142)");
    // A good frame at the start of the next chunk is read at once, without a new handshake.
    receive(addReply(1, 0, u"H:"));
    EXPECT_EQ(link.lines.back(), "H: connected");
}

// An agent that starts again in the session sends a new InitMessage while
// replies are still due: the client answers it and asks again.
TEST_F(ClientSessionTest, AnInitMessageBetweenRepliesStartsAgain) {
    handshake();
    receive(addReply(1, 0, u"H:"));
    link.sent.clear();
    const Bytes init = initMessage();
    // Five bytes are not yet a whole greeting. They must be kept, and nothing may be sent for
    // them.
    receive(Bytes(init.begin(), init.begin() + 5));
    EXPECT_TRUE(link.sent.empty());
    receive(Bytes(init.begin() + 5, init.end()));
    EXPECT_EQ(link.sent.size(), 3u);
    // The devices are asked for again under the same numbers, so a second reply for device 1 is
    // expected and not taken for a stray one.
    receive(addReply(1, 0, u"H:") + addReply(2, 0, u"P:"));
    EXPECT_EQ(link.lines.back(), "P: connected");
}

// Two ways to end without drives. A foreign major version gets no reply at all; an agent of the
// right version without an smb provider gets its greeting answered, but no request follows.
TEST_F(ClientSessionTest, NoDrivesFromAnAgentItCannotServe) {
    receive(initMessage(2));
    EXPECT_TRUE(link.sent.empty());
    EXPECT_EQ(link.lines, std::vector<std::string>{"the agent speaks version 2.0 of the drive protocol, this client "
                                                   "1.0: no drives"});
    RecordingLink other;
    ClientSession noSmb(twoShares(), other);
    noSmb.receive(initMessage(1, u"ftp"));
    EXPECT_EQ(other.sent, std::vector<Bytes>{encodeInitReply(1, 0)});
    EXPECT_EQ(other.lines,
              std::vector<std::string>{"the agent offers no network drives (no \"smb\" provider): no drives"});
}

// A new channel after a reset starts with a new handshake, whatever was half received.
TEST_F(ClientSessionTest, ResetForgetsHalfAFrame) {
    handshake();
    const Bytes reply = addReply(1, 0, u"H:");
    // Four bytes do not even complete the length field. Without the reset, the next greeting would
    // be read as the rest of this reply.
    receive(Bytes(reply.begin(), reply.begin() + 4));
    session.reset();
    link.sent.clear();
    receive(initMessage());
    EXPECT_EQ(link.sent.size(), 3u);
}

}  // namespace
}  // namespace qv::dm::client
