#pragma once
// The remote client's side of the drive-mapping protocol: answers the agent's
// InitMessage, asks for every share the user named, and turns the agent's
// replies into one line per drive. It is fed the received bytes however the
// transport cuts them and never waits: what it sends and logs goes to a
// ClientLink, at once.

#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "client/protocol/ServerStream.h"
#include "driveagent/codec/SecretText.h"

namespace qv::dm::client {

enum class LogLevel { Info, Warning, Error };

// Where the session's messages and lines go.
class ClientLink {
public:
    virtual ~ClientLink() = default;
    // The bytes of one message; an AddDevice carries the password, so the
    // link wipes them (wipeBytes) once they are sent.
    virtual void send(std::vector<std::uint8_t> bytes) = 0;
    virtual void log(LogLevel level, const std::string& line) = 0;
};

// The user name and password a share is connected with.
struct Login {
    std::string user;
    SecretUtf8 password;
};

// One share the user asked for.
struct Share {
    char16_t letter = u'H';
    enum class Search { None, Up, Down } search = Search::None;  // when the letter is taken
    std::u16string displayName;
    std::u16string uri;
    // Shared by the shares of one login, wiped when the last one goes. Null:
    // no credentials are sent, and the agent connects with the session user's own.
    std::shared_ptr<const Login> login;
};

class ClientSession {
public:
    ClientSession(std::vector<Share> shares, ClientLink& link);

    void receive(std::span<const std::uint8_t> bytes);
    // The channel closed: what was half received is forgotten; the next
    // channel starts with a new handshake.
    void reset();

private:
    void handle(const InitMessage& init);
    void handle(Message& frame);
    void handle(const DroppedBytes& dropped);
    std::string drive(std::uint32_t deviceId) const;

    std::vector<Share> shares_;
    ClientLink& link_;
    ServerStream stream_;
    std::set<std::uint32_t> awaitingReply_;  // the devices whose AddDeviceReply is due
};

}  // namespace qv::dm::client
