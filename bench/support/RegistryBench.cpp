// What re-reading the hive file on every registry operation costs: a value
// query (open, read, parse) against the bare open and read of the same file,
// and a value write (lock, read, parse, write, fsync, rename).

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>

#include "support/platform/linux/FileRegistry.h"

namespace {

using namespace qv::platform;

// A registry of the agents' size: two settings keys with a dozen values each.
class BenchRegistry {
public:
    BenchRegistry() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qvbench.XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        dir = pattern;
        registry = std::make_unique<FileRegistry>(dir);
        for (const char* path : {"SOFTWARE\\Quorvane\\Velgrade", "System\\CurrentControlSet\\Services\\qvalbService"}) {
            key = registry->createKey(RootKey::LocalMachine, path).valueOr(nullptr);
            if (!key) std::abort();
            for (int i = 0; i < 12; ++i)
                key->setValue("Value " + std::to_string(i), RegSz, regSzBytes("some text " + std::to_string(i)));
        }
    }
    ~BenchRegistry() { std::filesystem::remove_all(dir); }

    std::string dir;
    std::unique_ptr<FileRegistry> registry;
    std::unique_ptr<RegistryKey> key;
};

void BM_ReadHiveFileOnly(benchmark::State& state) {
    BenchRegistry bench;
    const std::string path = bench.registry->hiveOf(RootKey::LocalMachine, "SOFTWARE\\Quorvane\\Velgrade")->path();
    char buffer[65536];
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        benchmark::DoNotOptimize(::read(fd, buffer, sizeof buffer));
        ::close(fd);
    }
}
BENCHMARK(BM_ReadHiveFileOnly);

void BM_QueryValue(benchmark::State& state) {
    BenchRegistry bench;
    std::byte data[64];
    for (auto _ : state) {
        std::uint32_t size = sizeof data;
        ValueType type = RegNone;
        benchmark::DoNotOptimize(bench.key->queryValue("Value 11", &type, data, &size));
    }
}
BENCHMARK(BM_QueryValue);

void BM_SetValue(benchmark::State& state) {
    BenchRegistry bench;
    std::uint32_t n = 0;
    for (auto _ : state) benchmark::DoNotOptimize(bench.key->setValue("Counter", RegDword, regDwordBytes(++n)));
}
BENCHMARK(BM_SetValue)->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
