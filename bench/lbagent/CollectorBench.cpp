// The cost of one collector tick with 0 to 10,000 data notifiers that all
// send a packet every tick to a local UDP sink, beside the floor of the same
// number of plain sendto calls, and the memory one notifier takes. The
// counters read the machine's own /proc.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "lbagent/platform/SystemInfo.h"
#include "lbagent/platform/linux/ProcPerformanceCounters.h"
#include "lbagent/server/DataServer.h"
#include "support/platform/linux/FileRegistry.h"
#include "tests/support/TempDir.h"
#include "tests/support/fakes/FakeClock.h"

namespace {

// Room for one socket per notifier.
void raiseDescriptorLimit() {
    // A process may raise its soft limit up to the hard one without privileges. If either call
    // fails, the old limit stays and the run goes on.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// A complete agent without its own thread. The order of the members matters: platform is built
// from the loop, registry, counters and clock above it, and the server comes last so that it is
// destroyed before all of them.
struct Collector {
    qv::test::TempDir dir;
    asio::io_context loop;
    qv::test::FakeClock clock;  // the speed figure measures at once
    qv::platform::FileRegistry registry{dir / "registry"};
    qv::platform::ProcPerformanceCounters counters;
    qv::AgentPlatform platform{
        loop, registry, counters, clock, [] { return qv::platform::readSystemInfo(); }, [] { return true; }};
    // Port 0 lets the kernel pick a free port; the notifiers and BM_PlainSendto read it back from
    // local_endpoint().
    asio::ip::udp::socket sink{loop, asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)};
    std::unique_ptr<qv::CDataServer> server;

    explicit Collector(int notifiers) {
        // The clock and the registry value below are set before the server is created, so its
        // constructor already finds them.
        clock.step = 1000;
        clock.seconds = 1'700'000'000;
        // Asks for 1 MiB of queue for the packets of a tick; the kernel may grant less.
        sink.set_option(asio::socket_base::receive_buffer_size(1 << 20));
        // Room in the registry for every notifier of the run.
        auto key =
            registry.createKey(qv::platform::RootKey::LocalMachine, "System\\CurrentControlSet\\Services\\qvalbService")
                .valueOr(nullptr);
        if (!key) std::abort();
        // 10000 is the largest argument of BM_Tick, so the two must be raised together.
        key->setValue("maxnotifiers", qv::platform::RegSz, qv::platform::regSzBytes(std::string_view("10000")));
        server = std::make_unique<qv::CDataServer>("qvalbService", platform);
        // Ids run from 0 and have to fit in an int16_t, which the 10,000 of the largest run do.
        // 0x1FF sets nine bits, as many as there are figures in the packet of BM_PlainSendto. A
        // notifier that can't be created aborts the run, because the results are divided by the
        // requested number.
        for (int id = 0; id < notifiers; ++id)
            if (!server->createNotifier({.id = static_cast<std::int16_t>(id),
                                         .host = "127.0.0.1",
                                         .port = sink.local_endpoint().port(),
                                         .statBits = 0x1FF,
                                         .replyInterval = std::chrono::milliseconds(3000),
                                         .percentChange = 5,
                                         .sampleRate = std::chrono::milliseconds(3000),
                                         .windowSize = 1,
                                         .requester = asio::ip::make_address("127.0.0.1")}))
                std::abort();
    }

    // Empties the sink so that no send fails for a full receive queue.
    void drain() {
        char buffer[2048];
        asio::error_code error;
        // Non-blocking, so a receive can't hang if nothing is there after all. The bytes are
        // thrown away, so a packet longer than the buffer does no harm.
        sink.non_blocking(true);
        while (sink.available(error) > 0 && !error) sink.receive(asio::buffer(buffer), 0, error);
    }
};

void BM_Tick(benchmark::State& state) {
    raiseDescriptorLimit();
    const int notifiers = static_cast<int>(state.range(0));
    Collector collector(notifiers);
    for (auto _ : state) {
        // The tick is called directly and the collector's loop isn't run here, so one iteration is
        // exactly one tick.
        collector.server->tick();
        // Emptying the sink grows with the number of packets, so it is kept out of the tick's
        // time.
        state.PauseTiming();
        collector.drain();
        state.ResumeTiming();
    }
    state.counters["notifiers"] = notifiers;
    // The two flags together give time divided by iterations and notifiers: a tick of 2 ms with
    // 1000 notifiers shows as 2 us each. With 0 notifiers there is nothing to divide by, and that
    // run shows the fixed cost of a tick.
    if (notifiers > 0)
        state.counters["per_notifier"] =
            benchmark::Counter(static_cast<double>(notifiers),
                               benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Tick)->Arg(0)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The floor of a tick: one plain sendto per notifier of a packet as long as
// theirs, from one socket to the same sink.
void BM_PlainSendto(benchmark::State& state) {
    const int datagrams = static_cast<int>(state.range(0));
    // Built without notifiers, only for its sink and drain().
    Collector collector(0);
    asio::ip::udp::socket socket(collector.loop, asio::ip::udp::endpoint(asio::ip::udp::v4(), 0));
    // A send that would have to wait returns an error instead, so no waiting time gets into the
    // floor.
    socket.non_blocking(true);
    const asio::ip::udp::endpoint to = collector.sink.local_endpoint();
    const std::string packet =
        "<qvalbdata ><id >1234</id><seqno >56</seqno><stats >bogo=412 cpu=93 vmax=4096 vmem=1200 pmax=2048 "
        "pmem=900 sin=0 sout=0 rdp=2</stats></qvalbdata>";
    for (auto _ : state) {
        // The address and the text were prepared before the loop, which leaves little but the
        // system call to time. 10,000 sends per iteration match the largest BM_Tick run.
        for (int i = 0; i < datagrams; ++i)
            benchmark::DoNotOptimize(::sendto(socket.native_handle(), packet.data(), packet.size(), 0, to.data(),
                                              static_cast<socklen_t>(to.size())));
        state.PauseTiming();
        collector.drain();
        state.ResumeTiming();
    }
    state.counters["datagrams"] = datagrams;
}
BENCHMARK(BM_PlainSendto)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_NotifierMemory(benchmark::State& state) {
    raiseDescriptorLimit();
    constexpr int count = 1000;
    for (auto _ : state) {
        Collector collector(0);
        // Taken after the collector is built, so its own heap drops out of the difference. This
        // counts malloc's memory in use; what the kernel keeps for the sockets isn't in it.
        const std::size_t before = mallinfo2().uordblks;
        // The window is 3 here and 1 in Collector, so the figure is for notifiers with the longer
        // window. No tick() is called.
        for (int id = 0; id < count; ++id)
            collector.server->createNotifier({.id = static_cast<std::int16_t>(id),
                                              .host = "127.0.0.1",
                                              .port = 9,
                                              .statBits = 0x1FF,
                                              .replyInterval = std::chrono::milliseconds(3000),
                                              .percentChange = 5,
                                              .sampleRate = std::chrono::milliseconds(3000),
                                              .windowSize = 3,
                                              .requester = asio::ip::make_address("127.0.0.1")});
        // The growth is averaged over 1000 notifiers: 2,000,000 more bytes in use would show as
        // 2000.
        state.counters["heap_bytes_per_notifier"] =
            static_cast<double>(mallinfo2().uordblks - before) / static_cast<double>(count);
    }
}
BENCHMARK(BM_NotifierMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
