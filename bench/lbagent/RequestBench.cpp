// Requests per second, latency percentiles and the serving thread's CPU time
// per request of the request port with 1, 16 and 64 concurrent peers on
// 127.0.0.1, for a query-form get and an XML kill request, beside two floors
// measured in the same run: a minimal Asio server on the same kind of loop and
// a bare one-thread epoll server (accept4 non-blocking, one read, a fixed
// reply, close). Every server thread runs on processor 0, the peers on
// processor 1.
//
// Usage: lbagent_request_bench [seconds per measurement, default 3]

#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>
#include <vector>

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
    // Port 0 takes any free port, which port() reads back. The first accept is armed here already,
    // so a loop started afterwards has work and doesn't return at once.
    MinimalServer(asio::io_context& loop, std::string reply)
        : acceptor_(loop, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)), reply_(std::move(reply)) {
        accept();
    }
    int port() const { return acceptor_.local_endpoint().port(); }
    // Closing makes the pending accept finish with operation_aborted, and accept() then isn't
    // armed again. Once the open connections are done, the loop has no work left and run()
    // returns. Call it on the loop's thread.
    void close() { acceptor_.close(); }

private:
    struct Connection {
        explicit Connection(tcp::socket s) : socket(std::move(s)) {}
        tcp::socket socket;
        char buffer[256];
    };

    void accept() {
        acceptor_.async_accept([this](const std::error_code& error, tcp::socket socket) {
            // Only the abort from close() ends the chain; after any other error the server goes on
            // accepting.
            if (error == asio::error::operation_aborted) return;
            if (!error) serve(std::make_shared<Connection>(std::move(socket)));
            accept();
        });
    }

    // One read counts as the whole request and its bytes aren't looked at. The handlers share the
    // connection, so it closes by itself when an error drops the last reference.
    void serve(const std::shared_ptr<Connection>& connection) {
        connection->socket.async_read_some(
            asio::buffer(connection->buffer), [this, connection](const std::error_code& error, std::size_t) {
                if (error) return;
                // The reply is sent from the member without a copy, so the server must outlive
                // every write.
                asio::async_write(connection->socket, asio::buffer(reply_),
                                  [connection](const std::error_code&, std::size_t) { connection->socket.close(); });
            });
    }

    tcp::acceptor acceptor_;
    std::string reply_;
};

// Keeps the calling thread on one processor.
void pinTo(int processor) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(processor, &set);
    ::pthread_setaffinity_np(::pthread_self(), sizeof set, &set);
}

// The CPU time a thread has used, in microseconds.
double threadCpuMicroseconds(std::thread& thread) {
    // Reads the clock of another thread, which works only while that thread hasn't been joined. A
    // failure gives 0. For example, 1 s and 500,000 ns make 1,000,500 us.
    clockid_t clock{};
    if (::pthread_getcpuclockid(thread.native_handle(), &clock) != 0) return 0;
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// The floor: one thread, one epoll set; accept4 non-blocking, one read when
// the connection is readable, the fixed reply, close.
class BareServer {
public:
    explicit BareServer(std::string reply) : reply_(std::move(reply)) {
        // The listener is non-blocking because run() accepts until nothing is left; a blocking one
        // would hang the server on the last call.
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The address asks for port 0, and getsockname then overwrites it with the port the kernel
        // chose. Any failure aborts, as there would be no floor to compare with.
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 1024) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            std::abort();
        port_ = ntohs(address.sin_port);
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = listener_;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_, &event);
        // Started last, since run() uses the descriptors and the reply at once.
        thread_ = std::thread([this] { run(); });
    }
    ~BareServer() {
        // run() sees the flag after at most one wait of 100 ms. The thread is joined before the
        // descriptors are closed, so it never waits on a closed one.
        stop_ = true;
        thread_.join();
        ::close(epoll_);
        ::close(listener_);
    }
    int port() const { return port_; }
    std::thread& thread() { return thread_; }

private:
    void run() {
        pinTo(0);
        epoll_event events[64];
        char buffer[512];
        while (!stop_) {
            // The timeout is there only so that stop_ gets looked at. If the wait fails, n is -1
            // and the loop below does nothing.
            const int n = ::epoll_wait(epoll_, events, 64, 100);
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                if (fd == listener_) {
                    // Takes every connection that is waiting, so a burst of 64 peers needs few
                    // wakeups. Any accept error leaves the loop, and epoll reports the listener
                    // again if more are waiting.
                    for (;;) {
                        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                        if (connection < 0) break;
                        epoll_event event{};
                        event.events = EPOLLIN;
                        event.data.fd = connection;
                        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, connection, &event);
                    }
                    continue;
                }
                // A read of 0 or an error means that the peer has gone, so nothing is written. The
                // close that follows also takes the descriptor out of the epoll set.
                if (::read(fd, buffer, sizeof buffer) > 0) [[maybe_unused]]
                    const auto written = ::write(fd, reply_.data(), reply_.size());
                ::close(fd);
            }
        }
    }

    std::string reply_;
    int listener_ = -1;
    int epoll_ = -1;
    int port_ = 0;
    // Atomic because the destructor sets it on one thread while run() reads it on another.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The agent on its own loop and thread, with a registry in a temporary
// directory and the machine's own /proc.
class Agent {
public:
    // The registry values below must be written before the server is created and starts listening.
    // After that the loop gets its thread, and the constructor returns only when calibration is
    // over.
    Agent() : directory_(makeDirectory()), registry_(directory_ + "/registry") {
        key_ = registry_
                   .createKey(qv::platform::RootKey::LocalMachine, "System\\CurrentControlSet\\Services\\qvalbService")
                   .valueOr(nullptr);
        if (!key_) std::abort();
        // Port 0 leaves the choice to the kernel, so a run doesn't collide with a port in use;
        // port() gives the real number.
        key_->setValue("port", qv::platform::RegSz, qv::platform::regSzBytes(std::string_view("0")));
        // Every peer of the benchmark is 127.0.0.1.
        key_->setValue("maxperaddress", qv::platform::RegSz, qv::platform::regSzBytes(std::string_view("1024")));
        // and may send kill, which the agent then looks up.
        key_->setValue("allow", qv::platform::RegSz, qv::platform::regSzBytes(std::string_view("127.0.0.1")));
        server_ = std::make_unique<qv::CDataServer>("qvalbService", platform_);
        server_->setListenAddress(asio::ip::make_address_v4("127.0.0.1"));
        server_->startListening();
        thread_ = std::thread([this] {
            pinTo(0);
            loop_.run();
        });
        // The speed figure is measured once at start; replies hold it, so they
        // are compared only once it has arrived.
        for (;;) {
            // The question is posted so that the server is asked on its own loop's thread. get()
            // waits for the answer, which also keeps the promise alive until the handler has set
            // it.
            std::promise<bool> calibrating;
            asio::post(loop_, [&] { calibrating.set_value(server_->isCalibrating()); });
            if (!calibrating.get_future().get()) break;
            std::this_thread::sleep_for(100ms);
        }
    }
    ~Agent() {
        // The server is stopped and destroyed on the loop's thread, where its handlers run, and
        // only then is the loop stopped. After the join nothing uses the directory's registry from
        // that thread, and it can be deleted.
        asio::post(loop_, [this] {
            server_->stopListening();
            server_.reset();
            loop_.stop();
        });
        thread_.join();
        std::filesystem::remove_all(directory_);
    }
    // Keeps the first number that isn't 0; until then each call asks the server again.
    int port() const { return port_ ? port_ : (port_ = server_->listeningPort()); }
    std::thread& thread() { return thread_; }

private:
    static std::string makeDirectory() {
        // mkdtemp replaces the six X's in the string itself, so the returned pattern is the real
        // path.
        std::string pattern = (std::filesystem::temp_directory_path() / "qvbench.XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        return pattern;
    }

    // Declared before registry_, whose initializer needs the path. platform_ likewise comes after
    // the loop, registry and counters it is given.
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

// A blocking exchange that throws if connecting or sending fails. The read runs until the server
// closes; that end arrives as an error code, which is expected and so goes into end and isn't
// checked.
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

struct Measured {
    double rate;
    double cpuPerRequest;  // microseconds of the serving thread
};

Measured measure(const char* server, const char* request, int port, std::thread& serving, const std::string& text,
                 const std::string& expected, int clients, std::chrono::milliseconds duration) {
    // The peers run on a loop of their own on the calling thread, which main() has pinned to
    // processor 1.
    asio::io_context loop;
    qv::bench::LoadGenerator load(loop, {asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)},
                                  text, expected);
    const double cpuBefore = threadCpuMicroseconds(serving);
    // A count of 0 means no limit per peer, so only the duration ends the run. The server's CPU
    // clock is read right before and after it.
    qv::bench::LoadResult result = load.run(clients, 0, duration);
    const double cpu = threadCpuMicroseconds(serving) - cpuBefore;
    const double rate = result.requestsPerSecond();
    // All CPU time of the run is shared out over the correct replies: 600,000 us for 30,000
    // replies is 20 us each. Time spent on wrong or failed exchanges is therefore in the figure
    // too.
    const double perRequest = result.correct > 0 ? cpu / static_cast<double>(result.correct) : 0;
    // percentile() sorts the latencies in place, which is why result isn't const. The errors
    // column adds wrong replies and failed connections.
    std::printf("%-8s %-5s %7d %12.0f %10.0f %10.0f %10.0f %8zu %10.1f\n", server, request, clients, rate,
                result.percentile(0.5), result.percentile(0.9), result.percentile(0.99), result.wrong + result.failed,
                perRequest);
    return {rate, perRequest};
}

}  // namespace

int main(int argc, char** argv) {
    // Fractions are allowed: "0.5" gives 500 ms. Text that isn't a number counts as 0.
    const auto duration = std::chrono::milliseconds(static_cast<int>((argc > 1 ? std::atof(argv[1]) : 3.0) * 1000));
    struct Request {
        const char* name;
        std::string text;
    };
    const Request requests[] = {
        {"get", "GET /?get&qvalbinfo HTTP/1.0\r\n\r\n"},
        {"kill", "<qvalbreq type=\"kill\"><version>1.0</version><id>1</id></qvalbreq>"},
    };

    // Done before any server exists. New threads inherit the processor of their creator, so each
    // server thread has to move itself to processor 0.
    pinTo(1);
    Agent agent;
    std::printf("%-8s %-5s %7s %12s %10s %10s %10s %8s %10s\n", "server", "req", "clients", "requests/s", "p50 us",
                "p90 us", "p99 us", "errors", "cpu us/req");
    for (const auto& request : requests) {
        // The agent's own reply serves twice: as the text that every later reply must equal, and
        // as the fixed reply of both baselines. All three servers thus send the same bytes.
        const std::string reply = askOnce(agent.port(), request.text);
        asio::io_context baselineLoop;
        MinimalServer baseline(baselineLoop, reply);
        std::thread baselineThread([&] {
            pinTo(0);
            baselineLoop.run();
        });
        BareServer bare(reply);
        // The three servers share processor 0 but are measured one after another, so the two that
        // aren't being asked only wait.
        for (const int clients : {1, 16, 64}) {
            const Measured a =
                measure("agent", request.name, agent.port(), agent.thread(), request.text, reply, clients, duration);
            const Measured b =
                measure("asio", request.name, baseline.port(), baselineThread, request.text, reply, clients, duration);
            const Measured e =
                measure("epoll", request.name, bare.port(), bare.thread(), request.text, reply, clients, duration);
            // A requests ratio of 0.80 means that the agent serves 40,000 where the floor serves
            // 50,000; a CPU ratio of 1.25 means 25 us against 20. A baseline without a correct
            // reply prints 0, to avoid a division by zero.
            std::printf("%-8s %-5s %7d agent/epoll: requests/s %.2f, cpu per request %.2f; agent/asio %.2f, %.2f\n", "",
                        request.name, clients, e.rate > 0 ? a.rate / e.rate : 0,
                        e.cpuPerRequest > 0 ? a.cpuPerRequest / e.cpuPerRequest : 0, b.rate > 0 ? a.rate / b.rate : 0,
                        b.cpuPerRequest > 0 ? a.cpuPerRequest / b.cpuPerRequest : 0);
        }
        // Posted so that the acceptor is closed on the thread that uses it. That lets run()
        // return, and the join must come before baseline and its loop are destroyed at the end of
        // this pass.
        asio::post(baselineLoop, [&] { baseline.close(); });
        baselineThread.join();
    }
    return 0;
}
