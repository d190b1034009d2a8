// qvdmp-peer: plays the remote client of the drive-mapping agent over the
// local channel socket, and signals the session's disconnect and reconnect
// events. Runs the steps of its command line in order; see usage().

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "client/protocol/ClientMessages.h"
#include "driveagent/QVDMP.h"
#include "driveagent/channel/ServerChannel.h"
#include "driveagent/codec/AgentException.h"
#include "driveagent/codec/Codec.h"
#include "support/text/Utf.h"
#include "tools/qvdmp-peer/PeerPlatform.h"
#include "tools/qvdmp-peer/SocketPeer.h"

namespace {

using namespace qv::dm;
using namespace qv::dm::peer;
using namespace qv::dm::client;

constexpr const char* usageText =
    "usage: qvdmp-peer [--socket PATH] [--session N] [--reply-timeout MS] [--accept-timeout MS] STEP...\n"
    "steps, run in order:\n"
    "  init MAJOR.MINOR        wait for the agent's InitMessage, print it, answer with this InitReply\n"
    "  add KEY=VALUE...        send an AddDevice and print its reply; keys: id uri name display class\n"
    "                          chars access user password-file password-stdin password force alt search\n"
    "                          up dos truncate\n"
    "                          password-file=PATH: the first line of PATH, a file of yours that no other\n"
    "                          user can read (mode 0600 or 0400, not a link); password-stdin: the next\n"
    "                          line of standard input; password=TEXT shows the password to every user (ps)\n"
    "  remove id=N [flags=N]   send a RemoveDevice and print its reply\n"
    "  raw HEX                 send these bytes as they are\n"
    "  disconnect | reconnect  signal the session's event\n"
    "  hangup                  close the connection; the next step waits for the agent to connect again\n"
    "  sleep MS                wait\n"
    "  wait-file PATH [MS]     wait until PATH exists (default 10000 ms), else fail\n"
    "The socket defaults to $QUORVANE_CHANNEL_SOCKET, else the session's socket in the runtime directory;\n"
    "the session to $QUORVANE_SESSION_ID, else the number of $DISPLAY, else 0.\n"
    "On Windows the socket is a loopback TCP endpoint, 127.0.0.1:PORT ($QUORVANE_CHANNEL_TCP), and the\n"
    "session is the terminal-server session of the process.\n";

// A step name with the plain words that follow it, up to the next step name. run dereferences
// frame for an add, so main has to fill it before any step runs.
struct Step {
    std::string name;
    std::vector<std::string> arguments;
    std::optional<AddDeviceFrame> frame;  // an add's, made before the channel opens
};

// Takes the whole text or throws: 31 and 0x1f both give 31, and 010 gives 10, not 8. Empty text,
// trailing characters such as 5s and values above 4294967295 all end in the same exception.
std::uint32_t number(std::string_view text) {
    std::uint32_t value = 0;
    int base = 10;
    if (text.starts_with("0x")) {
        text.remove_prefix(2);
        base = 16;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc() || end != text.data() + text.size())
        throw std::invalid_argument("not a number: " + std::string(text));
    return value;
}

// Splits at the first equals sign, so a value may contain more of them. A repeated key keeps its
// last value, and the map hands the keys on in alphabetical order, not in the order typed.
std::map<std::string, std::string> keyValues(const Step& step) {
    std::map<std::string, std::string> values;
    for (const auto& argument : step.arguments) {
        const auto equals = argument.find('=');
        // A key alone means 1. (Assigning the literal trips GCC 12's -Wrestrict at -O3 with mingw.)
        if (equals == std::string::npos)
            values.insert_or_assign(argument, std::string(1, '1'));
        else
            values.insert_or_assign(argument.substr(0, equals), argument.substr(equals + 1));
    }
    return values;
}

// Has to name the same steps as Peer::run: a name missing here is never recognised as a step, and
// one missing there makes run return false.
bool isStepName(std::string_view word) {
    for (const char* name : {"init", "add", "remove", "raw", "disconnect", "reconnect", "hangup", "sleep", "wait-file"})
        if (word == name) return true;
    return false;
}

// One line without its line end; false at the end of the input.
bool readSecretLine(std::istream& in, std::string& line) {
    if (!std::getline(in, line)) return false;
    // getline removes only the newline, so a line that ends in CR LF would otherwise leave the CR
    // in the password.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

// The first line of the file, without its line end.
qv::dm::SecretUtf8 passwordFromFile(const std::string& path) {
    const auto contents = readPasswordFile(path);
    // Turned into an exception so that main reports it like a bad key or number and ends with
    // status 2.
    if (!contents) throw std::invalid_argument(contents.error());
    std::string_view line = contents->view();
    if (line.empty()) throw std::invalid_argument("password file " + path + " is empty");
    // Without a newline find returns npos, and substr then keeps the whole text.
    line = line.substr(0, line.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    return qv::dm::SecretUtf8(std::string(line));
}

// Each call takes one line, so with several adds that use password-stdin the first line belongs to
// the first add.
qv::dm::SecretUtf8 passwordFromStandardInput() {
    std::string line;
    if (!readSecretLine(std::cin, line)) throw std::invalid_argument("no password line on standard input");
    return qv::dm::SecretUtf8(std::move(line));
}

// Builds the frame from the step's keys; a key that is not given leaves its field as
// AddDeviceFrame sets it. An unknown key or a malformed number throws, which ends the tool before
// it listens.
AddDeviceFrame addFrame(const Step& step) {
    AddDeviceFrame f;
    // The keys come in alphabetical order, so if one add has several password keys, password-file
    // replaces password and password-stdin replaces both, however they were typed.
    for (const auto& [key, value] : keyValues(step)) {
        if (key == "id")
            f.deviceId = number(value);
        else if (key == "uri")
            f.uri = qv::toUtf16(value);
        else if (key == "name")
            f.deviceName = qv::toUtf16(value);
        else if (key == "display")
            f.displayName = qv::toUtf16(value);
        else if (key == "class")
            f.deviceClass = number(value);
        else if (key == "chars")
            f.characteristics = number(value);
        else if (key == "access")
            f.accessFlags = static_cast<std::uint8_t>(number(value));
        else if (key == "user")
            f.user = value;
        else if (key == "password-file")
            f.password = passwordFromFile(value);
        else if (key == "password-stdin")
            f.password = passwordFromStandardInput();
        else if (key == "password") {
            std::fprintf(stderr,
                         "qvdmp-peer: warning: password= on the command line is visible to every user of this "
                         "machine; use password-file=PATH or password-stdin\n");
            f.password = qv::dm::SecretUtf8(std::string(value));
        } else if (key == "force")
            f.force = number(value) != 0;
        else if (key == "alt")
            f.alternativeName = qv::toUtf16(value);
        else if (key == "search")
            f.search = number(value) != 0;
        else if (key == "up")
            f.searchUp = number(value) != 0;
        else if (key == "dos")
            f.dosName = qv::toUtf16(value);
        else if (key == "truncate")
            f.truncate = number(value);
        else
            throw std::invalid_argument("unknown add key: " + key);
    }
    return f;
}

// Spaces and colons are dropped before pairing, so 0a:ff 10 gives the three bytes 0a, ff and 10.
// Empty text gives no bytes.
std::vector<std::uint8_t> hexBytes(std::string_view hex) {
    std::vector<std::uint8_t> bytes;
    std::string digits;
    for (const char c : hex)
        if (c != ' ' && c != ':') digits += c;
    if (digits.size() % 2 != 0) throw std::invalid_argument("odd number of hex digits");
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        std::uint8_t value = 0;
        const auto [end, ec] = std::from_chars(digits.data() + i, digits.data() + i + 2, value, 16);
        // The end check catches a pair whose second character is not a digit: for 1g from_chars
        // succeeds with 1 but stops one character early.
        if (ec != std::errc() || end != digits.data() + i + 2) throw std::invalid_argument("not hex: " + digits);
        bytes.push_back(value);
    }
    return bytes;
}

// Runs the steps against one listening socket. The agent is accepted by the first step that needs
// a connection, and the steps after it share that connection until a hangup. listen must have been
// called before any such step.
class Peer {
public:
    Peer(std::string socketPath, std::uint32_t sessionId, int replyTimeoutMs, int acceptTimeoutMs)
        : socketPath_(std::move(socketPath)),
          sessionId_(sessionId),
          replyTimeoutMs_(replyTimeoutMs),
          acceptTimeoutMs_(acceptTimeoutMs) {}

    void listen() {
        socket_.listen(socketPath_);
        std::printf("listening %s\n", socketPath_.c_str());
    }

    // False means the step did not succeed, as when an event is not delivered or a file does not
    // appear; main then goes on to the next step. A broken channel or a malformed argument throws
    // instead and ends the run.
    bool run(const Step& step) {
        if (step.name == "init") return init(step);
        if (step.name == "add") return sendAndReport(encodeAddDevice(*step.frame));
        if (step.name == "remove") {
            const auto values = keyValues(step);
            // A remove without an id asks for device 1, and without flags sends 0. These numbers
            // are parsed when the step runs, so a malformed one throws after earlier steps have
            // taken effect.
            const auto id = values.count("id") ? number(values.at("id")) : 1;
            const auto flags = values.count("flags") ? number(values.at("flags")) : 0;
            return sendAndReport(encodeRemoveDevice(id, flags));
        }
        if (step.name == "raw") {
            // Each argument is sent on its own, and no reply is read. If the agent answers, its
            // bytes stay in the socket for the next step that reads.
            for (const auto& hex : step.arguments) connection().send(hexBytes(hex));
            return true;
        }
        if (step.name == "disconnect")
            return signal(step.name, ServerChannel::disconnectEventName(channelName, sessionId_));
        if (step.name == "reconnect")
            return signal(step.name, ServerChannel::reconnectEventName(channelName, sessionId_));
        if (step.name == "hangup") {
            socket_.hangUp();
            // Has to go with hangUp: connection would otherwise return the closed socket instead
            // of accepting the agent again.
            accepted_ = false;
            std::printf("hung up\n");
            return true;
        }
        if (step.name == "wait-file") return waitForFile(step);
        if (step.name == "sleep") {
            std::this_thread::sleep_for(
                std::chrono::milliseconds(number(step.arguments.empty() ? "0" : step.arguments[0])));
            return true;
        }
        // Not reached for names that came through isStepName, as each of them is handled above.
        return false;
    }

private:
    // Accepts on first use, so steps such as sleep or disconnect can run before the agent has
    // connected. An agent that does not come within acceptTimeoutMs_ makes accept throw.
    SocketPeer& connection() {
        if (!accepted_) {
            socket_.accept(acceptTimeoutMs_);
            accepted_ = true;
            std::printf("agent connected\n");
        }
        return socket_;
    }

    // Reads the agent's InitMessage before sending the reply. The version is parsed ahead of the
    // wait, so a malformed one throws at once. 1.10 gives major 1 and minor 10, a bare 2 gives
    // 2.0, and no argument gives 1.0.
    bool init(const Step& step) {
        const std::string version = step.arguments.empty() ? "1.0" : step.arguments[0];
        const auto dot = version.find('.');
        const auto major = static_cast<std::uint8_t>(number(version.substr(0, dot)));
        const auto minor = static_cast<std::uint8_t>(dot == std::string::npos ? 0 : number(version.substr(dot + 1)));
        auto& in = connection();
        // Waits here as long as for the connection itself, since the agent may take its time
        // between connecting and its first message. sendAndReport sets the shorter reply timeout
        // again before it reads.
        in.setReadTimeout(acceptTimeoutMs_);
        const auto agentMajor = readUInt8(in);
        const auto agentMinor = readUInt8(in);
        const auto count = readUInt16(in);
        std::printf("InitMessage version=%u.%u entries=%u", agentMajor, agentMinor, count);
        for (std::uint16_t i = 0; i < count; ++i) {
            const std::string name = qv::toUtf8(readText(in));
            // An entry is a name followed by a 16-bit byte count and that many bytes. They are
            // read even though they are only printed, because the next entry starts right after
            // them.
            std::vector<std::uint8_t> data(readUInt16(in));
            if (!data.empty()) in.read(data.data(), static_cast<std::uint32_t>(data.size()));
            std::printf(" %s=", name.c_str());
            for (const auto b : data) std::printf("%02x", b);
        }
        std::printf("\n");
        in.send(encodeInitReply(major, minor));
        std::printf("sent InitReply %u.%u\n", major, minor);
        return true;
    }

    // Sends one frame and prints the one reply expected for it. The reply starts with a one-byte
    // code, a 32-bit length and a 32-bit device id, read in that order, and the code decides how
    // the rest is read.
    bool sendAndReport(const std::vector<std::uint8_t>& frame) {
        auto& peer = connection();
        peer.send(frame);
        if (!peer.waitReadable(replyTimeoutMs_)) {
            std::printf("no reply\n");
            // Silence is a result to report and not a failure, so the exit status stays unaffected
            // by it.
            return true;
        }
        peer.setReadTimeout(replyTimeoutMs_);
        const auto code = readUInt8(peer);
        const auto length = readUInt32(peer);
        const auto deviceId = readUInt32(peer);
        // An AddDeviceReply's length counts its name in UTF-16 units, not the
        // bytes sent, so its fields are read as they come.
        if (code == static_cast<std::uint8_t>(MessageCode::AddDeviceReply)) {
            const auto result = readUInt8(peer);
            const std::string localName = qv::toUtf8(readText(peer));
            const auto flag = readUInt8(peer);
            const auto value = readUInt32(peer);
            std::printf("AddDeviceReply id=%u length=%u result=%u localName=\"%s\" flag=%u value=%u\n", deviceId,
                        length, result, localName.c_str(), flag, value);
            return true;
        }
        // The length includes the header. Testing for a short one first keeps the unsigned
        // subtraction from wrapping to a huge number, and the upper bound is checked before any
        // memory is allocated.
        if (length < MessageHeader::size() || length - MessageHeader::size() > maxPacketSize)
            throw std::runtime_error("reply of impossible length " + std::to_string(length));
        Packet payload;
        payload.allocate(length - MessageHeader::size());
        if (payload.size() != 0) peer.read(payload.data(), payload.size());
        if (code == static_cast<std::uint8_t>(MessageCode::RemoveDeviceReply))
            std::printf("RemoveDeviceReply id=%u length=%u result=%u\n", deviceId, length, readUInt8(payload));
        else
            std::printf("frame code=%u id=%u length=%u\n", code, deviceId, length);
        return true;
    }

    // Looks for the file before each 10 ms sleep and counts the sleeps, not the clock. With a
    // limit of 25 it looks at 0, 10, 20 and 30 and gives up at 30; with 0 it looks once.
    static bool waitForFile(const Step& step) {
        if (step.arguments.empty()) throw std::invalid_argument("wait-file needs a path");
        const std::string& path = step.arguments[0];
        const std::uint32_t timeoutMs = number(step.arguments.size() > 1 ? step.arguments[1] : "10000");
        for (std::uint32_t waited = 0; !std::filesystem::exists(path); waited += 10) {
            if (waited >= timeoutMs) {
                std::printf("%s: not there after %u ms\n", path.c_str(), timeoutMs);
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::printf("found %s\n", path.c_str());
        return true;
    }

    // Needs no connection, as the event goes to the session by name and not over the socket.
    static bool signal(const std::string& what, const std::u16string& eventName) {
        return signalSessionEvent(eventName, what);
    }

    SocketPeer socket_;
    std::string socketPath_;
    std::uint32_t sessionId_;
    int replyTimeoutMs_;
    int acceptTimeoutMs_;
    // True while socket_ holds the accepted agent; connection sets it and the hangup step clears
    // it.
    bool accepted_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    // Comes before anything is printed, as the buffering of stdout can only be chosen then.
    unbufferOutput();
    std::string socketPath;
    std::uint32_t sessionId = defaultSessionId();
    int replyTimeoutMs = 1000;
    int acceptTimeoutMs = 10000;
    std::vector<Step> steps;
    try {
        // Options may stand between steps and do not end the step before them. An option in last
        // place has no value and falls through to the unexpected-argument error. A word that
        // equals a step name starts a new step, even where an argument was meant.
        for (int i = 1; i < argc; ++i) {
            const std::string_view arg = argv[i];
            const bool hasValue = i + 1 < argc;
            if (arg == "--socket" && hasValue)
                socketPath = argv[++i];
            else if (arg == "--session" && hasValue)
                sessionId = number(argv[++i]);
            else if (arg == "--reply-timeout" && hasValue)
                replyTimeoutMs = static_cast<int>(number(argv[++i]));
            else if (arg == "--accept-timeout" && hasValue)
                acceptTimeoutMs = static_cast<int>(number(argv[++i]));
            else if (isStepName(arg))
                steps.push_back({std::string(arg), {}, std::nullopt});
            else if (!steps.empty() && !arg.starts_with("--"))
                steps.back().arguments.emplace_back(arg);
            else
                throw std::invalid_argument("unexpected argument: " + std::string(arg));
        }
        if (steps.empty()) throw std::invalid_argument("no steps");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qvdmp-peer: %s\n%s", e.what(), usageText);
        return 1;
    }

    // A password that cannot be had ends the tool before the channel opens.
    try {
        // Goes through the adds in command-line order, which also decides which of them gets which
        // password line from standard input.
        for (auto& step : steps)
            if (step.name == "add") step.frame = addFrame(step);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qvdmp-peer: %s\n", e.what());
        return 2;
    }

    // Without a step that uses the connection no socket path is looked up or created, so a lone
    // disconnect works where no channel could be opened.
    bool needsChannel = false;
    for (const auto& step : steps)
        needsChannel |=
            step.name != "disconnect" && step.name != "reconnect" && step.name != "sleep" && step.name != "wait-file";
    if (socketPath.empty() && needsChannel) {
        const auto path = defaultChannelAddress(sessionId);
        if (!path) return 2;
        socketPath = *path;
    }

    try {
        Peer peer(socketPath, sessionId, replyTimeoutMs, acceptTimeoutMs);
        if (needsChannel) peer.listen();
        bool allDone = true;
        // The &= does not short-circuit: the steps after a failed one still run, and a single
        // failure is enough for status 3.
        for (const auto& step : steps) allDone &= peer.run(step);
        return allDone ? 0 : 3;
    } catch (const IoException& e) {
        // The code is an errno value, such as ETIMEDOUT from a read that waited too long, so
        // strerror can put it into words.
        std::fprintf(stderr, "qvdmp-peer: channel: %s (%d)\n", std::strerror(e.code()), e.code());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qvdmp-peer: %s\n", e.what());
    }
    // Both handlers end here: status 2 stands for a run cut short by an exception, 3 for a run
    // that finished with a failed step.
    return 2;
}
