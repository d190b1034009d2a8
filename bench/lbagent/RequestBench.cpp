// Requests per second and latency percentiles of the request port with 1, 16
// and 64 concurrent peers on 127.0.0.1, for a query-form get and an XML kill
// request, beside a minimal accept-read-write-close server on the same kind of
// loop (one read, a fixed reply, close) measured in the same run.
//
// Usage: lbagent_request_bench [seconds per measurement, default 3]

#include <unistd.h>

#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "bench/lbagent/LoadGenerator.h"
#include "lbagent/platform/linux/ProcPerformanceCounters.h"
#include "lbagent/server/DataServer.h"
#include "support/platform/linux/FileRegistry.h"

namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;

// The baseline: accept, read once, write a fixed reply, close.
class MinimalServer {
public:
    MinimalServer(asio::io_context& loop, std::string reply)
        : acceptor_(loop, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)), reply_(std::move(reply)) {
        accept();
    }
    int port() const { return acceptor_.local_endpoint().port(); }
    void close() { acceptor_.close(); }

private:
    struct Connection {
        explicit Connection(tcp::socket s) : socket(std::move(s)) {}
        tcp::socket socket;
        char buffer[256];
    };

    void accept() {
        acceptor_.async_accept([this](const std::error_code& error, tcp::socket socket) {
            if (error == asio::error::operation_aborted) return;
            if (!error) serve(std::make_shared<Connection>(std::move(socket)));
            accept();
        });
    }

    void serve(const std::shared_ptr<Connection>& connection) {
        connection->socket.async_read_some(
            asio::buffer(connection->buffer), [this, connection](const std::error_code& error, std::size_t) {
                if (error) return;
                asio::async_write(connection->socket, asio::buffer(reply_),
                                  [connection](const std::error_code&, std::size_t) { connection->socket.close(); });
            });
    }

    tcp::acceptor acceptor_;
    std::string reply_;
};

// The agent on its own loop and thread, with a registry in a temporary
// directory and the machine's own /proc.
class Agent {
public:
    Agent() : directory_(makeDirectory()), registry_(directory_ + "/registry") {
        key_ = registry_
                   .createKey(qv::platform::RootKey::LocalMachine, "System\\CurrentControlSet\\Services\\qvalbService")
                   .valueOr(nullptr);
        if (!key_) std::abort();
        key_->setValue("port", qv::platform::RegSz, qv::platform::regSzBytes(std::string_view("0")));
        // Every peer of the benchmark is 127.0.0.1.
        key_->setValue("maxperaddress", qv::platform::RegSz, qv::platform::regSzBytes(std::string_view("1024")));
        server_ = std::make_unique<qv::CDataServer>("qvalbService", platform_);
        server_->setListenAddress(asio::ip::make_address_v4("127.0.0.1"));
        server_->startListening();
        thread_ = std::thread([this] { loop_.run(); });
    }
    ~Agent() {
        asio::post(loop_, [this] {
            server_->stopListening();
            server_.reset();
            loop_.stop();
        });
        thread_.join();
        std::filesystem::remove_all(directory_);
    }
    int port() const { return port_ ? port_ : (port_ = server_->listeningPort()); }

private:
    static std::string makeDirectory() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qvbench.XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        return pattern;
    }

    std::string directory_;
    asio::io_context loop_;
    qv::platform::FileRegistry registry_;
    std::unique_ptr<qv::platform::RegistryKey> key_;
    qv::platform::ProcPerformanceCounters counters_;
    qv::AgentPlatform platform_{loop_,
                                registry_,
                                counters_,
                                qv::platform::systemClock(),
                                [] { return qv::platform::readSystemInfo(); },
                                [] { return true; }};
    std::unique_ptr<qv::CDataServer> server_;
    std::thread thread_;
    mutable int port_ = 0;
};

std::string askOnce(int port, const std::string& request) {
    asio::io_context loop;
    tcp::socket socket(loop);
    socket.connect({asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)});
    asio::write(socket, asio::buffer(request));
    std::string reply;
    std::error_code end;
    asio::read(socket, asio::dynamic_buffer(reply), end);
    return reply;
}

double measure(const char* server, const char* request, int port, const std::string& text, const std::string& expected,
               int clients, std::chrono::milliseconds duration) {
    asio::io_context loop;
    qv::bench::LoadGenerator load(loop, {asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)},
                                  text, expected);
    qv::bench::LoadResult result = load.run(clients, 0, duration);
    const double rate = result.requestsPerSecond();
    std::printf("%-8s %-5s %7d %12.0f %10.0f %10.0f %10.0f %8zu\n", server, request, clients, rate,
                result.percentile(0.5), result.percentile(0.9), result.percentile(0.99), result.wrong + result.failed);
    return rate;
}

}  // namespace

int main(int argc, char** argv) {
    const auto duration = std::chrono::milliseconds(static_cast<int>((argc > 1 ? std::atof(argv[1]) : 3.0) * 1000));
    struct Request {
        const char* name;
        std::string text;
    };
    const Request requests[] = {
        {"get", "GET /?get&qvalbinfo HTTP/1.0\r\n\r\n"},
        {"kill", "<qvalbreq type=\"kill\"><version>1.0</version><id>1</id></qvalbreq>"},
    };

    Agent agent;
    std::printf("%-8s %-5s %7s %12s %10s %10s %10s %8s\n", "server", "req", "clients", "requests/s", "p50 us", "p90 us",
                "p99 us", "errors");
    for (const auto& request : requests) {
        const std::string reply = askOnce(agent.port(), request.text);
        asio::io_context baselineLoop;
        MinimalServer baseline(baselineLoop, reply);
        std::thread baselineThread([&] { baselineLoop.run(); });
        for (const int clients : {1, 16, 64}) {
            const double agentRate =
                measure("agent", request.name, agent.port(), request.text, reply, clients, duration);
            const double baseRate =
                measure("baseline", request.name, baseline.port(), request.text, reply, clients, duration);
            std::printf("%-8s %-5s %7d ratio agent/baseline %.2f\n", "", request.name, clients,
                        baseRate > 0 ? agentRate / baseRate : 0);
        }
        asio::post(baselineLoop, [&] { baseline.close(); });
        baselineThread.join();
    }
    return 0;
}
