// How much the drive-mapping agent costs: CPU time of idle polling on a quiet
// channel (the wait must sleep in the kernel), and the codec's AddDevice
// frames per second beside a memcpy of the same bytes.

#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "client/protocol/ClientMessages.h"
#include "driveagent/channel/ServerChannel.h"
#include "driveagent/codec/Codec.h"
#include "driveagent/protocol/QVDMServer.h"
#include "driveagent/protocol/ServiceProvider.h"
#include "tools/qvdmp-peer/SocketPeer.h"

namespace {

using namespace qv::dm;

// Measures the CPU time of an idle QVDMServer and the speed of decoding one AddDevice frame. The
// idle benchmark plays both ends of a socket channel, then calls process() for five seconds while
// the client end sends nothing. The decoding benchmark and its memcpy baseline take the same bytes
// from typicalAddDevice(), so their rates can be compared directly. This helper reads the clock of
// the whole process, so threads other than the caller's count as well.
double processCpuSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// process() on an open, quiet socket channel for 5 s of wall time.
void BM_IdlePolling5s(benchmark::State& state) {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/qvdmp-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return state.SkipWithError("mkdtemp");
    const std::string root = pattern;
    const std::string socketPath = root + "/channel.sock";
    ::setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
    ::setenv("QUORVANE_CHANNEL_SOCKET", socketPath.c_str(), 1);
    {
        // The peer listens before the server opens its channel and accepts afterwards, as one
        // thread plays both sides. The inner block destroys both ends before the directory with
        // the socket is removed.
        peer::SocketPeer client;
        client.listen(socketPath);
        QVDMServer server(std::make_unique<ServerChannel>());
        if (!server.createChannel()) return state.SkipWithError("channel did not open");
        client.accept(1000);
        for (auto _ : state) {
            long calls = 0;
            const double cpuBefore = processCpuSeconds();
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            // The wall clock ends the loop, not a number of calls. If process() sleeps while it
            // waits, both counters stay low; a busy loop on this thread would bring cpu_ms close
            // to 5000.
            while (std::chrono::steady_clock::now() < end) {
                server.process();
                ++calls;
            }
            state.counters["cpu_ms"] = (processCpuSeconds() - cpuBefore) * 1000.0;
            state.counters["process_calls"] = static_cast<double>(calls);
        }
    }
    ::unsetenv("QUORVANE_CHANNEL_SOCKET");
    std::filesystem::remove_all(root);
}
// One iteration already lasts five seconds, so the library must not repeat it to find a stable
// time.
BENCHMARK(BM_IdlePolling5s)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

std::vector<std::uint8_t> typicalAddDevice() {
    client::AddDeviceFrame f;
    f.deviceId = 12;
    f.uri = u"smb://fileserver.example.org/projects";
    f.deviceName = u"P";
    f.displayName = u"Projects on fileserver";
    f.user = "EXAMPLE\\alice";
    f.password = qv::dm::SecretUtf8(std::string("correct horse battery staple"));
    f.alternativeName = u"Q";
    f.search = true;
    return client::encodeAddDevice(f);
}

// What the server does with an AddDevice frame before it calls the provider.
void BM_DecodeAddDevice(benchmark::State& state) {
    const auto bytes = typicalAddDevice();
    Packet wire;
    for (auto _ : state) {
        // The wire packet is filled again each time, so every decode starts from the whole frame.
        // This copy is part of the measured time.
        wire.assign(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        Message m;
        readMessage(wire, m);
        AddDeviceRequest r;
        // Each read goes on where the one before stopped, so these calls must keep the order of
        // the fields in the frame. Two swapped lines would still compile but would decode the
        // wrong bytes.
        r.deviceName = readText(m.payload);
        r.displayName = readText(m.payload);
        r.deviceClass = readUInt32(m.payload);
        r.characteristics = readUInt32(m.payload);
        r.accessFlags = readUInt8(m.payload);
        readDeviceRecord(m.payload, r.record);
        readPacket(m.payload, r.providerOptions);
        r.extraText = readText(m.payload);
        r.extraValue = readUInt16(m.payload);
        readPacket(m.payload, r.extraData);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
    state.counters["frame_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_DecodeAddDevice);

// Baseline: copying the same frame into a fresh buffer.
void BM_MemcpyAddDevice(benchmark::State& state) {
    const auto bytes = typicalAddDevice();
    for (auto _ : state) {
        Packet copy;
        // The allocation is inside the loop on purpose: the baseline is a copy into a fresh
        // buffer, not the bare memcpy.
        copy.allocate(static_cast<std::uint32_t>(bytes.size()));
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        // These two lines make the compiler treat the copied bytes as used; without them it could
        // drop the memcpy.
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_MemcpyAddDevice);

}  // namespace

BENCHMARK_MAIN();
