// libFuzzer target for the addin's decoding of what the agent sends: any
// bytes, cut into pieces of a size the first byte chooses, go through the
// client's session (handshake, replies, dropped bytes) and, beside it, through
// the stream alone, whose buffer must stay within one message and a piece.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "client/protocol/ClientSession.h"
#include "client/protocol/ServerStream.h"

namespace {

class CountingLink : public qv::dm::client::ClientLink {
public:
    void send(std::vector<std::uint8_t> bytes) override { sent += bytes.size(); }
    void log(qv::dm::client::LogLevel, const std::string& line) override { logged += line.size(); }
    std::size_t sent = 0;
    std::size_t logged = 0;
};

// The longest message the stream waits for whole: an InitMessage up to its limit, or a reply.
constexpr std::size_t longestMessage = std::max<std::size_t>(
    qv::dm::client::ServerStream::maxInitSize + 1, qv::dm::client::ServerStream::addReplyTextAt + 2 + 0xFFFF + 5);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = data[0] == 0 ? 1600 : data[0];
    const std::span<const std::uint8_t> stream(data + 1, size - 1);

    CountingLink link;
    const auto login = std::make_shared<const qv::dm::client::Login>(
        qv::dm::client::Login{"alice", qv::dm::SecretUtf8(std::string("pw"))});
    qv::dm::client::ClientSession session(
        {{u'H', qv::dm::client::Share::Search::None, u"Home", u"smb://127.0.0.1/share", login},
         {u'P', qv::dm::client::Share::Search::Up, u"data", u"smb://server/data", login}},
        link);
    qv::dm::client::ServerStream alone;
    bool expectInit = true;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        const auto chunk = stream.subspan(at, std::min(piece, stream.size() - at));
        session.receive(chunk);
        alone.append(chunk);
        while (auto message = alone.next(expectInit)) expectInit = !expectInit;
        if (alone.buffered() > longestMessage + chunk.size()) __builtin_trap();
    }
    session.reset();
    return 0;
}
