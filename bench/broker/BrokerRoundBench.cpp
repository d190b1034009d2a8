// One broker round against 100 agents of 50 sessions each (on 127.0.1.1 to
// 127.0.1.100, served by a thread of their own with HAProxy's runtime API),
// beside the plain cost of the same 100 TCP exchanges in the same run:
//   BM_PlainExchanges  connect, send the request, read the reply to its end;
//   BM_BrokerRound     the same, and parse, decide (the status command's round);
//   BM_PublishingRound and write the map file, replace HAProxy's map (5000 users).
// Time is the CPU time of the thread that runs the round (the agents' thread
// left out); "peak_heap" is the most heap the round held at once, counted by
// the global operator new of this program on that thread.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>

#include <array>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "broker/net/Exchange.h"
#include "broker/service/Broker.h"
#include "tests/support/TempDir.h"

namespace {

// Measures the CPU time and peak heap of a round on the thread that runs it, against a farm of
// local servers. farm() builds those servers once and runs them on their own loop and thread, so
// the benchmark thread meets them only through sockets. measure() gives each iteration a fresh
// loop, switches heap counting on around the work and reports the thread's own CPU time. The
// counters here are thread_local, so what the farm's thread allocates never reaches them. Each
// benchmark must touch farm() before measure(), or building the farm would count as part of the
// first round.
thread_local bool counting = false;
thread_local std::size_t heapNow = 0;
thread_local std::size_t heapPeak = 0;

}  // namespace

// Replaces the global operator new for the whole program, but counts only on a thread that has set
// counting. A request for 0 bytes becomes 1, because malloc(0) may return null and that would be
// taken here for a lack of memory.
void* operator new(std::size_t size) {
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (!memory) throw std::bad_alloc();
    if (counting) {
        // The usable size is what malloc really set aside, rounding included. The delete below can
        // ask for the same figure again, so no size has to be stored with the block.
        heapNow += malloc_usable_size(memory);
        heapPeak = std::max(heapPeak, heapNow);
    }
    return memory;
}
void operator delete(void* memory) noexcept {
    // A block taken before counting began can be freed while it is on, so the subtraction is
    // capped at heapNow. With heapNow at 100 and an older block of 400 bytes, 100 is taken off and
    // the count stops at 0; unsigned arithmetic would otherwise wrap to a huge value and spoil the
    // peak.
    if (counting && memory) heapNow -= std::min(heapNow, malloc_usable_size(memory));
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept { operator delete(memory); }

namespace {

// The agent number is also the last part of its address (127.0.1.N), so it can't grow past 255.
// Times sessionsEach it gives the 5000 users that BM_BrokerRound checks for.
constexpr int agents = 100;
constexpr int sessionsEach = 50;

double threadCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    // Seconds and nanoseconds joined into one number: 2 s and 500,000,000 ns give 2.5.
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The agents and HAProxy's runtime API, on a thread of their own.
class Farm {
public:
    // Everything the handlers read is built here before the thread starts: the session list, the
    // acceptors and the server table. The loop runs only from the last line on, so the setup needs
    // no lock.
    Farm() {
        // Odd session numbers are connected and even ones disconnected, 25 of each per agent. The
        // start times rise by one second with n.
        for (int n = 0; n < sessionsEach; ++n)
            reply_ += "<session ><since >" + std::to_string(1'700'000'000 + n) + "</since><state >" +
                      (n % 2 ? "connected" : "disconnected") + "</state><user >CORP\\User" + std::to_string(n) +
                      "</user></session>";
        std::string servers;
        for (int i = 1; i <= agents; ++i) {
            const std::string address = "127.0.1." + std::to_string(i);
            acceptors_.push_back(std::make_unique<asio::ip::tcp::acceptor>(
                loop_, asio::ip::tcp::endpoint(asio::ip::make_address(address), port_)));
            // The first acceptor binds port 0 and the kernel picks a free port; the other 99
            // addresses then bind that same number. They have to share it, because BrokerSettings
            // takes a single agentPort.
            if (port_ == 0) port_ = acceptors_.back()->local_endpoint().port();
            servers += "3 farm " + std::to_string(i) + " ts" + std::to_string(i) + " " + address + " 2 0 100 100\n";
            serveAgent(*acceptors_.back(), i);
        }
        serversState_ =
            "1\n# be_id be_name srv_id srv_name srv_addr srv_op_state srv_admin_state srv_uweight "
            "srv_iweight\n" +
            servers + "\n";
        runtime_ = std::make_unique<asio::local::stream_protocol::acceptor>(
            loop_, asio::local::stream_protocol::endpoint((dir_.path() / "admin.sock").string()));
        serveRuntime();
        thread_ = std::thread([this] { loop_.run(); });
    }
    // The loop is stopped and its thread joined before any member goes, since the pending accept
    // handlers hold this and references to the acceptors.
    ~Farm() {
        loop_.stop();
        thread_.join();
    }

    unsigned short port() const { return port_; }
    std::string socket() const { return (dir_.path() / "admin.sock").string(); }
    std::string mapPath() const { return (dir_.path() / "users.map").string(); }

private:
    // Each agent's sessions differ by the user names' server number, so
    // that every user is on one server: 5000 users in all.
    void serveAgent(asio::ip::tcp::acceptor& acceptor, int server) {
        acceptor.async_accept([this, &acceptor, server](const std::error_code& error, asio::ip::tcp::socket socket) {
            if (error) return;
            // The socket and buffer are shared with the handlers, so they live until the last
            // handler of the connection is gone; an error that returns early closes the socket by
            // dropping them.
            auto s = std::make_shared<asio::ip::tcp::socket>(std::move(socket));
            auto buffer = std::make_shared<std::array<char, 512>>();
            // Whatever the first read brings counts as the request. Its bytes aren't looked at,
            // since every request gets the session list.
            s->async_read_some(asio::buffer(*buffer), [this, s, buffer, server](const std::error_code& e, std::size_t) {
                if (e) return;
                // For server 7, CORP\User3 becomes CORP\S7U3. The text is built on the farm's
                // thread, so its cost stays out of the measured time.
                auto text = std::make_shared<std::string>(
                    "<?xml version=\"1.0\" standalone=\"yes\" ?><qvalbreply type=\"sessions\" >" +
                    replaceAll(reply_, "User", "S" + std::to_string(server) + "U") +
                    "<version >1.0</version></qvalbreply>");
                // The handler captures text to keep the bytes alive while they are being written.
                // Closing the socket afterwards is what tells the client that the reply is
                // complete.
                asio::async_write(*s, asio::buffer(*text), [s, text](const std::error_code&, std::size_t) {
                    std::error_code ignored;
                    s->close(ignored);
                });
            });
            // The next accept is armed as soon as this connection's read has been started, so many
            // exchanges can be open at once. An accept error ends the chain for this agent.
            serveAgent(acceptor, server);
        });
    }

    void serveRuntime() {
        runtime_->async_accept([this](const std::error_code& error, asio::local::stream_protocol::socket socket) {
            if (error) return;
            auto s = std::make_shared<asio::local::stream_protocol::socket>(std::move(socket));
            auto input = std::make_shared<std::string>();
            readCommand(s, input);
            serveRuntime();
        });
    }

    void readCommand(const std::shared_ptr<asio::local::stream_protocol::socket>& s,
                     const std::shared_ptr<std::string>& input) {
        asio::async_read_until(
            *s, asio::dynamic_buffer(*input), '\n', [this, s, input](const std::error_code& e, std::size_t) {
                if (e) return;
                // A first line ending in "<<" announces a payload that ends with an empty line. If
                // that empty line hasn't arrived yet, more must be read; "show servers state farm"
                // has no such mark and is answered at once.
                if (input->find("<<\n") != std::string::npos && input->find("\n\n") == std::string::npos)
                    return readPayload(s, input);
                answer(s, *input);
            });
    }
    void readPayload(const std::shared_ptr<asio::local::stream_protocol::socket>& s,
                     const std::shared_ptr<std::string>& input) {
        // Reading goes on into the same string, so the bytes that came along with the first line
        // are kept and searched too.
        asio::async_read_until(*s, asio::dynamic_buffer(*input), "\n\n",
                               [this, s, input](const std::error_code& e, std::size_t) {
                                   if (!e) answer(s, *input);
                               });
    }
    void answer(const std::shared_ptr<asio::local::stream_protocol::socket>& s, const std::string& command) {
        // The reply depends only on how the command begins. Nothing is stored: map entries and the
        // final commit get an empty line as their acknowledgement, and each prepared version is
        // number 1.
        auto text = std::make_shared<std::string>(command.starts_with("show servers state") ? serversState_
                                                  : command.starts_with("prepare map") ? "New version created: 1\n\n"
                                                                                       : "\n");
        asio::async_write(*s, asio::buffer(*text), [s, text](const std::error_code&, std::size_t) {
            std::error_code ignored;
            s->close(ignored);
        });
    }

    static std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
        // The search goes on behind the inserted text, so a replacement that itself contains the
        // searched word can't loop forever.
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        return text;
    }

    // Declared first and so destroyed last: the directory outlives the runtime socket inside it.
    // In the same way the loop outlives the acceptors that use it.
    qv::test::TempDir dir_;
    asio::io_context loop_;
    std::vector<std::unique_ptr<asio::ip::tcp::acceptor>> acceptors_;
    std::unique_ptr<asio::local::stream_protocol::acceptor> runtime_;
    unsigned short port_ = 0;
    std::string reply_;
    std::string serversState_;
    std::thread thread_;
};

Farm& farm() {
    // Built on the first call and then shared by all the benchmarks, until the program ends.
    static Farm instance;
    return instance;
}

qv::broker::BrokerSettings settings() {
    qv::broker::BrokerSettings s;
    s.haproxySocket = farm().socket();
    s.backend = "farm";
    s.mapPath = farm().mapPath();
    s.agentPort = farm().port();
    s.deadline = std::chrono::milliseconds(5000);
    return s;
}

// Runs one iteration's work on this thread, timing its CPU and counting its
// heap; what work returns lives until the loop has run.
template <class Work>
void measure(benchmark::State& state, Work work) {
    // The highest peak of all iterations, not an average.
    std::size_t peak = 0;
    for (auto _ : state) {
        asio::io_context loop(1);
        // Both counts start at zero in each iteration, so blocks left from the one before don't
        // add to this one.
        heapNow = heapPeak = 0;
        counting = true;
        const double begin = threadCpuSeconds();
        // Held in a variable so that a broker outlives loop.run(). It is released at the end of
        // the iteration, before the loop it was built on and after the time has been taken, so
        // teardown isn't measured.
        const std::shared_ptr<void> kept = work(loop);
        loop.run();
        // The benchmarks are registered with UseManualTime, so this value is the time they report.
        state.SetIterationTime(threadCpuSeconds() - begin);
        counting = false;
        peak = std::max(peak, heapPeak);
    }
    state.counters["peak_heap"] =
        benchmark::Counter(static_cast<double>(peak), benchmark::Counter::kDefaults, benchmark::Counter::kIs1024);
}

void BM_PlainExchanges(benchmark::State& state) {
    const unsigned short port = farm().port();
    measure(state, [&](asio::io_context& loop) {
        // All 100 exchanges are started here and then run side by side in measure()'s loop.run().
        for (int i = 1; i <= agents; ++i)
            qv::broker::Exchange<asio::ip::tcp>::start(
                loop, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.1." + std::to_string(i)), port),
                "<qvalbreq type=\"sessions\"></qvalbreq>", 1 << 20, std::chrono::milliseconds(5000),
                [&](qv::broker::ExchangeResult reply) {
                    if (!reply) state.SkipWithError(reply.error().c_str());
                });
        return nullptr;
    });
}
BENCHMARK(BM_PlainExchanges)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_BrokerRound(benchmark::State& state) {
    const auto s = settings();
    measure(state, [&](asio::io_context& loop) {
        auto broker = std::make_shared<qv::broker::Broker>(loop, s, qv::broker::Broker::Mode::Observe);
        // The callback takes a plain pointer. That is enough, because measure() holds the returned
        // shared_ptr until the loop has run.
        broker->start([&state, round = broker.get()] {
            // 100 agents with 50 sessions each must give 5000 map entries. Fewer would mean that
            // lost agents or merged user names made the round look cheaper than it is.
            if (round->directory().map().size() != agents * sessionsEach)
                state.SkipWithError("the round did not map every user");
        });
        return broker;
    });
}
BENCHMARK(BM_BrokerRound)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PublishingRound(benchmark::State& state) {
    const auto s = settings();
    measure(state, [&](asio::io_context& loop) {
        auto broker = std::make_shared<qv::broker::Broker>(loop, s, qv::broker::Broker::Mode::Serve);
        broker->start([&loop, &state, round = broker.get()] {
            if (!round->mapPublished()) state.SkipWithError("the map was not published");
            // Ends measure()'s loop.run() once the round has reported, so work still waiting on
            // the loop isn't run or timed.
            loop.stop();
        });
        return broker;
    });
}
BENCHMARK(BM_PublishingRound)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
