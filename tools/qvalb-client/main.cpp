// qvalb-client: talks to a load-balancing agent's request port. Sends one
// create, kill, admin or get request (XML, or the HTTP query form), prints the
// reply, and after a create prints every data packet that arrives on the UDP
// port the request named. With agent, prints what a load balancer's agent
// check reads from the agent-check port.

#include <asio.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace {

// Goes to stderr, with exit status 1, whenever parseArguments returns false. The defaults and
// statuses it quotes are set in Options and main, so a change there has to be made here too.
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
    "         sessions                who has a session on the server, connected or not\n"
    "         raw TEXT                sends TEXT as it stands\n"
    "         agent                   what HAProxy's agent check reads from the agent port\n"
    "                                 (--port: the agent's \"agentport\"), as it stands\n"
    "--query  sends the request as an HTTP request line (GET /?get&qvalbinfo HTTP/1.0);\n"
    "         its parameters carry names only\n"
    "Defaults: --host 127.0.0.1 --port 3579 --timeout 5000.\n"
    "Exit status: 0 a reply came, 2 no connection or no reply in time, 1 usage.\n";

struct Options {
    std::string host = "127.0.0.1";
    std::string port = "3579";
    // Records that --port was typed, because agent is refused without it: the default in port
    // belongs to the request port, not to the agent-check port.
    bool portGiven = false;
    int timeoutMs = 5000;
    bool query = false;
    // A negative value means no limit, here and in seconds; zero packets prints none.
    long packets = -1;
    long seconds = -1;
    std::string request;
    // Keeps the order of the command line and any repeats, so that a create can carry several
    // stat=NAME pairs. For raw it holds one entry with an empty name, whose value is the text to
    // send.
    std::vector<std::pair<std::string, std::string>> parameters;
};

// Each character of the input is looked at once, so the ampersand of an entity just written is not
// escaped again; 5<6 grows from three characters to six. Quotes stay as they are, since xmlRequest
// puts the result in element text and not in an attribute.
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

// The request word goes into the type attribute unescaped, which works because parseArguments lets
// only a few fixed words get this far. With kill id=3 the result is a qvalbreq element of type
// kill around one id element whose text is 3.
std::string xmlRequest(const Options& o) {
    std::string text = "<?xml version=\"1.0\"?><qvalbreq type=\"" + o.request + "\">";
    if (o.request == "get") text += "<qvalbinfo></qvalbinfo>";
    for (const auto& [name, value] : o.parameters) text += "<" + name + ">" + escape(value) + "</" + name + ">";
    return text + "</qvalbreq>";
}

// Keeps the names and drops the values: kill id=3 becomes GET /?kill&id HTTP/1.0. The empty line
// at the end closes the HTTP request head.
std::string queryRequest(const Options& o) {
    std::string text = "GET /?" + o.request;
    if (o.request == "get") text += "&qvalbinfo";
    for (const auto& [name, value] : o.parameters) text += "&" + name;
    return text + " HTTP/1.0\r\n\r\n";
}

// The reply: everything the agent sends until it closes the connection,
// within timeoutMs from the start of the connection.
struct Exchange {
    // Set once the TCP connection stands, so that replied can tell an agent that could not be
    // reached from one that stayed silent.
    bool connected = false;
    bool answered = false;
    // Stays clear when the time simply ran out, since the handlers still pending are then never
    // called.
    std::error_code error;
    std::string reply;
};

// Chains resolve, connect, write and read, each started by the handler of the one before, and
// returns when the chain ends or the time is up. result is declared ahead of io because pending
// handlers refer to it until io is destroyed.
Exchange sendRequest(const Options& o, const std::string& request) {
    Exchange result;
    asio::io_context io;
    asio::ip::tcp::resolver resolver(io);
    asio::ip::tcp::socket socket(io);
    resolver.async_resolve(o.host, o.port, [&](std::error_code error, asio::ip::tcp::resolver::results_type found) {
        if (error) {
            result.error = error;
            return;
        }
        // Tries the resolved endpoints in turn until one accepts, so a host name with several
        // addresses still reaches an agent that listens on one of them.
        asio::async_connect(socket, found, [&](std::error_code error, const asio::ip::tcp::endpoint&) {
            if (error) {
                result.error = error;
                return;
            }
            result.connected = true;
            asio::async_write(socket, asio::buffer(request), [&](std::error_code error, std::size_t) {
                if (error) {
                    result.error = error;
                    return;
                }
                asio::async_read(socket, asio::dynamic_buffer(result.reply), [&](std::error_code error, std::size_t) {
                    // End of file is the success case: the read has no length to aim for and goes
                    // on until the agent closes. Any other ending leaves answered false, even if
                    // part of a reply has come.
                    if (error == asio::error::eof)
                        result.answered = true;
                    else
                        result.error = error;
                });
            });
        });
    });
    // One deadline covers the whole chain: of 5000 ms, a connect that takes 4000 leaves 1000 for
    // the write and the reply.
    io.run_for(std::chrono::milliseconds(o.timeoutMs));
    return result;
}

// Prints the data packets that arrive on socket until `packets` have come,
// `seconds` have passed (when not negative) or Ctrl+C.
class PacketPrinter {
public:
    PacketPrinter(asio::io_context& io, asio::ip::udp::socket& socket, long packets)
        : socket_(socket), signals_(io, SIGINT, SIGTERM), packets_(packets) {
        // This wait counts as work and would keep the loop running on its own, so receive cancels
        // it when it stops. The cancelled wait arrives here with an error and must not be taken
        // for Ctrl+C.
        signals_.async_wait([&io](std::error_code error, int) {
            if (!error) io.stop();
        });
    }

    // Starts one receive at a time, and its handler calls back here for the next. With packets_ at
    // 2 the third call finds received_ at 2 and cancels the signal wait, which leaves the loop
    // without work, so run returns.
    void receive() {
        if (packets_ >= 0 && received_ >= packets_) {
            signals_.cancel();
            return;
        }
        socket_.async_receive(asio::buffer(buffer_), [this](std::error_code error, std::size_t size) {
            if (error) {
                signals_.cancel();
                return;
            }
            // The size bounds the print because the datagram has no terminating zero in the
            // buffer.
            std::printf("%.*s\n", static_cast<int>(size), buffer_.data());
            std::fflush(stdout);
            ++received_;
            receive();
        });
    }

private:
    // Borrowed from main, which declares the socket and its io_context before the printer so that
    // both outlive it.
    asio::ip::udp::socket& socket_;
    asio::signal_set signals_;
    long packets_;
    long received_ = 0;
    // Larger than the largest UDP payload, so a datagram is not cut short.
    std::vector<char> buffer_ = std::vector<char>(65536);
};

// Listens on all IPv4 interfaces, as the packets may come from another machine. Base 0 lets
// strtoul read the port as 8080 or 0x1F90 alike. A failed open or bind gives nullopt.
std::optional<asio::ip::udp::socket> openPacketSocket(asio::io_context& io, const std::string& port) {
    std::error_code error;
    asio::ip::udp::socket socket(io);
    socket.open(asio::ip::udp::v4(), error);
    if (!error)
        socket.bind({asio::ip::address_v4::any(), static_cast<unsigned short>(std::strtoul(port.c_str(), nullptr, 0))},
                    error);
    if (error) return std::nullopt;
    return socket;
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
    // Options end at the first word without two dashes, which becomes the request. A --query typed
    // after get is therefore read as a parameter, has no equals sign and is refused.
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
    if (o.request != "get" && o.request != "create" && o.request != "kill" && o.request != "admin" &&
        o.request != "sessions")
        return false;
    for (; i < argc; ++i) {
        const char* equals = std::strchr(argv[i], '=');
        // A pair needs a name before its first equals sign: =5 is refused, stat= gives an empty
        // value, and a=b=c gives a the value b=c.
        if (!equals || equals == argv[i]) return false;
        o.parameters.emplace_back(std::string(argv[i], static_cast<std::size_t>(equals - argv[i])),
                                  std::string(equals + 1));
    }
    return true;
}

// Says on stderr why an exchange brought no reply; true when it brought one.
bool replied(const Options& o, const Exchange& result) {
    if (!result.connected) {
        const std::string reason = result.error ? result.error.message() : "no answer in time";
        std::fprintf(stderr, "cannot connect to %s port %s: %s\n", o.host.c_str(), o.port.c_str(), reason.c_str());
        return false;
    }
    if (!result.answered || result.reply.empty()) {
        std::fprintf(stderr, "no reply from %s port %s\n", o.host.c_str(), o.port.c_str());
        return false;
    }
    return true;
}

// The agent check: connect, send nothing, print every byte until the agent closes.
int checkAgent(const Options& o) {
    // The empty text makes the write finish at once, so the chain goes straight on to reading.
    const Exchange result = sendRequest(o, "");
    if (!replied(o, result)) return 2;
    // Written by size and with no newline added, so the output is exactly the bytes the agent
    // sent.
    std::fwrite(result.reply.data(), 1, result.reply.size(), stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parseArguments(argc, argv, o)) {
        std::fputs(usage, stderr);
        return 1;
    }
    if (o.request == "agent") return checkAgent(o);

    // Listen for the data packets before the notifier can send its first one.
    asio::io_context packetLoop;
    std::optional<asio::ip::udp::socket> packetSocket;
    if (o.request == "create") {
        for (const auto& [name, value] : o.parameters)
            if (name == "port") packetSocket = openPacketSocket(packetLoop, value);
        // Only a warning: the create is still sent and its reply printed, but no packets are
        // awaited.
        if (!packetSocket) std::fprintf(stderr, "no UDP port to receive the data packets on\n");
    }

    const std::string text = o.request == "raw" ? o.parameters[0].second : o.query ? queryRequest(o) : xmlRequest(o);
    const Exchange result = sendRequest(o, text);
    if (!replied(o, result)) return 2;
    std::printf("%s\n", result.reply.c_str());
    std::fflush(stdout);
    // The packet loop starts only if the reply is itself of type create. Datagrams that came in
    // the meantime wait in the socket's receive buffer, because it was bound before the request
    // went out.
    if (packetSocket && result.reply.find("type=\"create\"") != std::string::npos) {
        PacketPrinter printer(packetLoop, *packetSocket, o.packets);
        printer.receive();
        if (o.seconds >= 0)
            packetLoop.run_for(std::chrono::seconds(o.seconds));
        else
            packetLoop.run();
    }
    return 0;
}
