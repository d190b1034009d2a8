// qvalb-client: talks to a load-balancing agent's request port. Sends one
// create, kill, admin or get request (XML, or the HTTP query form), prints the
// reply, and after a create prints every data packet that arrives on the UDP
// port the request named. With agent, prints what a load balancer's agent
// check reads from the agent-check port.

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/platform/linux/FdIo.h"
#include "support/platform/linux/UniqueFd.h"

using qv::platform::UniqueFd;

namespace {

const char* const usage =
    "usage: qvalb-client [--host HOST] [--port PORT] [--timeout MS] [--query]\n"
    "                    [--packets N] [--seconds S] REQUEST [NAME=VALUE ...]\n"
    "REQUEST  get                     the agent's settings, figures and notifiers\n"
    "         create NAME=VALUE ...   id host port replyfreq percentchange samplerate windowsize\n"
    "                                 version, and stat=NAME once per figure (cpu bogo vmem vmax\n"
    "                                 rdp pmem pmax sin sout); then prints the data packets sent\n"
    "                                 to port, until N packets or S seconds (default: Ctrl+C)\n"
    "         kill id=N               ends a notifier\n"
    "         admin samplerate=MS windowsize=N port=PORT\n"
    "         raw TEXT                sends TEXT as it stands\n"
    "         agent                   what HAProxy's agent check reads from the agent port\n"
    "                                 (--port: the agent's \"agentport\"), as it stands\n"
    "--query  sends the request as an HTTP request line (GET /?get&qvalbinfo HTTP/1.0);\n"
    "         its parameters carry names only\n"
    "Defaults: --host 127.0.0.1 --port 3579 --timeout 5000.\n"
    "Exit status: 0 a reply came, 2 no connection or no reply in time, 1 usage.\n";

volatile std::sig_atomic_t interrupted = 0;

struct Options {
    std::string host = "127.0.0.1";
    std::string port = "3579";
    bool portGiven = false;
    int timeoutMs = 5000;
    bool query = false;
    long packets = -1;
    long seconds = -1;
    std::string request;
    std::vector<std::pair<std::string, std::string>> parameters;
};

std::string escape(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '&')
            out += "&amp;";
        else
            out += c;
    }
    return out;
}

std::string xmlRequest(const Options& o) {
    std::string text = "<?xml version=\"1.0\"?><qvalbreq type=\"" + o.request + "\">";
    if (o.request == "get") text += "<qvalbinfo></qvalbinfo>";
    for (const auto& [name, value] : o.parameters) text += "<" + name + ">" + escape(value) + "</" + name + ">";
    return text + "</qvalbreq>";
}

std::string queryRequest(const Options& o) {
    std::string text = "GET /?" + o.request;
    if (o.request == "get") text += "&qvalbinfo";
    for (const auto& [name, value] : o.parameters) text += "&" + name;
    return text + " HTTP/1.0\r\n\r\n";
}

UniqueFd connectTo(const Options& o) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(o.host.c_str(), o.port.c_str(), &hints, &found) != 0) return {};
    UniqueFd socket;
    for (addrinfo* a = found; a && !socket; a = a->ai_next) {
        socket.reset(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
        if (socket && ::connect(socket.get(), a->ai_addr, a->ai_addrlen) != 0) socket.reset();
    }
    ::freeaddrinfo(found);
    return socket;
}

// The reply: everything until the agent closes the connection.
bool receiveReply(int fd, int timeoutMs, std::string& reply) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        reply.append(buffer, static_cast<std::size_t>(n));
    }
}

UniqueFd openPacketSocket(const std::string& port) {
    UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket) return socket;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<std::uint16_t>(std::strtoul(port.c_str(), nullptr, 0)));
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) socket.reset();
    return socket;
}

void printPackets(int fd, long packets, long seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds < 0 ? 0 : seconds);
    long received = 0;
    while (!interrupted && (packets < 0 || received < packets)) {
        int waitMs = 1000;
        if (seconds >= 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            waitMs = static_cast<int>(std::min<long long>(left.count(), 1000));
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0) continue;
        char buffer[65536];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) continue;
        std::printf("%.*s\n", static_cast<int>(n), buffer);
        std::fflush(stdout);
        ++received;
    }
}

bool parseArguments(int argc, char** argv, Options& o) {
    int i = 1;
    auto next = [&](const char* option) -> const char* {
        if (i + 1 >= argc) {
            std::fprintf(stderr, "%s needs a value\n", option);
            return nullptr;
        }
        return argv[++i];
    };
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        const std::string option = argv[i];
        const char* value = nullptr;
        if (option == "--query") {
            o.query = true;
            continue;
        }
        if (!(value = next(option.c_str()))) return false;
        if (option == "--host")
            o.host = value;
        else if (option == "--port") {
            o.port = value;
            o.portGiven = true;
        } else if (option == "--timeout")
            o.timeoutMs = std::atoi(value);
        else if (option == "--packets")
            o.packets = std::atol(value);
        else if (option == "--seconds")
            o.seconds = std::atol(value);
        else
            return false;
    }
    if (i >= argc) return false;
    o.request = argv[i++];
    if (o.request == "agent") return o.portGiven && i == argc;
    if (o.request == "raw") {
        if (i >= argc) return false;
        o.parameters.emplace_back("", argv[i++]);
        return i == argc;
    }
    if (o.request != "get" && o.request != "create" && o.request != "kill" && o.request != "admin") return false;
    for (; i < argc; ++i) {
        const char* equals = std::strchr(argv[i], '=');
        if (!equals || equals == argv[i]) return false;
        o.parameters.emplace_back(std::string(argv[i], static_cast<std::size_t>(equals - argv[i])),
                                  std::string(equals + 1));
    }
    return true;
}

// The agent check: connect, send nothing, print every byte until the agent closes.
int checkAgent(const Options& o) {
    UniqueFd connection = connectTo(o);
    if (!connection) {
        std::fprintf(stderr, "cannot connect to %s port %s: %s\n", o.host.c_str(), o.port.c_str(),
                     std::strerror(errno));
        return 2;
    }
    std::string reply;
    if (!receiveReply(connection.get(), o.timeoutMs, reply) || reply.empty()) {
        std::fprintf(stderr, "no reply from %s port %s\n", o.host.c_str(), o.port.c_str());
        return 2;
    }
    std::fwrite(reply.data(), 1, reply.size(), stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parseArguments(argc, argv, o)) {
        std::fputs(usage, stderr);
        return 1;
    }
    struct sigaction action {};
    action.sa_handler = [](int) { interrupted = 1; };
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);  // an agent that closes early fails the write instead of ending the client
    if (o.request == "agent") return checkAgent(o);

    // Listen for the data packets before the notifier can send its first one.
    UniqueFd packetSocket;
    if (o.request == "create") {
        for (const auto& [name, value] : o.parameters)
            if (name == "port") packetSocket = openPacketSocket(value);
        if (!packetSocket) std::fprintf(stderr, "no UDP port to receive the data packets on\n");
    }

    const std::string text = o.request == "raw" ? o.parameters[0].second : o.query ? queryRequest(o) : xmlRequest(o);
    UniqueFd connection = connectTo(o);
    if (!connection) {
        std::fprintf(stderr, "cannot connect to %s port %s: %s\n", o.host.c_str(), o.port.c_str(),
                     std::strerror(errno));
        return 2;
    }
    std::string reply;
    const bool answered =
        qv::platform::writeAll(connection.get(), text) && receiveReply(connection.get(), o.timeoutMs, reply);
    connection.reset();
    if (!answered) {
        std::fprintf(stderr, "no reply from %s port %s\n", o.host.c_str(), o.port.c_str());
        return 2;
    }
    std::printf("%s\n", reply.c_str());
    std::fflush(stdout);
    if (packetSocket && reply.find("type=\"create\"") != std::string::npos)
        printPackets(packetSocket.get(), o.packets, o.seconds);
    return 0;
}
